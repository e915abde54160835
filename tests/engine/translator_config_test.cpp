/*
 * Checks the configuration text made for the translator and the handling of the lines it prints.
 * translatorConfigText rewrites the input, ghidra_output and output lines of a base file, and
 * Python's tomllib reads the results back as an independent judge. Quoting and UTF-8 validity also
 * have tables of their own. The last test feeds single lines to parseTranslatorLine, which passes
 * progress to a callback and returns whether the run should go on.
 */
#include "base/hex_text.h"
#include "engine/translator_config.h"
#include "engine/translator_progress.h"
#include "setup/paths.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::TempDir;
using korvo::test::writeFile;

namespace {

std::string hexOf(const std::string& bytes) {
    return korvo::base::hexText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// What a standard TOML reader makes of each file: "key=<hex of the UTF-8 value>" per string
// key, or "invalid". One reader run serves every file.
std::vector<std::string> readBackWithTomllib(const std::vector<fs::path>& files) {
    // The script sits inside single quotes for the shell, so it must contain none itself, and the
    // same holds for the file names added below. Hex keeps each file's result on one line even
    // when a value holds a newline, and sorted keys make that line predictable.
    std::string command =
        "python3 -c 'import sys, tomllib\n"
        "for name in sys.argv[1:]:\n"
        "    try:\n"
        "        data = tomllib.load(open(name, \"rb\"))\n"
        "        print(\"\".join(k + \"=\" + v.encode(\"utf-8\").hex() + \" \" for k, v in sorted(data.items()) if isinstance(v, str)))\n"
        "    except Exception:\n"
        "        print(\"invalid\")\n'";
    for (const fs::path& file : files) command += " '" + pathText(file) + "'";
    std::string out;
    // If the pipe or Python fails, too few lines come back, which the caller's size check catches
    // before it indexes them.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
        ::pclose(pipe);
    }
    std::vector<std::string> results;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) results.push_back(line);
    return results;
}

}  // namespace

TEST(TranslatorConfig, PathsReadBackByATomlReader) {
    TempDir dir;
    // load_address is an integer, so the reader skips it and the expected lines leave it out.
    const std::string base = "# demo\ninput = \"x\"\nghidra_output = \"y\"\noutput = \"z\"\nload_address = 0x100000\n";
    struct Case {
        const char* what;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"plain", "/home/player/KORVO-Recomp/korvo-data"},
        {"quote and backslash", "/data/say \"hi\"\\now"},
        {"blank, tab, newline, carriage return", "/data/a b\tc\nd\re"},
        {"backspace and form feed", "/data/\b\f"},
        {"other control bytes", std::string("/data/\x01\x1b\x1f", 9)},
        {"DEL", "/data/\x7f"},
        {"UTF-8", "/data/Spielstände/ゲーム/😀"},
    };
    std::vector<fs::path> files;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(isUtf8Text(c.path)) << c.what;
        const fs::path path = pathFromText(c.path);
        files.push_back(dir / ("config-" + std::to_string(files.size()) + ".toml"));
        writeFile(files.back(), translatorConfigText(base, path / "game/KRVO_104.58", path / "map.csv", path / "out"));
        // Keys stand in the reader's sorted order, each followed by a blank. The output path is
        // passed without a final slash but has to be read back with one.
        expected.push_back("ghidra_output=" + hexOf(c.path + "/map.csv") + " input=" +
                           hexOf(c.path + "/game/KRVO_104.58") + " output=" + hexOf(c.path + "/out/") + " ");
    }
    const std::vector<std::string> read = readBackWithTomllib(files);
    ASSERT_EQ(read.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(read[i], expected[i]) << cases[i].what;
}

TEST(TranslatorConfig, QuotingLeavesOrdinaryTextAlone) {
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"/home/player/korvo-data", "\"/home/player/korvo-data\""},
        {"Spielstände", "\"Spielstände\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\t\n\r\b\f", "\"\\t\\n\\r\\b\\f\""},
        {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001F\\u007F\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteTomlString(c.text), c.quoted) << c.text;
}

// Well-formed lead and continuation bytes are not enough; the decoded value counts too. C0 AF
// would give 0x2F, which fits in one byte, ED A0 80 gives U+D800, and F4 90 80 80 gives U+110000,
// just past the limit.
TEST(TranslatorConfig, Utf8Validity) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain/ascii", true},
        {"ä€😀", true},
        {"\xc3", false},              // cut short
        {"\x80", false},              // stray continuation
        {"\xc0\xaf", false},          // overlong '/'
        {"\xe0\x80\xaf", false},      // overlong, three bytes
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"a\xffz", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isUtf8Text(c.text), c.valid) << hexOf(c.text);
}

