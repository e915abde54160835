/*
 * Pins when a build folder counts as ready for a release. The name in built-from.txt and the form
 * of ready.record are requirements; after them a matching ready.stamp settles the question
 * cheaply, and otherwise the full release identity is computed and compared with the record. Most
 * of the readiness tests call markReady first, then disturb one file or time and ask again.
 */
#include "engine/file_primitives.h"
#include "engine/readiness.h"
#include "engine/release_identity.h"
#include "setup/paths.h"
#include "tests/engine/hashed_stream.h"
#include "tests/engine/small_release.h"
#include "tests/support/hang_guard.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

void setTime(const fs::path& path, time_t seconds, long nanoseconds) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value. Not following links lets a test give a link a time that differs from its target's.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ReadinessTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path release = dir / "release";
    // Lies outside the release folder, so writing the readiness files cannot change the identity
    // or stamp they describe.
    fs::path build = dir / "data/build";
    std::string error;

    void SetUp() override { writeSmallRelease(release); }

    // What a successful release run leaves in the build folder.
    void markReady(const std::string& releaseId) {
        const std::string identity = completedReleaseIdentity(release, error);
        ASSERT_FALSE(identity.empty()) << error;
        ASSERT_TRUE(writeFileAtomically(build / "ready.record", identity + "\n", error)) << error;
        // Captures names, sizes and times as they are now, so release files changed after this
        // call no longer match the stamp.
        ASSERT_TRUE(writeReadyStamp(release, build, error)) << error;
        ASSERT_TRUE(writeFileAtomically(build / "built-from.txt", releaseId + "\n", error)) << error;
    }
};

}  // namespace

TEST_F(ReadinessTest, StampCoversNamesSizesAndUnixNanosecondTimes) {
    setTime(release / "BUILD_ID", 1700000000, 123456789);
    // A small nanosecond part shows that the two numbers are combined and not pasted together: 5 s
    // and 7 ns give 5000000007.
    setTime(release / "app/CMakeLists.txt", 5, 7);
    setTime(release / "external/Tessera/tessera", 1700000001, 0);
    setTime(release / "external/Tessera", 1700000002, 999999999);
    setTime(release / "recomp/krv_ow.toml", 1600000000, 1);
    setTime(release / "recomp", 1500000000, 2);
    setTime(release / "tools/empty", 1400000000, 3);
    setTime(release / "tools/ninja", 1300000000, 4);
    setTime(release / "tools/ninja-link", 1200000000, 5);  // the link's own time; the stamp follows it

    // An entry is the name, a line feed, the size or "-" for a folder, and the modification time
    // in nanoseconds. BUILD_ID holds "demo-7" and a line feed, hence 7. Links are followed:
    // recomp/self shows the time of recomp, and tools/ninja-link the size and time of tools/ninja.
    const std::set<std::string> entries = {
        "BUILD_ID\n7 1700000000123456789",
        "app/CMakeLists.txt\n15 5000000007",
        "external/Tessera\n- 1700000002999999999",
        "external/Tessera/tessera\n10 1700000001000000000",
        "recomp/krv_ow.toml\n7 1600000000000000001",
        "recomp/self\n- 1500000000000000002",
        "tools/empty\n- 1400000000000000003",
        "tools/ninja\n6 1300000000000000004",
        "tools/ninja-link\n6 1300000000000000004",
    };
    std::string stream;
    for (const auto& entry : entries) stream += field(entry);
    EXPECT_EQ(readyStamp(release, error), sha256sum(stream)) << error;

    ASSERT_TRUE(writeReadyStamp(release, build, error)) << error;
    EXPECT_EQ(readFile(build / "ready.stamp"), sha256sum(stream) + "\n");
}

TEST_F(ReadinessTest, StampFailures) {
    // The stamp follows links, so a dangling one has no size or time to offer. That must fail the
    // stamp instead of dropping the entry unnoticed.
    fs::create_symlink("nowhere", release / "app/broken");
    EXPECT_EQ(readyStamp(release, error), "");
    EXPECT_NE(error.find("broken"), std::string::npos) << error;
    fs::remove(release / "app/broken");

    fs::remove_all(release / "tools");
    // Cleared so that the text checked next must come from the following call.
    error.clear();
    EXPECT_EQ(readyStamp(release, error), "");
    EXPECT_NE(error.find(pathText(release / "tools")), std::string::npos) << error;
    EXPECT_FALSE(writeReadyStamp(release, build, error));
    // A failed computation must not leave a stamp file that a later check could read.
    EXPECT_FALSE(fs::exists(build / "ready.stamp"));
}

