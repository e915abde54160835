// Opens a fuzzed disc image, lists it, and reads every entry. The input is the image from
// sector 16 on: the 16 sectors before the volume descriptor are never read, so they are
// left zero here rather than spent on by the fuzzer.

#include "setup/iso_image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr off_t kSystemArea = 16 * 2048;
// A crafted folder can list thousands of files that each span the whole input, so reading
// every one costs files x input size. Listing stays linear in the input; past this much
// data the remaining entries are only looked up, so that a slow input means a slow reader.
constexpr std::uint64_t kMostBytesRead = std::uint64_t{16} << 20;

// One file in memory, rewritten for each input; the reader opens it by its /proc name.
struct ImageFile {
    int fd = ::memfd_create("korvo-fuzz-iso", MFD_CLOEXEC);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ImageFile image;
    if (image.fd < 0 || ::ftruncate(image.fd, 0) != 0 || ::ftruncate(image.fd, kSystemArea) != 0) __builtin_trap();
    for (std::size_t done = 0; done < size;) {
        const ssize_t written = ::pwrite(image.fd, data + done, size - done, kSystemArea + static_cast<off_t>(done));
        if (written <= 0) __builtin_trap();
        done += static_cast<std::size_t>(written);
    }

    korvo::setup::IsoImage iso;
    std::string error;
    if (!iso.open(image.path, error)) return 0;
    std::uint64_t read = 0, sum = 0;
    for (const korvo::setup::IsoEntry& entry : iso.entries) {
        if (iso.find(entry.path) == nullptr) __builtin_trap();
        if (read >= kMostBytesRead) continue;
        iso.readFile(entry, [&](const unsigned char* piece, std::size_t length) {
            if (length == 0 || length > (std::size_t{1} << 20)) __builtin_trap();
            read += length;
            sum += piece[length - 1];  // touch the bytes handed over
            return true;
        }, error);
    }
    return sum == UINT64_MAX;
}
