/*
 * Hashes data through one libavutil context per object: check ok(), call update as often as
 * needed, then finishHex once, since nothing here initialises the context again.
 */
#include "setup/sha256.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <algorithm>
#include <cstdint>

namespace korvo::setup {

Sha256::Sha256() {
    context_ = av_sha_alloc();
    if (context_ && av_sha_init(context_, 256) < 0) {
        // Clearing the freed pointer makes ok() report this failure too and keeps the destructor
        // from freeing it twice.
        av_free(context_);
        context_ = nullptr;
    }
}

Sha256::~Sha256() { av_free(context_); }

void Sha256::update(const void* data, std::size_t size) {
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    auto* bytes = static_cast<const std::uint8_t*>(data);
    // A size of 0 skips the loop, so data is not read.
    while (size > 0) {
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

std::string hexText(const unsigned char* bytes, std::size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High four bits first, so 0x3f becomes "3f".
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 15]);
    }
    return text;
}

}  // namespace korvo::setup
