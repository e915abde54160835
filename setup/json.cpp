/*
 * Writes text as JSON string literals and turns JSON text back into a tree of Values by recursive
 * descent. The parser's methods share one text and one position: each starts reading at the
 * position and, on success, leaves it just past what it took. document() asks parse() for the root
 * value, and parse() picks a reader from the next character and calls itself for array elements
 * and object members. Malformed input ends in a std::runtime_error thrown by fail(), so a caller
 * gets a whole tree or none.
 */
#include "setup/json.h"

#include "base/hex_text.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>

namespace korvo::setup::json {

std::string quote(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Read as unsigned, so that the bytes of multi-byte UTF-8 characters (0x80 and up) are not
    // taken for negative values below 0x20; they are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c == 0) {
                    out += "\\ufffd";
                } else if (c < 0x20) {
                    out += "\\u00" + base::hexText(&c, 1);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

namespace detail {
namespace {

[[noreturn]] void fail(const char* phrase) { throw std::runtime_error(phrase); }

// The wizard and the game may set a process locale; numbers in our files never follow it.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each branch puts the top bits in the lead byte and six bits in each byte after it: 0x20AC
// becomes E2 82 AC. Surrogates never arrive here, because appendUnicodeEscape joins or refuses
// them first.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

void Parser::skipSpace() {
    while (!atEnd() && std::isspace(static_cast<unsigned char>((*text)[position]))) ++position;
}

// After this returns, the character at the position may be read without a further bounds check.
void Parser::skipSpaceNotAtEnd() {
    skipSpace();
    if (atEnd()) fail("unexpected end");
}

// The position moves only on a full match, so parse() can try one word after another from the same
// place.
bool Parser::word(const char* expected) {
    std::size_t i = 0;
    for (; expected[i] != '\0'; ++i) {
        if (position + i >= text->size() || (*text)[position + i] != expected[i]) return false;
    }
    position += i;
    return true;
}

Value Parser::document() {
    Value value = parse(0);
    skipSpace();
    // Without this check, a valid value followed by stray text would pass as a whole document.
    if (!atEnd()) fail("text after the value");
    return value;
}

Value Parser::parse(int depth) {
    // The root has depth 0, so nine arrays or objects may stand inside each other; the limit also
    // bounds the recursion on the stack.
    if (depth > 8) fail("nested too deeply");
    skipSpaceNotAtEnd();
    Value value;
    const char next = (*text)[position];
    if (next == '"') {
        value.kind = kString;
        value.string = string();
    } else if (next == '[') {
        value.kind = kArray;
        ++position;
        skipSpaceNotAtEnd();
        // The empty array is settled before the loop, which demands a value each time round; that
        // is why "[1,]" fails at the bracket.
        if ((*text)[position] == ']') {
            ++position;
            return value;
        }
        for (;;) {
            value.array.push_back(parse(depth + 1));
            skipSpaceNotAtEnd();
            const char c = (*text)[position++];
            if (c == ',') continue;
            if (c == ']') break;
            fail("expected a comma");
        }
    } else if (next == '{') {
        value.kind = kObject;
        ++position;
        skipSpaceNotAtEnd();
        if ((*text)[position] == '}') {
            ++position;
            return value;
        }
        for (;;) {
            skipSpaceNotAtEnd();
            if ((*text)[position] != '"') fail("expected a key");
            std::string key = string();
            skipSpaceNotAtEnd();
            if ((*text)[position] != ':') fail("expected a colon");
            ++position;
            // When a key is repeated, the last value replaces the earlier ones.
            value.object[std::move(key)] = parse(depth + 1);
            skipSpaceNotAtEnd();
            const char c = (*text)[position++];
            if (c == '}') break;
            if (c == ',') continue;
            fail("expected a comma");
        }
    } else if (word("true")) {
        value.kind = kBoolean;
        value.boolean = true;
    } else if (word("false")) {
        value.kind = kBoolean;
    } else if (word("null")) {
        value.kind = kNull;
    } else {
        // Unknown words also land here and fail in numberValue() with "expected a value".
        value.kind = kNumber;
        value.number = numberValue();
    }
    return value;
}

double Parser::numberValue() {
    // Whatever strtod takes at the start of the next 32 characters, read in the C locale.
    const std::string piece = text->substr(position, 32);
    char* end = nullptr;
    // strtod_l sets errno only on failure, so an old ERANGE would otherwise reject a good number.
    errno = 0;
    const double number = strtod_l(piece.c_str(), &end, cLocale());
    // For "12, 3" this is 2, which leaves the position on the comma for the caller.
    const std::size_t used = static_cast<std::size_t>(end - piece.c_str());
    if (used == 0 || errno == ERANGE) fail("expected a value");
    position += used;
    return number;
}

void Parser::appendUnicodeEscape(std::string& out) {
    // quote() writes control bytes as \u00XX; read those (and any other \uXXXX) back as UTF-8.
    auto readUnit = [this]() -> std::uint32_t {
        std::uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            if (atEnd()) fail("unexpected end");
            const int digit = hexDigit((*text)[position++]);
            if (digit < 0) fail("unsupported escape");
            unit = unit * 16 + static_cast<std::uint32_t>(digit);
        }
        return unit;
    };
    std::uint32_t code = readUnit();
    // A NUL would cut a path short at the system call: "/games\u0000/etc" would name /games.
    if (code == 0 || (code >= 0xDC00 && code <= 0xDFFF)) fail("unsupported escape");
    if (code >= 0xD800 && code <= 0xDBFF) {
        if (!word("\\u")) {
            if (atEnd()) fail("unexpected end");
            fail("unsupported escape");
        }
        const std::uint32_t low = readUnit();
        if (low < 0xDC00 || low > 0xDFFF) fail("unsupported escape");
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, code);
}

// The caller has already seen the opening quote at the position, so it is skipped unchecked.
std::string Parser::string() {
    ++position;
    std::string out;
    for (;;) {
        if (atEnd()) fail("unexpected end");
        const unsigned char c = static_cast<unsigned char>((*text)[position++]);
        if (c == '"') return out;
        if (c < 0x20) fail("control character in a string");
        if (c != '\\') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (atEnd()) fail("unexpected end");
        const char e = (*text)[position++];
        switch (e) {
            case '"': case '/': case '\\': out.push_back(e); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': appendUnicodeEscape(out); break;
            default: fail("unsupported escape");
        }
    }
}

}  // namespace detail
}  // namespace korvo::setup::json
