#pragma once
// SHA-256 through libavutil, as 64 lower-case hexadecimal characters.

#include <cstddef>
#include <string>

struct AVSHA;

namespace korvo::setup {

class Sha256 {
public:
    Sha256();  // ok() is false when the context could not be made or initialised
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool ok() const { return context_ != nullptr; }
    // Feeds the bytes in pieces of at most 1 GiB, the most one libavutil call takes.
    void update(const void* data, std::size_t size);
    std::string finishHex();

private:
    AVSHA* context_ = nullptr;
};

std::string hexText(const unsigned char* bytes, std::size_t size);

}  // namespace korvo::setup
