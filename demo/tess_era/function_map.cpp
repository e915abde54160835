/*
 * Builds, prints and reads back the table that says where each function lies. demoFunctionMap
 * computes a fixed set of rows, functionMapText prints them under the header, and parseFunctionMap
 * accepts that text again, stopping at the first malformed row. Order, overlap and repeated
 * addresses are not checked while reading; translateFunctions sorts the rows and refuses equal
 * addresses itself.
 */
#include "demo/tess_era/function_map.h"

#include <charconv>
#include <cstdio>

namespace korvo::demo {
namespace {

constexpr const char* kHeader = "name,address,size";
constexpr std::uint32_t kDemoFunctions = 96;
// 96 functions times 5440 bytes is 522240, just under the 524288 bytes of 512 KiB.
constexpr std::uint32_t kDemoSpacing = 5440;  // bytes between function starts

// The whole field must be one number that fits 32 bits: spaces, signs and trailing characters all
// fail.
bool readNumber(std::string_view text, std::uint32_t& value) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool isIdentifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

}  // namespace

std::vector<MappedFunction> demoFunctionMap() {
    std::vector<MappedFunction> functions;
    for (std::uint32_t i = 0; i < kDemoFunctions; ++i) {
        const std::uint32_t address = kDemoLoadAddress + i * kDemoSpacing;
        char name[32];
        std::snprintf(name, sizeof name, "FUN_%08x", address);
        // i * 37 % 24 runs from 0 to 23, so sizes go from 64 to 432 bytes in steps of 16, far
        // below the spacing, and functions never overlap. For i = 1 it is 13, giving 272.
        functions.push_back({name, address, 64 + (i * 37 % 24) * 16});
    }
    return functions;
}

std::string functionMapText(const std::vector<MappedFunction>& functions) {
    std::string text = std::string(kHeader) + "\n";
    for (const MappedFunction& f : functions) {
        char row[96];
        std::snprintf(row, sizeof row, ",0x%08x,%u\n", f.address, f.size);
        text += f.name + row;
    }
    return text;
}

bool parseFunctionMap(const std::string& text, std::vector<MappedFunction>& functions, std::string& error) {
    functions.clear();
    std::size_t start = 0;
    for (std::size_t number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The header is optional and skipped on the first line only; further down it fails as a
        // row because "address" is not a number.
        if (line.empty() || (number == 1 && line == kHeader)) continue;
        const std::size_t first = line.find(',');
        // A missing first comma makes second npos as well, so one test below covers both.
        const std::size_t second = first == std::string_view::npos ? first : line.find(',', first + 1);
        MappedFunction f;
        // The comma tests come first because the substr calls after them need valid positions.
        // Sizes and addresses must be multiples of 4 since translation reads whole 4-byte words.
        if (second == std::string_view::npos || line.find(',', second + 1) != std::string_view::npos ||
            !isIdentifier(line.substr(0, first)) || !readNumber(line.substr(first + 1, second - first - 1), f.address) ||
            !readNumber(line.substr(second + 1), f.size) || f.size == 0 || f.size % 4 != 0 || f.address % 4 != 0) {
            error = "malformed function map row " + std::to_string(number) + ": " + std::string(line);
            return false;
        }
        f.name = line.substr(0, first);
        functions.push_back(std::move(f));
    }
    if (functions.empty()) {
        error = "the function map lists no functions";
        return false;
    }
    return true;
}

}  // namespace korvo::demo
