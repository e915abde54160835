/*
 * Pins how the inputs of a release identity are gathered and hashed: the translator's reported
 * dependencies, the runtime libraries loaded in the process, and the files, folders and links of a
 * release tree. Table-driven cases feed text or paths straight to the collectors and compare the
 * result as flat "name=value" strings. The tree tests start from a small release written afresh on
 * disk, alter it, and ask for the identity again. Refusals are matched by their exact error text,
 * so rewording a message in the engine breaks these tests.
 */
#include "engine/producer_identity.h"
#include "engine/release_identity.h"
#include "setup/paths.h"
#include "tests/engine/hashed_stream.h"
#include "tests/engine/small_release.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <link.h>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

// "name=path" or "name=<inline text>" per input, in the order given.
std::vector<std::string> described(const std::vector<SemanticInput>& inputs) {
    std::vector<std::string> out;
    // Content decides the form whenever it is set, even to an empty string: an empty folder reads
    // "directory:tools/empty=<>", which cannot be confused with an input that has a path.
    for (const auto& input : inputs)
        out.push_back(input.name + "=" + (input.content ? "<" + *input.content + ">" : pathText(input.path)));
    return out;
}

}  // namespace

TEST(TranslatorDependencies, Listings) {
    // These paths need not exist. The reader is expected to work on the text alone, which is why
    // "tools/../map.csv" comes back joined to the root but not normalized.
    const fs::path root = "/rel/root";
    const fs::path translator = "/rel/root/external/Tessera/tessera";
    struct Case {
        const char* what;
        std::string output;
        const char* error;  // empty: accepted
        // Compared only for accepted listings. A refused row leaves it empty and asserts nothing
        // about what the reader put in its output.
        std::vector<std::string> inputs;
    };
    // The translator itself leads every accepted result. The dependencies follow sorted by name,
    // not in listing order: z.toml is listed before a.so in the first row but comes out after it.
    const std::string t = "translator=" + pathText(translator);
    // The header must fill its line, with at most one carriage return before the line feed; a
    // trailing space or a second carriage return means no header at all. Items are split at
    // spaces, tabs or line ends. A dependency is named by its file name alone, so /a/cfg.toml and
    // /b/cfg.toml collide, and a path listed twice is refused the same way. Escapes are doubled
    // here by C++: the row with "back\\\\slash" sends two backslashes, which the reader turns into
    // one.
    const std::vector<Case> cases = {
        {"lines before the header, quoted absolute paths",
         "tessera 2.1\nloading\nTESSERA_PRODUCER_DEPS 1\n\"/opt/t/z.toml\"\n\"/opt/t/lib/a.so\"\n",
         "",
         {t, "translator-dependency/a.so=/opt/t/lib/a.so", "translator-dependency/z.toml=/opt/t/z.toml"}},
        {"carriage returns and line feeds",
         "noise\r\nTESSERA_PRODUCER_DEPS 1\r\n\"/opt/a.toml\"\r\n\"/opt/b.csv\"\r\n",
         "",
         {t, "translator-dependency/a.toml=/opt/a.toml", "translator-dependency/b.csv=/opt/b.csv"}},
        {"escaped quotes and backslashes",
         "TESSERA_PRODUCER_DEPS 1\n\"/opt/say \\\"hi\\\".txt\" \"/opt/back\\\\slash\"",
         "",
         {t, "translator-dependency/back\\slash=/opt/back\\slash",
          "translator-dependency/say \"hi\".txt=/opt/say \"hi\".txt"}},
        {"unquoted items and relative paths against the root",
         "TESSERA_PRODUCER_DEPS 1\nrecomp/krv_ow.toml\t/abs/x.bin \"tools/../map.csv\"\n",
         "",
         {t, "translator-dependency/krv_ow.toml=/rel/root/recomp/krv_ow.toml",
          "translator-dependency/map.csv=/rel/root/tools/../map.csv", "translator-dependency/x.bin=/abs/x.bin"}},
        {"one name in two folders", "TESSERA_PRODUCER_DEPS 1\n\"/a/cfg.toml\"\n\"/b/cfg.toml\"\n",
         "ambiguous translator dependency identity", {}},
        {"one path twice", "TESSERA_PRODUCER_DEPS 1\n/a/cfg.toml /a/cfg.toml\n",
         "ambiguous translator dependency identity", {}},
        {"no header", "\"/a/cfg.toml\"\n", "translator dependency identity unavailable", {}},
        {"header with more after it", "TESSERA_PRODUCER_DEPS 1 \n\"/a/b\"\n",
         "translator dependency identity unavailable", {}},
        {"header with two carriage returns", "TESSERA_PRODUCER_DEPS 1\r\r\n\"/a/b\"\n",
         "translator dependency identity unavailable", {}},
        {"nothing after the header", "TESSERA_PRODUCER_DEPS 1\r\n\r\n", "empty translator dependency identity", {}},
        {"unclosed quote", "TESSERA_PRODUCER_DEPS 1\n\"/a/b\n", "incomplete translator dependency identity", {}},
        {"dangling escape", "TESSERA_PRODUCER_DEPS 1\n\"/a/b\\", "incomplete translator dependency identity", {}},
        {"text glued to a quote", "TESSERA_PRODUCER_DEPS 1\n\"/a/b\"c\n", "incomplete translator dependency identity", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream output(c.output);
        std::vector<SemanticInput> inputs;
        std::string error;
        const bool ok = readTranslatorDependencies(output, translator, root, inputs, error);
        EXPECT_EQ(error, c.error);
        // The return value and the message have to agree: success exactly when the error is empty.
        EXPECT_EQ(ok, std::string(c.error).empty());
        if (ok) {
            EXPECT_EQ(described(inputs), c.inputs);
        }
    }
}

TEST(TranslatorDependencies, AFailingQueryIsUnavailable) {
    TempDir dir;
    // The output alone would be an acceptable listing, a header and one absolute path. The script
    // then exits with 1, and the query must refuse it regardless of what was printed.
    writeFile(dir / "tessera", "#!/bin/sh\necho TESSERA_PRODUCER_DEPS 1\necho /bin/sh\nexit 1\n");
    fs::permissions(dir / "tessera", fs::perms::owner_all);
    std::vector<SemanticInput> inputs;
    std::string error;
    EXPECT_FALSE(translatorDependencyIdentity(dir / "tessera", dir.path, dir / "producer.log", inputs, error, nullptr));
    EXPECT_EQ(error, "translator dependency identity unavailable");
    // A refused query must not leave the translator or a partial list behind for the caller to
    // hash.
    EXPECT_TRUE(inputs.empty());
}

// Needs the process supervisor: enable once runProducerDependencyQuery runs the translator.
TEST(TranslatorDependencies, QueriesTheTranslatorInTheReleaseRoot) {
    TempDir dir;
    writeFile(dir / "recomp/krv_ow.toml", "");
    // The shell's printf expands the escaped line feeds, so the header and the quoted path arrive
    // on separate lines after "started". The path is relative, so the expected result depends on
    // joining it to the release root.
    writeFile(dir / "tools/tessera", "#!/bin/sh\necho started\nprintf 'TESSERA_PRODUCER_DEPS 1\\n\"recomp/krv_ow.toml\"\\n'\n");
    fs::permissions(dir / "tools/tessera", fs::perms::owner_all);
    // Old text in the log shows whether a query replaces the file or appends to it; the last check
    // expects this line to be gone.
    writeFile(dir / "producer.log", "an earlier run\n");
    std::vector<SemanticInput> inputs;
    std::string error;
    ASSERT_TRUE(translatorDependencyIdentity(dir / "tools/tessera", dir.path, dir / "producer.log", inputs, error,
                                             nullptr))
        << error;
    EXPECT_EQ(described(inputs),
              (std::vector<std::string>{"translator=" + pathText(dir / "tools/tessera"),
                                        "translator-dependency/krv_ow.toml=" + pathText(dir / "recomp/krv_ow.toml")}));
    // The log keeps the whole output, including the line before the header that the reader skips.
    EXPECT_EQ(readFile(dir / "producer.log"), "started\nTESSERA_PRODUCER_DEPS 1\n\"recomp/krv_ow.toml\"\n");
}

// Looks at the objects really loaded in the test process, so the test binary has to run with
// shared libstdc++ and libavutil.
TEST(VuProducerRuntime, ThisProcessHasItsRuntimeAndLibavutil) {
    std::vector<SemanticInput> inputs;
    std::string error;
    ASSERT_TRUE(vuProducerRuntimeInputs(inputs, error)) << error;
    bool standardLibrary = false;
    bool avutil = false;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Strictly ascending names prove two things at once: the list is sorted and no name occurs
        // twice. The first element has no predecessor to compare with.
        if (i > 0) {
            EXPECT_LT(inputs[i - 1].name, inputs[i].name);
        }
        standardLibrary = standardLibrary || inputs[i].name.starts_with("runtime/libstdc++");
        avutil = avutil || inputs[i].name.starts_with("runtime/libavutil");
        // Each input has to lead to a real file on disk, since its bytes are what an identity can
        // be computed from.
        EXPECT_TRUE(fs::is_regular_file(inputs[i].path)) << pathText(inputs[i].path);
    }
    EXPECT_TRUE(standardLibrary && avutil);
}

