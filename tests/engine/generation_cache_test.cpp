/*
 * Tests the cache that tells whether generated code can be kept: a key hashed from named inputs
 * and metadata, and a record that ties such a key to the digests of an output folder. The key
 * tests rebuild the hashed stream by hand and compare it with generationKey, then vary names,
 * bytes, paths and order to see which of them count. The record tests share a fixture with a small
 * output folder. They publish a record or write one by hand, alter the folder or the record, and
 * compare the message that comes back with the exact expected text.
 */
#include "engine/generation_cache.h"
#include "setup/paths.h"
#include "tests/engine/hashed_stream.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

// Serves both as the first field of the key's stream and as the first line of a record. It is 23
// bytes long, and the no-input key test spells that length out as 0x17, so a header of another
// length needs that byte changed too.
const std::string kHeader = "korvo generated-cache 1";

// The key's stream written out by hand: header, metadata pairs in key order, then the inputs
// (name -> their bytes) in name order.
std::string expectedKey(const std::map<std::string, std::string>& metadata,
                        const std::map<std::string, std::string>& inputBytes) {
    std::string stream = field(kHeader);
    // The std::map parameters supply the sorted order, so callers may list pairs and inputs in any
    // order. The leading "value" or "file" keeps a metadata pair from reading like an input of the
    // same name.
    for (const auto& [key, value] : metadata) stream += field("value") + field(key) + field(value);
    // An input's content enters as its SHA-256 text, not as raw bytes, and its path does not enter
    // at all.
    for (const auto& [name, bytes] : inputBytes) stream += field("file") + field(name) + field(sha256sum(bytes));
    return sha256sum(stream);
}

}  // namespace

TEST(GenerationKey, NoInputsNoMetadataIsTheHeaderFieldAlone) {
    std::string error;
    const std::string key = generationKey({}, {}, error);
    // Writes the length prefix out instead of calling field, so the framing itself is pinned:
    // eight bytes, lowest first, 0x17 = 23 for the header. The explicit count of 8 is needed
    // because a plain C string would end at the first zero byte.
    EXPECT_EQ(key, sha256sum(std::string("\x17\0\0\0\0\0\0\0", 8) + kHeader));
    EXPECT_EQ(error, "");
}

