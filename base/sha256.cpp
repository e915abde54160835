/*
 * Hashes memory or files through one libavutil context: the constructor makes it, update feeds it
 * piece by piece, and finishHex ends it. update and finishHex use the context unchecked, so both
 * free functions test ok() first.
 */
#include "base/sha256.h"

#include "base/hex_text.h"
#include "base/path_text.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

namespace korvo::base {

Sha256::Sha256() {
    context_ = av_sha_alloc();
    // A failed init frees the context too, so null is the one sign of failure that ok() needs.
    if (context_ && av_sha_init(context_, 256) < 0) {
        av_free(context_);
        context_ = nullptr;
    }
}

Sha256::~Sha256() { av_free(context_); }

void Sha256::update(const void* data, std::size_t size) {
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // 2.5 GiB goes in as 1, 1 and 0.5 GiB; size 0 makes no call.
        const std::size_t piece = std::min(size, kPiece);
        av_sha_update(context_, bytes, piece);
        bytes += piece;
        size -= piece;
    }
}

std::string Sha256::finishHex() {
    unsigned char digest[32];
    av_sha_final(context_, digest);
    return hexText(digest, sizeof digest);
}

std::string sha256Hex(const void* data, std::size_t size) {
    Sha256 digest;
    if (!digest.ok()) throw std::bad_alloc();
    digest.update(data, size);
    return digest.finishHex();
}

std::string sha256File(const std::filesystem::path& file, std::string& error) {
    Sha256 digest;
    if (!digest.ok()) {
        error = "SHA-256 initialization failed";
        return {};
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + pathText(file);
        return {};
    }
    std::vector<unsigned char> buffer(std::size_t{1} << 20);
    ssize_t got;
    // Leaves got at 0 after the end of the file and at -1 after a failed read, which the check
    // below the close tells apart; an interrupted read is retried.
    while ((got = ::read(fd, buffer.data(), buffer.size())) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        digest.update(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (got != 0) {
        error = "reading " + pathText(file) + " failed";
        return {};
    }
    return digest.finishHex();
}

}  // namespace korvo::base
