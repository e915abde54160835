/*
 * Turns a base TOML configuration into the text for one run by editing it line by line, without
 * parsing TOML. translatorConfigText copies each line except those with one of three keys, which
 * it writes anew with a path quoted by quoteTomlString. Quoting lets bytes above 0x7F through
 * unchecked, so a caller has to test its paths with isUtf8Text beforehand.
 */
#include "engine/translator_config.h"

#include "setup/paths.h"

#include <cstdio>

namespace korvo::setup {

std::string quoteTomlString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass the test for being
        // below 0x20; the unsigned copy prevents that.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(byte));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

bool isUtf8Text(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // Leads 0xC0 and 0xC1 could only begin overlong forms, so the range starts at 0xC2 and
            // two-byte codes need no later minimum check.
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, before any byte past the end is
        // read.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            code = (code << 6) | (next & 0x3Fu);
        }
        const std::uint32_t smallest = length == 3 ? 0x800u : 0x10000u;
        if (length > 2 && code < smallest) return false;  // overlong
        if (code >= 0xD800u && code <= 0xDFFFu) return false;
        // Lead 0xF4 can still encode values up to 0x13FFFF.
        if (code > 0x10FFFFu) return false;
        i += length;
    }
    return true;
}

std::string translatorConfigText(const std::string& base, const std::filesystem::path& input,
                                 const std::filesystem::path& functionMap, const std::filesystem::path& output) {
    std::string outputText = pathText(output);
    if (outputText.empty() || outputText.back() != '/') outputText += '/';
    std::string out;
    std::size_t start = 0;
    while (start < base.size()) {
        std::size_t end = base.find('\n', start);
        // A last line without a newline is still handled, and gains one in the result.
        if (end == std::string::npos) end = base.size();
        const std::string_view line(base.data() + start, end - start);
        start = end + 1;

        const std::size_t equals = line.find('=');
        // Only blanks before the '=' are trimmed, so an indented key matches none of the three and
        // its line is copied.
        std::string_view key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        // Without an '=' the key is the whole line, so this test comes first: a bare "input" is
        // copied, not replaced.
        if (equals == std::string_view::npos) {
            out.append(line);
        } else if (key == "ghidra_output") {
            out += "ghidra_output = " + quoteTomlString(pathText(functionMap));
        } else if (key == "output") {
            out += "output = " + quoteTomlString(outputText);
        } else if (key == "input") {
            out += "input = " + quoteTomlString(pathText(input));
        } else {
            out.append(line);
        }
        out += '\n';
    }
    return out;
}

}  // namespace korvo::setup