TEST(VuProducerRuntime, MatchingLoadedObjects) {
    struct Case {
        const char* what;
        std::vector<fs::path> loaded;
        const char* error;
        std::vector<std::string> inputs;
    };
    // Names are compared in lower case while the path keeps its spelling, so /w/KERNEL32.DLL
    // becomes runtime/kernel32.dll. When a name repeats, the first path wins: /l/libc.so.6 stays
    // and /other/libc.so.6 is dropped. A bare prefix is not enough, as libcrypt.so.1 and
    // kernel32.dll.mui show. Both a C++ standard library and an avutil library are required;
    // libgcc_s does not stand in for the former.
    const std::vector<Case> cases = {
        {"names lower-cased, first path kept, others ignored",
         {"/l/libstdc++.so.6", "/l/libfoo.so", "/l/LIBAVUTIL.so.57", "/l/libcrypt.so.1", "/l/libc.so.6",
          "/other/libc.so.6", "/l/ld-linux-x86-64.so.2", "/l/libm.so.6", "/w/KERNEL32.DLL", "/w/kernel32.dll.mui"},
         "",
         {"runtime/kernel32.dll=/w/KERNEL32.DLL", "runtime/ld-linux-x86-64.so.2=/l/ld-linux-x86-64.so.2",
          "runtime/libavutil.so.57=/l/LIBAVUTIL.so.57", "runtime/libc.so.6=/l/libc.so.6",
          "runtime/libm.so.6=/l/libm.so.6", "runtime/libstdc++.so.6=/l/libstdc++.so.6"}},
        {"libc++ and avutil- count too", {"/l/libc++.so.1", "/l/avutil-58.dll"}, "",
         {"runtime/avutil-58.dll=/l/avutil-58.dll", "runtime/libc++.so.1=/l/libc++.so.1"}},
        {"no libavutil", {"/l/libstdc++.so.6", "/l/libc.so.6"}, "VU producer runtime identity unavailable", {}},
        {"no standard library", {"/l/libavutil.so.57", "/l/libgcc_s.so.1"}, "VU producer runtime identity unavailable",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SemanticInput> inputs;
        std::string error;
        EXPECT_EQ(addRuntimeLibraryInputs(c.loaded, inputs, error), std::string(c.error).empty());
        EXPECT_EQ(error, c.error);
        // Checked for refused rows too: libstdc++ and libc match in the row without libavutil, yet
        // neither may remain in the output.
        EXPECT_EQ(described(inputs), c.inputs);
    }

    LoadedObjects objects;
    // The cast gives the braced list a single element type; a plain nullptr beside string literals
    // would not deduce. Null, empty and vdso names have no file to hash, so only the libc path may
    // be collected.
    for (const char* name : {static_cast<const char*>(nullptr), "", "linux-vdso.so.1", "/l/libc.so.6"}) {
        dl_phdr_info info{};
        info.dlpi_name = name;
        // As a dl_iterate_phdr callback, a non-zero result would end the walk. Skipped objects
        // must therefore return 0 as well, or later libraries would be missed.
        EXPECT_EQ(collectLoadedObject(info, objects), 0);
    }
    EXPECT_EQ(objects.paths, std::vector<fs::path>{"/l/libc.so.6"});
}

class SourceTreeTest : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay declared after dir, because members are initialized in declaration order and this
    // one reads it.
    fs::path release = dir / "release";
    std::string error;

    void SetUp() override { writeSmallRelease(release); }
};

