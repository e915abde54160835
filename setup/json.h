#pragma once
// The small JSON subset of install.json, installations.json and the --status record.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvo::setup::json {

// A value's kind; stored as the plain integer, so records and callers may compare either.
inline constexpr std::int32_t kNull = 0;
inline constexpr std::int32_t kBoolean = 1;
inline constexpr std::int32_t kNumber = 2;
inline constexpr std::int32_t kString = 3;
inline constexpr std::int32_t kArray = 4;
inline constexpr std::int32_t kObject = 5;

struct Value {
    std::int32_t kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Value> array;
    std::map<std::string, Value> object;
};

// The JSON string literal of a text; every byte below 0x20 is escaped, nothing else is checked.
// A NUL byte, which no path or record text can hold and the reader refuses as \u0000, is
// written as \ufffd (the replacement character), so whatever quote writes reads back.
std::string quote(const std::string& text);

namespace detail {

// Recursive reader over one text kept alive by the caller. Every error throws
// std::runtime_error with one short phrase; no partial value is returned.
struct Parser {
    const std::string* text = nullptr;
    std::size_t position = 0;

    Value document();
    Value parse(int depth);
    std::string string();
    bool word(const char* expected);

private:
    bool atEnd() const { return position >= text->size(); }
    void skipSpace();
    void skipSpaceNotAtEnd();
    double numberValue();
    void appendUnicodeEscape(std::string& out);
};

}  // namespace detail
}  // namespace korvo::setup::json
