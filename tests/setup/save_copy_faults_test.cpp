// Links with -Wl,--wrap for write and rename, so a test can make any step of a save copy
// fail the way a full disk, a bad medium or a broken filesystem would.
#include "setup/paths.h"
#include "setup/save_copy.h"
#include "tests/setup/file_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
// backupWrite and backupTruncated strike while the old save is being preserved, the staging faults
// while the new one is being written; rename comes after both, when only the commit is left.
enum class Fault { none, stagingWrite, stagingCorrupt, backupWrite, backupTruncated, rename };
Fault fault = Fault::none;

// write gets only a number, so the file's name is read from the link the kernel keeps for each
// open descriptor. readlink adds no terminator: the zeroed buffer and the byte held back supply
// one for strstr. A failed readlink counts as no match.
bool writesTo(int fd, const char* marker) {
    char link[PATH_MAX] = {};
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::readlink(self.c_str(), link, sizeof link - 1) > 0 && std::strstr(link, marker) != nullptr;
}
}  // namespace

extern "C" {
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_rename(const char* from, const char* to);

ssize_t __wrap_write(int fd, const void* data, size_t size) {
    // Descriptors 0 to 2 pass through untouched, so the test's own output is never disturbed.
    if (fd > 2 && (fault == Fault::stagingWrite || fault == Fault::stagingCorrupt) && writesTo(fd, ".korvo-copy-")) {
        if (fault == Fault::stagingWrite) return errno = ENOSPC, -1;
        std::string flipped(static_cast<const char*>(data), size);
        // One flipped bit leaves the size right, so only a comparison of contents can notice it:
        // an 'n' of the new save becomes an 'o'.
        flipped[0] ^= 1;
        return __real_write(fd, flipped.data(), size);
    }
    if (fd > 2 && (fault == Fault::backupWrite || fault == Fault::backupTruncated) && writesTo(fd, ".korvo-backup-")) {
        if (fault == Fault::backupWrite) return errno = EIO, -1;
        // Half the bytes are stored but all are reported, so the caller sees no error and must
        // look at the stored file to find the loss.
        __real_write(fd, data, size / 2);
        return static_cast<ssize_t>(size);  // a medium that drops what it was given
    }
    return __real_write(fd, data, size);
}
int __wrap_rename(const char* from, const char* to) {
    return fault == Fault::rename ? (errno = EXDEV, -1) : __real_rename(from, to);
}
}

TEST(SaveCopyFaults, EveryDestinationIsOldOrNewAndNothingBrokenIsLeft) {
    using korvo::setup::pathText;
    const struct {
        Fault fault;
        std::string message;  // followed by ": " and the path named
        const char* named;
        bool backupKept;  // a verified backup of the old save may stay
    } kCases[] = {
        {Fault::stagingWrite, "Save copy verification failed", "dst/mc0/a.sav", false},
        {Fault::stagingCorrupt, "Save copy verification failed", "dst/mc0/a.sav", false},
        {Fault::backupWrite, "Cannot preserve destination save", "backup", false},
        {Fault::backupTruncated, "Cannot preserve destination save", "backup", false},
        {Fault::rename, "Cannot commit copied save", "dst/mc0/a.sav", true},
    };
    for (const auto& c : kCases) {
        korvo::test::TempDir dir;
        // The two versions of a.sav differ, so replacing it needs a backup. b.sav comes second in
        // the plan and has no old version, so its absence later shows that the copy stopped at the
        // first failure.
        korvo::test::writeTree(dir / "src", {{"mc0/a.sav", std::string(100000, 'n')}, {"mc0/b.sav", "new"}});
        korvo::test::writeTree(dir / "dst", {{"mc0/a.sav", std::string(100000, 'o')}});
        const std::vector<korvo::setup::detail::Copy> plan = {{dir / "src/mc0/a.sav", dir / "dst/mc0/a.sav"},
                                                              {dir / "src/mc0/b.sav", dir / "dst/mc0/b.sav"}};
        std::string error;
        fault = c.fault;
        const bool copied = korvo::setup::detail::copyFiles(plan, korvo::setup::SaveConflict::source, error);
        // Cleared before the checks, so that they and the next case's setup run on the real calls.
        fault = Fault::none;
        EXPECT_FALSE(copied);

        korvo::test::FileTree after = korvo::test::fileTree(dir / "dst");
        std::string backup;
        for (const auto& [path, text] : after)
            if (path.find(".korvo-backup-") != std::string::npos) backup = path;
        const std::string named = std::string(c.named) == "backup" ? "" : c.named;
        if (named.empty()) {
            // The backup's full name is not known beforehand, so only the start of the message is
            // compared: rfind from position 0 gives 0 just for a prefix.
            EXPECT_EQ(error.rfind(c.message + ": " + pathText(dir / "dst/mc0/a.sav.korvo-backup-"), 0), 0u) << error;
        } else {
            EXPECT_EQ(error, c.message + ": " + pathText(dir / named));
        }
        EXPECT_EQ(after.at("mc0/a.sav"), korvo::test::summary(std::string(100000, 'o')));
        EXPECT_EQ(after.count("mc0/b.sav"), 0u);
        if (c.backupKept) {
            ASSERT_FALSE(backup.empty());
            EXPECT_EQ(after.at(backup), korvo::test::summary(std::string(100000, 'o')));
            // Taken out so that one count fits both outcomes: the old a.sav must be the single
            // file left.
            after.erase(backup);
        } else {
            EXPECT_EQ(backup, "") << "a broken backup was left";
        }
        EXPECT_EQ(after.size(), 1u) << "a staging file was left";
    }
}
