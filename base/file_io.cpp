#include "base/file_io.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <unistd.h>

namespace korvo::base {

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool readWholeFile(const std::filesystem::path& file, std::string& text, std::uintmax_t limit) {
    text.clear();
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    char piece[65536];
    for (;;) {
        // One byte past the limit is asked for, so a file that grew past it is told apart
        // from one that ends exactly there.
        const std::uintmax_t room = limit - std::min<std::uintmax_t>(limit, text.size());
        const std::size_t want = room >= sizeof piece ? sizeof piece : static_cast<std::size_t>(room) + 1;
        in.read(piece, static_cast<std::streamsize>(want));
        const std::streamsize got = in.gcount();
        text.append(piece, static_cast<std::size_t>(got));
        if (text.size() > limit) return false;
        if (got < static_cast<std::streamsize>(want)) break;
    }
    return !in.bad();
}

bool writeFileIfChanged(const std::filesystem::path& file, const std::string& text) {
    std::string old;
    if (readWholeFile(file, old, text.size()) && old == text) return true;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return !out.fail();
}

}  // namespace korvo::base