TEST(GenerationKey, MatchesTheStreamBuiltByHandInAnyInputOrder) {
    TempDir dir;
    // The content starts with a zero byte, so reading it as a C string would give an empty input
    // and a different digest. The count 8 covers three control bytes, a space and "boot".
    writeFile(dir / "boot.elf", std::string("\0\x01\x02 boot", 8));
    writeFile(dir / "cfg/krv.toml", "[main]\n");
    struct Case {
        const char* what;
        std::vector<SemanticInput> inputs;
        std::map<std::string, std::string> metadata;
        std::map<std::string, std::string> bytes;  // what each input should have digested
    };
    // "Alpha" names a path that is never created, so the case passes only if inline text wins over
    // the path. The name starting with byte 0xC3 has to sort after "zeta", which holds when bytes
    // compare as unsigned; "Alpha" comes first because capitals precede small letters.
    const std::vector<Case> cases = {
        {"metadata only", {}, {{"purpose", "x"}, {"profile", "main"}, {"", ""}}, {}},
        {"files and inline texts, names in byte order",
         {{"zeta", dir / "boot.elf", std::nullopt},
          {"Alpha", dir / "missing-but-inline", std::string("inline")},
          {"\xc3\xa9t\xc3\xa9", {}, std::string()},
          {"disc/KRVO_104.58", dir / "boot.elf", std::nullopt},
          {"config", dir / "cfg/krv.toml", std::nullopt}},
         {},
         {{"zeta", std::string("\0\x01\x02 boot", 8)},
          {"Alpha", "inline"},
          {"\xc3\xa9t\xc3\xa9", ""},
          {"disc/KRVO_104.58", std::string("\0\x01\x02 boot", 8)},
          {"config", "[main]\n"}}},
        {"both",
         {{"translator", dir / "boot.elf", std::nullopt}, {"config", {}, std::string("a\nb")}},
         {{"profile", "main"}},
         {{"translator", std::string("\0\x01\x02 boot", 8)}, {"config", "a\nb"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = expectedKey(c.metadata, c.bytes);
        auto inputs = c.inputs;
        // next_permutation reaches every order only when it starts from the ascending one, and
        // both calls must compare by name alike. The five inputs of the second case then give 120
        // orders, the two of the last case give 2.
        std::sort(inputs.begin(), inputs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        // The body runs before the first permutation is asked for, so the case without inputs is
        // still checked once.
        do {
            std::string error;
            ASSERT_EQ(generationKey(inputs, c.metadata, error), expected) << error;
        } while (std::next_permutation(inputs.begin(), inputs.end(),
                                       [](const auto& a, const auto& b) { return a.name < b.name; }));
    }
}

TEST(GenerationKey, FollowsNamesBytesAndMetadataButNotPaths) {
    TempDir dir;
    writeFile(dir / "a/input", "same bytes");
    writeFile(dir / "b/moved", "same bytes");
    std::string error;
    // Varies one thing at a time against base: the input's name, where its file lies, or one
    // metadata value.
    const auto key = [&](const std::string& name, const fs::path& path, const std::string& profile) {
        return generationKey({{name, path, std::nullopt}}, {{"profile", profile}}, error);
    };
    const std::string base = key("input", dir / "a/input", "main");
    EXPECT_EQ(key("input", dir / "b/moved", "main"), base);
    EXPECT_NE(key("renamed", dir / "a/input", "main"), base);
    EXPECT_NE(key("input", dir / "a/input", "vu1"), base);
    // The new text has the same length as the old, so a key that looked at the size alone would
    // not change.
    writeFile(dir / "a/input", "same byteS");
    EXPECT_NE(key("input", dir / "a/input", "main"), base);
}

TEST(GenerationKey, Failures) {
    TempDir dir;
    writeFile(dir / "file", "x");
    std::string error;
    // A name may occur once even when the two entries differ in kind, here a file and an inline
    // text. An empty key is the sign of failure, with the reason in error.
    EXPECT_EQ(generationKey({{"same", dir / "file", std::nullopt}, {"same", {}, std::string("y")}}, {}, error), "");
    EXPECT_EQ(error, "duplicate semantic input name");

    // Many inputs spread over the threads; of the unreadable ones, the first by name speaks.
    std::vector<SemanticInput> inputs;
    for (int i = 0; i < 60; ++i) inputs.push_back({"ok/" + std::to_string(100 + i), dir / "file", std::nullopt});
    // The unreadable inputs are added against their name order: "ok/150x" comes first in the list,
    // but "ok/120x" sorts first. Expecting gone-a therefore rules out an error picked by list
    // position or by whichever thread finishes first.
    inputs.push_back({"ok/150x", dir / "gone-b", std::nullopt});
    inputs.push_back({"ok/120x", dir / "gone-a", std::nullopt});
    EXPECT_EQ(generationKey(inputs, {}, error), "");
    EXPECT_EQ(error, "cannot read " + pathText(dir / "gone-a"));
}

TEST(DigestInputs, KeepsPositions) {
    TempDir dir;
    writeFile(dir / "abc", "abc");
    // Starts with a leftover entry to show that the result replaces the vector's content, even
    // when there are no inputs.
    std::vector<std::string> digests{"stale"};
    std::string error;
    ASSERT_TRUE(digestInputs({}, digests, error));
    EXPECT_TRUE(digests.empty());
    // The names are in descending order, so a result sorted by name would put the digest of "abc"
    // first and fail.
    ASSERT_TRUE(digestInputs({{"2", {}, std::string("")}, {"1", dir / "abc", std::nullopt}}, digests, error));
    EXPECT_EQ(digests, (std::vector<std::string>{sha256sum(""), sha256sum("abc")}));
}

// Gives each test a fresh folder with three files, a record path outside that folder and a
// well-formed key. dir must stay declared first, since out and record are initialised from it.
class GenerationRecordTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path out = dir / "recomp/output";
    fs::path record = dir / "cache/generation/main.record";
    // 64 lower-case hex digits, the form a key must have; the malformed cases bend it in length
    // and letter case.
    std::string key = std::string(63, 'a') + "f";
    std::string message;

    void SetUp() override {
        writeFile(out / "a.cpp", "int a;\n");
        // The quotes and the space in this name force the record to quote and escape its path.
        writeFile(out / "sub/b \"q\".h", "// b\n");
        writeFile(out / "sub/deep/c.inc", std::string(70000, 'c'));
    }
    // Builds the record expected for the SetUp files: header, key, count, then one line per file
    // with its quoted path and digest. The count is passed as text so that a case can give a wrong
    // or non-numeric one; the three file lines stay the same.
    std::string recordText(const std::string& count, const std::string& keyText) {
        return kHeader + "\n" + keyText + "\n" + count + "\n\"a.cpp\" " + sha256sum("int a;\n") +
               "\n\"sub/b \\\"q\\\".h\" " + sha256sum("// b\n") + "\n\"sub/deep/c.inc\" " +
               sha256sum(std::string(70000, 'c')) + "\n";
    }
};

TEST_F(GenerationRecordTest, PublishWritesTheRecordAndVerifyAcceptsAnUnchangedFolder) {
    ASSERT_TRUE(publishGeneration(record, key, out, message)) << message;
    EXPECT_EQ(readFile(record), recordText("3", key));
    EXPECT_TRUE(verifyGeneration(record, key, out, message));
    EXPECT_EQ(message, "verified unchanged generation inputs and complete output");

    // Any order of the file lines, and blank lines after the last, are accepted.
    const std::string text = readFile(record);
    const auto first = text.find("\"a.cpp\"");
    const auto second = text.find("\"sub/b");
    // Moves the a.cpp line from first to last: the part before it, the two later lines, then the
    // line itself, followed by empty lines and one holding a single space.
    writeFile(record, text.substr(0, first) + text.substr(second) + text.substr(first, second - first) + "\n\n \n");
    EXPECT_TRUE(verifyGeneration(record, key, out, message)) << message;
}

TEST_F(GenerationRecordTest, ChangedFoldersEachGetTheirMessage) {
    struct Case {
        const char* what;
        // Must return void, because the pipe case uses ASSERT_EQ, which leaves the lambda with a
        // bare return.
        std::function<void(const fs::path&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"one byte changed", [](const fs::path& o) { writeFile(o / "a.cpp", "int b;\n"); },
         "generated output is missing, modified or contains stale files"},
        {"file added", [](const fs::path& o) { writeFile(o / "sub/new.cpp", ""); },
         "generated output is missing, modified or contains stale files"},
        {"file removed", [](const fs::path& o) { fs::remove(o / "sub/deep/c.inc"); },
         "generated output is missing, modified or contains stale files"},
        {"link added", [](const fs::path& o) { fs::create_symlink("a.cpp", o / "sub/link.cpp"); },
         "generated output contains a link"},
        {"pipe added", [](const fs::path& o) { ASSERT_EQ(::mkfifo((o / "pipe").c_str(), 0600), 0); },
         "generated output contains an unsupported entry"},
        {"folder gone", [](const fs::path& o) { fs::remove_all(o); }, "generated output directory is missing"},
    };
    ASSERT_TRUE(publishGeneration(record, key, out, message)) << message;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new copy for every case keeps one change from reaching the next; the record is
        // published once, from the untouched folder.
        TempDir copy;
        fs::copy(out, copy / "out", fs::copy_options::recursive);
        c.change(copy / "out");
        EXPECT_FALSE(verifyGeneration(record, key, copy / "out", message));
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(GenerationRecordTest, MalformedRecordsEachGetTheirMessage) {
    const std::string good = recordText("3", key);
    const std::string digest = sha256sum("int a;\n");
    // The file lines after a.cpp. Putting head, one altered first line and rest together keeps
    // three lines for a count of 3, so the altered line alone decides the message.
    const std::string rest = good.substr(good.find("\"sub/b"));
    const std::string head = kHeader + "\n" + key + "\n3\n";
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    // A malformed key and a well-formed but different one get different messages: 64 zeros count
    // as changed inputs, 63 digits as an invalid record. "listed twice" replaces the a.cpp line
    // with a second one for sub/deep/c.inc, so the count still fits.
    const std::vector<Case> cases = {
        {"count 0", recordText("0", key), "invalid generation record"},
        {"count 1000001", recordText("1000001", key), "invalid generation record"},
        {"count not a number", recordText("+3", key), "invalid generation record"},
        {"header with a carriage return", kHeader + "\r\n" + good.substr(kHeader.size() + 1), "invalid generation record"},
        {"upper-case key", recordText("3", std::string(63, 'A') + "F"), "invalid generation record"},
        {"short key", recordText("3", std::string(63, 'a')), "invalid generation record"},
        {"no count", kHeader + "\n" + key + "\n", "invalid generation record"},
        {"other key", recordText("3", std::string(64, '0')), "generation inputs or producer changed"},
        {"trailing text", good + "x\n", "extra generation metadata"},
        {"fewer lines than counted", recordText("4", key), "invalid generated inventory"},
        {"parent element", head + "\"../a.cpp\" " + digest + "\n" + rest, "invalid generated inventory"},
        {"absolute path", head + "\"/a.cpp\" " + digest + "\n" + rest, "invalid generated inventory"},
        {"dot element", head + "\"sub/./a.cpp\" " + digest + "\n" + rest, "invalid generated inventory"},
        {"double separator", head + "\"sub//a.cpp\" " + digest + "\n" + rest, "invalid generated inventory"},
        {"empty path", head + "\"\" " + digest + "\n" + rest, "invalid generated inventory"},
        {"unclosed quote", head + "\"a.cpp " + digest + "\n" + rest, "invalid generated inventory"},
        {"bad digest", head + "\"a.cpp\" " + std::string(64, 'g') + "\n" + rest, "invalid generated inventory"},
        {"listed twice", head + "\"sub/deep/c.inc\" " + digest + "\n" + rest, "invalid generated inventory"},
        {"unquoted path", head + "a.cpp " + digest + "\n" + rest, "verified unchanged generation inputs and complete output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(record, c.text);
        // The result is not checked here because the last case, an unquoted path, is accepted; the
        // message tells success from failure.
        verifyGeneration(record, key, out, message);
        EXPECT_EQ(message, c.message);
    }
    fs::remove(record);
    EXPECT_FALSE(verifyGeneration(record, key, out, message));
    EXPECT_EQ(message, "no completed generation record");
}

TEST_F(GenerationRecordTest, PublishRefusals) {
    // Stands for an earlier record, which each refusal below must leave untouched.
    writeFile(record, "previous\n");
    EXPECT_FALSE(publishGeneration(record, std::string(64, 'A'), out, message));
    EXPECT_EQ(message, "cannot publish an invalid generation key");
    // Folders without files still count as empty output.
    fs::create_directories(dir / "empty/sub");
    EXPECT_FALSE(publishGeneration(record, key, dir / "empty", message));
    EXPECT_EQ(message, "cannot cache empty generated output");
    // With the link in place the message changes from empty output to the link, though there is
    // still no regular file.
    fs::create_symlink(out / "a.cpp", dir / "empty/sub/link");
    EXPECT_FALSE(publishGeneration(record, key, dir / "empty", message));
    EXPECT_EQ(message, "generated output contains a link");
    EXPECT_EQ(readFile(record), "previous\n");
    // One entry means the record is alone in its folder, so the refused attempts left no partial
    // file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(record.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(GenerationRecordTest, ABackslashInAFileNameIsPublishedButNeverVerifies) {
    writeFile(out / "odd\\name.cpp", "x");
    ASSERT_TRUE(publishGeneration(record, key, out, message)) << message;
    // The backslash is doubled in the record: odd\name.cpp is written as "odd\\name.cpp".
    EXPECT_NE(readFile(record).find("\"odd\\\\name.cpp\" "), std::string::npos);
    // The folder is unchanged since publishing, so the refusal comes from the recorded path and
    // not from a digest.
    EXPECT_FALSE(verifyGeneration(record, key, out, message));
    EXPECT_EQ(message, "invalid generated inventory");
}
