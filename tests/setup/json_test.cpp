/*
 * Checks the JSON writer and reader used for setup data, mostly by passing text through
 * json::quote and the parser and comparing bytes. Parse errors arrive as std::runtime_error, and
 * errorOf turns them into text so that a table can list input and message side by side. The reader
 * is looser than the JSON standard in places, and the tests hold it to that as well as to its
 * limits on nesting and numbers.
 */
#include "setup/json.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <stdexcept>

namespace json = korvo::setup::json;

namespace {

// The parser keeps a pointer to the text and starts at position 0, so the text must outlive it;
// here it lasts for the whole call.
json::Value parse(const std::string& text) {
    json::detail::Parser parser{&text, 0};
    return parser.document();
}

std::string errorOf(const std::string& text) {
    try {
        parse(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Matches none of the messages, so input that is wrongly accepted fails the comparison.
    return "(parsed)";
}

std::string nested(int levels, const std::string& inner) {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

}  // namespace

TEST(JsonQuote, EscapesAsWritten) {
    EXPECT_EQ(json::quote(""), "\"\"");
    EXPECT_EQ(json::quote("a\\b\"c"), "\"a\\\\b\\\"c\"");
    EXPECT_EQ(json::quote(std::string("\x01", 1)), "\"\\u0001\"");
    EXPECT_EQ(json::quote("\n\r\t\x1f/\x7f\xc3\xa9"), "\"\\n\\r\\t\\u001f/\x7f\xc3\xa9\"");
    // The reader refuses \u0000, so a NUL byte is written as the replacement character.
    EXPECT_EQ(json::quote(std::string("a\0b", 3)), "\"a\\ufffdb\"");
}

// Everything quote() writes must read back as the same bytes, or an installation index
// holding such a path could never be read again; a NUL byte reads back as U+FFFD.
TEST(JsonQuote, EveryShortTextReadsBack) {
    // The length is given because the text starts with a NUL, at which a plain literal would end.
    // The set mixes control characters, characters with a meaning in escapes, and bytes that are
    // not valid UTF-8 alone.
    const std::string alphabet("\x00\x01\x08\x09\x0a\x0d\x1f \"\\/u0a\x7f\x80\xc3\xe2\xf0\xff", 20);
    std::string text;
    std::size_t count = 0;
    auto check = [&](const std::string& s) {
        json::Value v = parse(json::quote(s));
        ASSERT_EQ(v.kind, json::kString);
        std::string expected;
        for (char c : s) expected += c == '\0' ? std::string("\xef\xbf\xbd") : std::string(1, c);
        ASSERT_EQ(v.string, expected) << json::quote(s);
        // Reached only when both checks above pass, because ASSERT leaves the lambda, not the
        // test.
        ++count;
    };
    check("");
    for (char a : alphabet) {
        check(std::string(1, a));
        for (char b : alphabet) {
            check(std::string{a, b});
            for (char c : alphabet) {
                check(std::string{a, b, c});
                for (char d : alphabet) check(std::string{a, b, c, d});
            }
        }
    }
    // Texts of 0 to 4 characters out of 20 number 1 + 20 + 400 + 8000 + 160000 = 168421.
    EXPECT_GT(count, 160000u);
}

TEST(JsonParse, UnicodeEscapesDecodeToUtf8) {
    EXPECT_EQ(parse("\"\\u0041\\u00e9\\u20AC\"").string, "A\xc3\xa9\xe2\x82\xac");
    // A surrogate pair makes one character: 0x10000 + 0x3d * 0x400 + 0x200 = 0x1F600, four bytes
    // in UTF-8.
    EXPECT_EQ(parse("\"\\ud83d\\ude00\"").string, "\xf0\x9f\x98\x80");
}

TEST(JsonParse, Values) {
    // The vertical tab and form feed at the end are accepted as blanks. The key k appears twice,
    // so the object has three members and the later value, 2, wins.
    json::Value v = parse(" {\"a\": [1, 2.5e1, -0.5, true, false, null], \"\": \"\", \"k\": 1, \"k\": 2}\v\f");
    ASSERT_EQ(v.kind, 5);
    ASSERT_EQ(v.object.size(), 3u);
    const auto& a = v.object["a"].array;
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[0].number, 1);
    EXPECT_EQ(a[1].number, 25);
    EXPECT_EQ(a[2].number, -0.5);
    EXPECT_TRUE(a[3].kind == 1 && a[3].boolean);
    EXPECT_TRUE(a[4].kind == 1 && !a[4].boolean);
    EXPECT_EQ(a[5].kind, 0);
    EXPECT_EQ(v.object[""].string, "");
    EXPECT_EQ(v.object["k"].number, 2);
    EXPECT_EQ(parse("\"\\/\\b\\f\xc3\xa9\"").string, "/\b\f\xc3\xa9");
    // The limit counts values, not brackets: nine arrays are accepted when the innermost is empty,
    // but a number inside it would be a tenth level and is refused below.
    EXPECT_EQ(parse(nested(9, "")).array.size(), 1u);
    EXPECT_EQ(parse("+.5").number, 0.5);
}

// A locale whose decimal separator is a comma, built privately when the machine has none.
const char* commaLocale() {
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return "de_DE.UTF-8";
    // Static, so the folder lasts as long as the process and the locale files stay in place after
    // the function returns.
    static const korvo::test::TempDir dir;
    const std::string folder = dir.path.string();
    const std::string command = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
    // localedef can report failure after mere warnings although it has written the locale, so the
    // result on disk counts as success too.
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder + "/de_DE.UTF-8")) return nullptr;
    ::setenv("LOCPATH", folder.c_str(), 1);
    // On success the process is left in the comma locale; the caller has to switch back.
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") ? "de_DE.UTF-8" : nullptr;
}

