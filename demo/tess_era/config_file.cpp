/*
 * Turns configuration text into a map from key to value, one line at a time, so no value can span
 * lines. parseConfigText splits each line at its first equals sign, checks the key, then hands the
 * value to readBasicString when it opens with a quote and otherwise takes it as a boolean or
 * passes it to readInteger. The first bad line ends the parse with its number in the error, and
 * the entries read before it stay in the map.
 */
#include "demo/tess_era/config_file.h"

#include <charconv>
#include <cstdint>

namespace korvo::demo {
namespace {

// Picks the shortest UTF-8 form by range: 0xE9 is below 0x800, so it becomes 0xC3 (0xC0 | 3) and
// 0xA9 (0x80 | 0x29). The caller has already refused surrogates and codes above 0x10FFFF, so four
// bytes are enough.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool isBareKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Returns a view into the same characters, so the text behind it must outlive the result. A
// carriage return is dropped only at the end, which lets CRLF lines parse like LF ones.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Only white space or a comment may follow a value.
bool restIsEmpty(std::string_view rest) {
    rest = trimmed(rest);
    return rest.empty() || rest.front() == '#';
}

// The value of a basic string starting at its opening quote; rest receives what follows.
bool readBasicString(std::string_view text, std::string& value, std::string_view& rest) {
    // Skips the opening quote, which the caller has already matched.
    std::size_t i = 1;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '"') {
            rest = text.substr(i);
            return true;
        }
        // Without the cast, bytes of 0x80 and up would be negative where char is signed, and UTF-8
        // text would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
        if (c == 0x7F) return false;
        if (c != '\\') {
            value += c;
            continue;
        }
        if (i >= text.size()) return false;
        const char e = text[i++];
        switch (e) {
            case '"': value += '"'; break;
            case '\\': value += '\\'; break;
            case 'b': value += '\b'; break;
            case 't': value += '\t'; break;
            case 'n': value += '\n'; break;
            case 'f': value += '\f'; break;
            case 'r': value += '\r'; break;
            case 'u':
            case 'U': {
                const std::size_t digits = e == 'u' ? 4 : 8;
                std::uint32_t code = 0;
                // from_chars gets a fixed end pointer, so the digits must be known to exist before
                // it runs.
                if (text.size() - i < digits) return false;
                const auto result = std::from_chars(text.data() + i, text.data() + i + digits, code, 16);
                // from_chars stops at the first character that is not a hex digit, so the end
                // pointer shows whether all 4 or 8 were used. Eight hex digits always fit in 32
                // bits.
                if (result.ptr != text.data() + i + digits || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    return false;
                i += digits;
                appendUtf8(value, code);
                break;
            }
            default: return false;
        }
    }
    return false;
}

// Underscores are dropped before conversion, so 0x0010_0000 reads as 1048576. Overflow shows in ec
// and trailing characters show in ptr, hence both tests.
bool readInteger(std::string_view text, long long& value) {
    std::string digits;
    int base = 10;
    if (text.starts_with("0x")) {
        base = 16;
        text.remove_prefix(2);
    }
    for (const char c : text)
        if (c != '_') digits += c;
    if (digits.empty()) return false;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    return result.ec == std::errc() && result.ptr == digits.data() + digits.size();
}

}  // namespace

bool parseConfigText(const std::string& text, std::map<std::string, ConfigValue>& values, std::string& error) {
    std::size_t start = 0;
    for (std::size_t number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = trimmed(std::string_view(text.data() + start, end - start));
        // After a last line without a newline this is one past the size, which ends the loop.
        start = end + 1;
        const auto fail = [&](const char* what) {
            error = "config line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (line.empty() || line.front() == '#') continue;
        // The table name is thrown away, so the same key under two tables counts as a duplicate.
        if (line.front() == '[') {
            if (line.find(']') == std::string_view::npos) return fail("unclosed table header");
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return fail("expected key = value");
        const std::string_view key = trimmed(line.substr(0, equals));
        if (key.empty()) return fail("empty key");
        for (const char c : key)
            if (!isBareKeyCharacter(c)) return fail("unsupported key");
        const std::string_view valueText = trimmed(line.substr(equals + 1));
        ConfigValue value;
        std::string_view rest;
        if (valueText.starts_with('"')) {
            value.isText = true;
            if (!readBasicString(valueText, value.text, rest) || !restIsEmpty(rest)) return fail("malformed string");
        } else {
            // A bare value cannot contain quotes, so the first # starts a comment; with none, npos
            // keeps the whole text.
            const std::size_t comment = valueText.find('#');
            const std::string_view bare = trimmed(valueText.substr(0, comment));
            value.text = bare;
            if (bare == "true" || bare == "false") value.number = bare == "true";
            else if (!readInteger(bare, value.number)) return fail("unsupported value");
        }
        // emplace leaves an existing entry untouched, so the first value stays. The map is not
        // cleared at the start, so keys the caller put there count too.
        if (!values.emplace(std::string(key), std::move(value)).second) return fail("key defined twice");
    }
    return true;
}

}  // namespace korvo::demo