// A key is replaced only where it starts the line and an '=' follows, with or without blanks
// between. The whole line is then rewritten, whether the old value was a string or a number; other
// lines keep their text.
TEST(TranslatorConfig, KeysReplaced) {
    const struct {
        const char* what;
        std::string base;
        std::string expected;
    } cases[] = {
        {"the three keys, a comment after a value dropped",
         "[main]\ninput = \"a\" # old\nghidra_output=\"b\"\noutput = \"c\"\nother = 1\n",
         "[main]\ninput = \"/in\"\nghidra_output = \"/map.csv\"\noutput = \"/out/\"\nother = 1\n"},
        {"blanks before the key keep the line", "  input = \"a\"\n", "  input = \"a\"\n"},
        {"a tab before the '='", "input\t= \"a\"\n", "input = \"/in\"\n"},
        {"a longer key", "inputs = \"a\"\n", "inputs = \"a\"\n"},
        {"no '=' at all", "input\n", "input\n"},
        {"a key twice, a missing one not added", "input=1\ninput=2\n", "input = \"/in\"\ninput = \"/in\"\n"},
        {"carriage returns stay, a last line gets its newline", "x = 1\r\noutput = 2", "x = 1\r\noutput = \"/out/\"\n"},
        {"empty lines", "\n\n", "\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(translatorConfigText(c.base, "/in", "/map.csv", "/out"), c.expected) << c.what;
    // An output path that already ends in '/' gets no second one.
    EXPECT_EQ(translatorConfigText("output = 1\n", "/in", "/map.csv", "/out/"), "output = \"/out/\"\n");
}

TEST(TranslatorProgress, LinesReported) {
    const std::string p = "[setup-timing] ";
    // A missing total is reported as 0, so done 2 alone gives 2/0, while 5 of 3 is dropped.
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit count can hold, and that
    // record is dropped rather than wrapped to 0.
    const struct {
        const char* what;
        std::string line;
        std::vector<std::string> reports;  // "stage done/total"
    } cases[] = {
        {"progress with counts", p + R"({"stage":"recompile","event":"progress","counts":{"done":5,"total":10}})",
         {"recompile 5/10"}},
        {"done above total", p + R"({"stage":"recompile","event":"progress","counts":{"done":5,"total":3}})", {}},
        {"an end record", p + R"({"stage":"recompile","event":"end","result":"success"})", {}},
        {"begin without counts", p + R"({"stage":"load_input","event":"begin"})", {"load_input 0/0"}},
        {"no total", p + R"({"stage":"write_output","event":"progress","counts":{"done":2}})", {"write_output 2/0"}},
        {"prefix not at the start", " " + p + R"({"stage":"recompile","event":"begin"})", {}},
        {"a stage with capitals", p + R"({"stage":"Recompile","event":"begin"})", {}},
        {"a count beyond 64 bits",
         p + R"({"stage":"recompile","event":"progress","counts":{"done":18446744073709551616,"total":1}})", {}},
        {"an ordinary log line", "tess_era: translated 96 functions", {}},
    };
    std::atomic<bool> cancel{false};
    for (const auto& c : cases) {
        std::vector<std::string> reports;
        CodegenOptions options;
        options.cancel = &cancel;
        options.progress = [&](const CodegenProgress& r) {
            // None of the lines names a profile, yet each report has to carry main.
            EXPECT_EQ(r.profile, "main");
            reports.push_back(r.stage + " " + std::to_string(r.done) + "/" + std::to_string(r.total));
        };
        // True means carry on, so lines that yield no report return it too.
        EXPECT_TRUE(parseTranslatorLine(options, c.line)) << c.what;
        EXPECT_EQ(reports, c.reports) << c.what;
    }
    // A set cancel flag stops the run whatever the line.
    cancel = true;
    // These options have no progress callback; the cancel flag alone has to make all three calls
    // return false.
    CodegenOptions options;
    options.cancel = &cancel;
    EXPECT_FALSE(parseTranslatorLine(options, p + R"({"stage":"recompile","event":"begin"})"));
    EXPECT_FALSE(parseTranslatorLine(options, "plain"));
    EXPECT_FALSE(reportOutputSyncProgress(options, 1, 2));
}