TEST_F(ReadinessTest, ReadyAfterTheFilesTouchRefreshesTheStampContentChangeIsNot) {
    markReady("demo-7");
    EXPECT_TRUE(isBuildReady(release, build, "demo-7", error)) << error;

    // Same bytes, new time: the identity still matches and the stamp is brought up to date.
    const std::string oldStamp = readFile(build / "ready.stamp");
    setTime(release / "app/CMakeLists.txt", 1000, 0);
    // Guards the step below: had the touch left the stamp unchanged, the old one would still match
    // and no refresh would be exercised.
    ASSERT_NE(readyStamp(release, error) + "\n", oldStamp);
    EXPECT_TRUE(isBuildReady(release, build, "demo-7", error)) << error;
    EXPECT_EQ(readFile(build / "ready.stamp"), readyStamp(release, error) + "\n");

    // The next check is answered by the stamp alone: a record that no identity matches passes.
    const std::string record = readFile(build / "ready.record");
    // The replacement keeps the required 64 characters, because a malformed record is refused even
    // while the stamp matches.
    writeFile(build / "ready.record", std::string(64, '0') + "\n");
    EXPECT_TRUE(isBuildReady(release, build, "demo-7", error));
    // The true record has to return before the content change, or the mismatch below would prove
    // nothing about the changed file.
    writeFile(build / "ready.record", record);

    // The file grows from 15 to 25 bytes, so the stamp misses and the identity is computed, which
    // then differs from the record.
    writeFile(release / "app/CMakeLists.txt", "project(korvo) # changed\n");
    error.clear();
    EXPECT_FALSE(isBuildReady(release, build, "demo-7", error));
    EXPECT_EQ(error, "");  // a plain mismatch is no error
}

TEST_F(ReadinessTest, NotReady) {
    markReady("demo-7");
    struct Case {
        const char* what;
        std::string file;
        std::string content;  // "-": remove the file
        std::string releaseId;
    };
    const std::string record = readFile(build / "ready.record");
    // The stamp stays current in all of these rows, so the refusal must come from the name or the
    // record. An empty id is refused although it equals the empty line in the file. The record is
    // 64 lower-case hex digits and a line feed; the upper-case and "g" rows keep that length, so
    // only the characters can be at fault.
    const std::vector<Case> cases = {
        {"no built-from.txt", "built-from.txt", "-", "demo-7"},
        {"another release", "built-from.txt", "demo-8\n", "demo-7"},
        {"empty release id", "built-from.txt", "\n", ""},
        {"release id with a carriage return", "built-from.txt", "demo-7\r\n", "demo-7"},
        {"no record", "ready.record", "-", "demo-7"},
        {"upper-case record", "ready.record", "ABCDEF" + record.substr(6), "demo-7"},
        {"63 characters", "ready.record", record.substr(1), "demo-7"},
        {"65 characters", "ready.record", "0" + record, "demo-7"},
        {"another character", "ready.record", "g" + record.substr(1), "demo-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string saved = readFile(build / c.file);
        if (c.content == "-")
            fs::remove(build / c.file);
        else
            writeFile(build / c.file, c.content);
        EXPECT_FALSE(isBuildReady(release, build, c.releaseId, error));
        writeFile(build / c.file, saved);
        // Shows that the restored folder is ready again, so the next row's refusal is due to its
        // own change.
        ASSERT_TRUE(isBuildReady(release, build, "demo-7", error));
    }
}

// Start-up and --check-ready read these files before anything is shown: a FIFO in their place
// blocked the open, a link to /dev/zero grew the reader without end. Each answers at once; a
// build whose name or record cannot be read is not ready, while a stamp that cannot be read
// is only a missed fast path: the identity decides, and a stamp in its place is written anew.
TEST_F(ReadinessTest, ReadinessFilesThatAreNoRegularFilesAnswerAtOnce) {
    markReady("demo-7");
    const std::string saved = readFile(build / "ready.record");
    const struct {
        const char* file;
        const char* answer;
    } kFiles[] = {
        {"built-from.txt", "not ready"},
        {"ready.record", "not ready"},
        {"ready.stamp", "ready"},
    };
    for (const auto& f : kFiles) {
        for (const NotAFile kind : kNotAFile) {
            SCOPED_TRACE(std::string(f.file) + " is " + notAFileName(kind));
            const std::string content = readFile(build / f.file);
            ASSERT_TRUE(makeNotAFile(kind, build / f.file));
            // The check returns its answer as text because that is what comes back from the child;
            // the error message is not compared here.
            const std::string answer = answerInChild([&] {
                std::string ignored;
                return std::string(isBuildReady(release, build, "demo-7", ignored) ? "ready" : "not ready");
            });
            EXPECT_EQ(answer, f.answer);
            // Handles whatever stands at the path, a folder with content included, and removes a
            // link without touching its target. The regular file can then be written back.
            fs::remove_all(build / f.file);
            writeFile(build / f.file, content);
            ASSERT_TRUE(isBuildReady(release, build, "demo-7", error));
        }
    }
    EXPECT_EQ(readFile(build / "ready.record"), saved);
}

TEST_F(ReadinessTest, WithoutToolsOnlyTheIdentityDecides) {
    markReady("demo-7");
    fs::remove_all(release / "tools");
    EXPECT_FALSE(isBuildReady(release, build, "demo-7", error));
    // With tools gone no stamp can be computed, so the check goes on to the identity and passes on
    // its error. This differs from a plain mismatch, which leaves the error empty.
    EXPECT_EQ(error, "missing source/tool directory: " + pathText(release / "tools"));
}
