#pragma once
// SHA-256 through libavutil, as 64 lower-case hexadecimal characters.

#include <cstddef>
#include <filesystem>
#include <string>

struct AVSHA;

namespace korvo::base {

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

// The digest of bytes in memory; throws std::bad_alloc when no context can be made.
std::string sha256Hex(const void* data, std::size_t size);

// The digest of a whole file read in 1 MiB pieces; empty with `error` set when the context,
// the open or a read fails.
std::string sha256File(const std::filesystem::path& file, std::string& error);

}  // namespace korvo::base