TEST_F(SourceTreeTest, OneInputPerFileFolderAndLink) {
    std::vector<SemanticInput> inputs;
    ASSERT_TRUE(addSourceTreeInputs(release / "tools", "tools", inputs, error)) << error;
    // Adds to the same vector: the collector appends, so several trees can be gathered into one
    // list.
    ASSERT_TRUE(addSourceTreeInputs(release / "recomp", "recomp", inputs, error)) << error;
    const auto names = described(inputs);
    // Compared as a set, so the order of directory traversal does not matter here. A link to a
    // file gives two inputs, its target text and the file reached through it. A link to a folder
    // gives only its text: recomp/self points back at recomp, and following it would never end.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{
                         "directory:tools/empty=<>",
                         "link:recomp/self=<../recomp>",
                         "link:tools/ninja-link=<ninja>",
                         "recomp/krv_ow.toml=" + pathText(release / "recomp/krv_ow.toml"),
                         "tools/ninja=" + pathText(release / "tools/ninja"),
                         "tools/ninja-link=" + pathText(release / "tools/ninja-link"),
                     }));

    EXPECT_FALSE(addSourceTreeInputs(release / "nothing", "nothing", inputs, error));
    EXPECT_EQ(error, "missing source/tool directory: " + pathText(release / "nothing"));
}

