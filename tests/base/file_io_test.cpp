/*
 * Checks the reading and writing helpers against real files, a pipe, a device and a folder. The
 * read tests are tables of sizes and limits that fix where a read stops, whether it counts as a
 * success and what the output text holds afterwards. The write tests cover a descriptor that takes
 * only little at a time and a file whose contents are already right.
 */
#include "base/file_io.h"
#include "tests/support/hang_guard.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using korvo::base::readWholeFile;
using korvo::test::TempDir;

namespace {

TEST(ReadWholeFile, ReadsNoFurtherThanTheLimit) {
    TempDir dir;
    const struct {
        std::size_t size;
        std::uintmax_t limit;
        bool read;
    } kCases[] = {
        {0, 0, true},
        {10, 10, true},
        {11, 10, false},
        {200000, 200000, true},  // more than one read piece
        {200001, 200000, false},
    };
    for (const auto& c : kCases) {
        korvo::test::writeFile(dir / "file", std::string(c.size, 'x'));
        std::string text;
        EXPECT_EQ(readWholeFile(dir / "file", text, c.limit), c.read) << c.size << " " << c.limit;
        // A refused read may still have put bytes into the text, as the endless source below
        // shows, so only a successful one is compared.
        if (c.read) {
            EXPECT_EQ(text, std::string(c.size, 'x'));
        }
    }
    // A source without end stops one byte past the limit.
    std::string text;
    EXPECT_FALSE(readWholeFile("/dev/zero", text, 65536));
    // The one extra byte tells a longer source from one that ends exactly on the limit: 65536
    // bytes would still pass, 65537 do not.
    EXPECT_EQ(text.size(), 65537u);
    EXPECT_FALSE(readWholeFile(dir / "missing", text));
    EXPECT_FALSE(readWholeFile(dir.path, text));  // a folder opens but cannot be read
}

TEST(ReadSmallRegularFile, ReadsTheStartOfARegularFileOnly) {
    TempDir dir;
    korvo::test::writeFile(dir / "short", "one line\n");
    korvo::test::writeFile(dir / "long", std::string(5000, 'x'));
    fs::create_symlink("short", dir / "link");
    // Unlike readWholeFile, a file over the limit is cut and still counts as read: 5000 bytes at a
    // limit of 4096 give true and the first 4096 bytes.
    const struct {
        const char* name;
        std::size_t limit;
        bool read;
        std::string text;
    } kCases[] = {
        {"short", 4096, true, "one line\n"},
        {"link", 4096, true, "one line\n"},  // a link to a regular file is read through
        {"long", 4096, true, std::string(4096, 'x')},
        {"short", 0, true, ""},
        {"missing", 4096, false, ""},
    };
    for (const auto& c : kCases) {
        // The text starts non-empty, so the zero limit and the missing file prove that it is
        // cleared and not just left alone.
        std::string text = "old";
        EXPECT_EQ(korvo::base::readSmallRegularFile(dir / c.name, text, c.limit), c.read) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

// Each answers at once, in a child that a hang guard ends, since a blocked open would stop
// the test binary.
TEST(ReadSmallRegularFile, RefusesWhatIsNoRegularFileAtOnce) {
    TempDir dir;
    for (const korvo::test::NotAFile kind : korvo::test::kNotAFile) {
        const fs::path path = dir / "record";
        ASSERT_TRUE(korvo::test::makeNotAFile(kind, path)) << korvo::test::notAFileName(kind);
        // The child's variables are lost to the parent, so it packs both results, the reason and a
        // mark for text that was not cleared into one string.
        const std::string answer = korvo::test::answerInChild([&] {
            std::string text = "old";
            std::string why;
            const int fd = korvo::base::openRegularFile(path, why);
            const bool read = korvo::base::readSmallRegularFile(path, text, 4096);
            return std::string(fd < 0 ? "refused: " : "opened: ") + why + (read ? ", read" : ", not read") +
                   (text.empty() ? "" : ", text left");
        });
        EXPECT_EQ(answer, std::string("refused: ") + korvo::test::notAFileReason(kind) + ", not read")
            << korvo::test::notAFileName(kind);
    }
}

TEST(WriteAll, EveryByteThroughShortWrites) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe takes at most its buffer at once: the loop must go on where the write stopped.
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const std::string text(300000, 'k');
    std::string got;
    // The pipe has to be drained while writeAll runs: without a reader the write would block for
    // good once the buffer is full.
    std::thread reader([&] {
        char piece[1000];
        ssize_t n;
        while ((n = ::read(fds[0], piece, sizeof piece)) > 0) got.append(piece, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(korvo::base::writeAll(fds[1], text.data(), text.size()));
    ::close(fds[1]);
    // The write end is closed before the join, since the reader's loop ends only when read reports
    // the end of the data.
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(got, text);
    EXPECT_FALSE(korvo::base::writeAll(-1, "x", 1));
}

TEST(WriteFileIfChanged, LeavesAnEqualFileUntouched) {
    TempDir dir;
    const fs::path file = dir / "table.inc";
    ASSERT_TRUE(korvo::base::writeFileIfChanged(file, "rows\n"));
    // An hour back, so that a rewrite shows even where the file system's clock is coarse.
    const auto stamp = fs::last_write_time(file) - std::chrono::hours(1);
    fs::last_write_time(file, stamp);
    ASSERT_TRUE(korvo::base::writeFileIfChanged(file, "rows\n"));
    EXPECT_EQ(fs::last_write_time(file), stamp);
    // A longer or shorter text replaces it.
    for (const char* text : {"rows\nmore\n", "r"}) {
        ASSERT_TRUE(korvo::base::writeFileIfChanged(file, text));
        EXPECT_EQ(korvo::test::readFile(file), text);
    }
    // The parent folder is not made on the way: a missing one is a failure.
    EXPECT_FALSE(korvo::base::writeFileIfChanged(dir / "missing/table.inc", "rows\n"));
}

}  // namespace
