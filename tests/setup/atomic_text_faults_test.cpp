// Links with -Wl,--wrap for write, fsync, close and rename, so a test can make any step
// of an atomic text write fail the way a full disk or a broken filesystem would.
#include "setup/atomic_text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {
// The step that is to fail. The wrappers look at it on every call, so it is set only around the
// call under test.
enum class Fault { none, writeAtOnce, writeHalfWay, fsync, close, rename };
Fault fault = Fault::none;
}  // namespace

extern "C" {
// The linker's wrap option sends calls of write to __wrap_write and keeps the real function
// reachable as __real_write; the same goes for the other three.
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_fsync(int fd);
int __real_close(int fd);
int __real_rename(const char* from, const char* to);

ssize_t __wrap_write(int fd, const void* data, size_t size) {
    // Descriptors 0 to 2 are let through, so that the test's own output still works.
    if (fault == Fault::writeAtOnce && fd > 2) return errno = ENOSPC, -1;
    if (fault == Fault::writeHalfWay && fd > 2) {
        // Fails every second call. A write of 10000 bytes stores 5000 and reports that, and the
        // call for the rest gets ENOSPC, so the target is at risk with data already on disk.
        static bool second = false;
        second = !second;
        if (!second) return errno = ENOSPC, -1;
        return __real_write(fd, data, size / 2);
    }
    return __real_write(fd, data, size);
}
int __wrap_fsync(int fd) { return fault == Fault::fsync ? (errno = EIO, -1) : __real_fsync(fd); }
int __wrap_close(int fd) {
    // The descriptor is really closed before the error is reported, so the faked failure leaks
    // none.
    const int result = __real_close(fd);
    return fault == Fault::close ? (errno = EIO, -1) : result;
}
int __wrap_rename(const char* from, const char* to) {
    return fault == Fault::rename ? (errno = EXDEV, -1) : __real_rename(from, to);
}
}

TEST(AtomicTextFaults, TargetIsOldOrNewNeverPartial) {
    const struct {
        Fault fault;
        const char* detail;
    } kCases[] = {
        {Fault::writeAtOnce, "cannot finish writing file"},
        {Fault::writeHalfWay, "cannot finish writing file"},
        {Fault::fsync, "cannot finish writing file"},
        {Fault::close, "cannot finish writing file"},
        {Fault::rename, "cannot atomically save the installation choice"},
    };
    for (const auto& c : kCases) {
        korvo::test::TempDir dir;
        const auto target = dir / "installations.json";
        korvo::test::writeFile(target, "old contents\n");
        std::string error;
        fault = c.fault;
        const bool written = korvo::setup::writeAtomicText(target, std::string(10000, 'n'), error);
        // Reset before any check, because reading the target back may go through the wrapped
        // functions too.
        fault = Fault::none;
        EXPECT_FALSE(written);
        EXPECT_NE(error.find(c.detail), std::string::npos) << error;
        EXPECT_EQ(korvo::test::readFile(target), "old contents\n");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++entries;
        // The folder is new for each case, so the one entry allowed is the target itself.
        EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
    }
}