TEST_F(SourceTreeTest, LinksLeavingTheTreeAreRefused) {
    // This target exists, so its refusal comes from where it lies and not from a dangling link.
    writeFile(dir / "outside/cmake", "");
    struct Case {
        const char* what;
        fs::path target;
    };
    // Relative targets resolve from tools/bin, where the link is placed. "../../tools-extra"
    // therefore means release/tools-extra, which a plain string prefix test against release/tools
    // would wrongly let in.
    const std::vector<Case> cases = {
        {"absolute path outside the release", dir / "outside/cmake"},
        {"beside the tree through ..", "../../app/CMakeLists.txt"},
        {"a sibling whose name starts like the tree", "../../tools-extra"},
        {"the release root", "../.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(release / "tools/bin");
        fs::create_symlink(c.target, release / "tools/bin/cmake");
        EXPECT_EQ(completedReleaseIdentity(release, error), "");
        EXPECT_EQ(error, "source/tool alias leaves the bundled source tree: tools/bin/cmake");
        // Removes the link itself, not its target; otherwise creating the next row's link would
        // fail because the name is taken.
        fs::remove(release / "tools/bin/cmake");
    }
}

TEST_F(SourceTreeTest, ReleaseIdentityIsTheKeyOverTheReleaseInputs) {
    const std::string identity = completedReleaseIdentity(release, error);
    ASSERT_FALSE(identity.empty()) << error;

    // The map puts the names in byte order, prefixes included, whatever the order written here:
    // BUILD_ID, then app, directory:, external, link:, recomp and tools. The values are the bytes
    // that get hashed, so tools/ninja-link holds the target's content and link:tools/ninja-link
    // the target's name.
    std::map<std::string, std::string> bytes = {
        {"BUILD_ID", "demo-7\n"},
        {"app/CMakeLists.txt", "project(korvo)\n"},
        {"directory:external/Tessera", ""},
        {"external/Tessera/tessera", "#!/bin/sh\n"},
        {"recomp/krv_ow.toml", "[main]\n"},
        {"link:recomp/self", "../recomp"},
        {"tools/ninja", "ninja\n"},
        {"directory:tools/empty", ""},
        {"link:tools/ninja-link", "ninja"},
        {"tools/ninja-link", "ninja\n"},
    };
    // Rebuilds the hashed stream by hand: a leading tag, the two named values, then the files. Any
    // change of order, tag or framing in the engine alters the identity and makes builds recorded
    // under the old one mismatch.
    std::string stream = field("korvo generated-cache 1");
    stream += field("value") + field("purpose") + field("completed-release-inputs-2");
    stream += field("value") + field("vu_producer") + field(vuProducerIdentity());
    // File bytes enter through their own digest, not directly.
    for (const auto& [name, content] : bytes) stream += field("file") + field(name) + field(sha256sum(content));
    EXPECT_EQ(identity, sha256sum(stream));

    // A folder's time does not count; a new empty folder and a retargeted link do.
    fs::last_write_time(release / "tools/empty", fs::file_time_type::clock::now() - std::chrono::hours(5));
    EXPECT_EQ(completedReleaseIdentity(release, error), identity);
    // The copy has the same bytes as ninja, so retargeting the link leaves the content behind
    // tools/ninja-link unchanged and only the link text differs.
    writeFile(release / "tools/ninja2", "ninja\n");
    // A new baseline is needed because adding ninja2 changes the identity by itself.
    const std::string withCopy = completedReleaseIdentity(release, error);
    fs::remove(release / "tools/ninja-link");
    fs::create_symlink("ninja2", release / "tools/ninja-link");
    EXPECT_NE(completedReleaseIdentity(release, error), withCopy);
    fs::create_directories(release / "app/more");
    EXPECT_NE(completedReleaseIdentity(release, error), identity);
}

TEST_F(SourceTreeTest, ReleaseIdentityFailures) {
    fs::remove(release / "BUILD_ID");
    EXPECT_EQ(completedReleaseIdentity(release, error), "");
    EXPECT_EQ(error, "cannot read " + pathText(release / "BUILD_ID"));
    // Puts the file back so that the next failure can only come from the missing folder.
    writeFile(release / "BUILD_ID", "demo-7\n");
    fs::remove_all(release / "tools");
    EXPECT_EQ(completedReleaseIdentity(release, error), "");
    EXPECT_EQ(error, "missing source/tool directory: " + pathText(release / "tools"));
}

TEST_F(SourceTreeTest, ACancelEndsTheReleaseIdentity) {
    std::atomic<bool> cancel{false};
    const std::string identity = completedReleaseIdentity(release, error, &cancel);
    EXPECT_EQ(identity, completedReleaseIdentity(release, error));  // an unset flag changes nothing
    // Set before the call, so this covers a cancel that is already pending when the work starts.
    // It ends like other failures, with an empty identity and a message.
    cancel = true;
    EXPECT_EQ(completedReleaseIdentity(release, error, &cancel), "");
    EXPECT_EQ(error, "cancelled");
}