TEST(JsonParse, NumbersIgnoreTheProcessLocale) {
    if (!commaLocale()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
    ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
    const double value = parse("[2.5]").array[0].number;
    // The number is parsed while the comma is in force, and the locale is put back before the
    // check. A reader that followed the locale would stop at the dot and read 2.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(value, 2.5);
}

TEST(JsonParse, Errors) {
    // Some rows show where a value ends: true is taken without looking at the next letter, so
    // truex has text after it, as does a run of 40 digits, which is not read as one number. A
    // number too large for a double, such as 1e999, is refused rather than read as infinity.
    const struct {
        std::string text;
        const char* phrase;
    } kCases[] = {
        {"", "unexpected end"},
        {" \t\n", "unexpected end"},
        {"[1,]", "expected a value"},
        {"{\"a\":1,}", "expected a key"},
        {"[1 2]", "expected a comma"},
        {"{\"a\" 1}", "expected a colon"},
        {"{\"a\":1 \"b\":2}", "expected a comma"},
        {"{1:2}", "expected a key"},
        {"true x", "text after the value"},
        {"truex", "text after the value"},
        {nested(10, ""), "nested too deeply"},
        {nested(9, "1"), "nested too deeply"},
        {"\"\\u\"", "unsupported escape"},
        {"\"\\uZZZZ\"", "unsupported escape"},
        {"\"\\ude00\"", "unsupported escape"},
        // A NUL would cut a path short at the system call.
        {"\"\\u0000\"", "unsupported escape"},
        {"[\"/games\\u0000/etc\"]", "unsupported escape"},
        {"\"\\x\"", "unsupported escape"},
        {"\"a\tb\"", "control character in a string"},
        {"\"abc", "unexpected end"},
        {"\"a\\", "unexpected end"},
        {"\"\\u00", "unexpected end"},
        {"[", "unexpected end"},
        {"{\"a\"", "unexpected end"},
        {"{\"a\":1", "unexpected end"},
        {std::string(40, '1'), "text after the value"},
        {"1e999", "expected a value"},
        {"-", "expected a value"},
        {"nul", "expected a value"},
    };
    for (const auto& c : kCases) EXPECT_EQ(errorOf(c.text), c.phrase) << c.text;
}

TEST(JsonValue, CopyIsDeepAndMoveEmptiesTheSource) {
    json::Value v = parse("{\"a\":[\"x\",{\"b\":\"y\"}]}");
    json::Value copy = v;
    // The change is made two containers deep, so a copy that shared any inner level would show it.
    v.object["a"].array[1].object["b"].string = "z";
    EXPECT_EQ(copy.object["a"].array[1].object["b"].string, "y");
    json::Value moved;
    moved = std::move(copy);
    EXPECT_TRUE(copy.object.empty());
    EXPECT_EQ(moved.object.size(), 1u);
}
