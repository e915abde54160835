#pragma once
// The engine's keys hash streams of length-prefixed fields. The tests build those streams by
// hand and hash them with the sha256sum program, so no expected digest comes from the code
// under test.

#include "tests/support/temp_dir.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace korvo::test {

inline std::string field(const std::string& bytes) {
    std::string out;
    std::uint64_t size = bytes.size();
    for (int i = 0; i < 8; ++i, size >>= 8) out.push_back(static_cast<char>(size & 0xff));
    return out + bytes;
}

inline std::string sha256sum(const std::string& bytes) {
    TempDir dir;
    writeFile(dir / "stream", bytes);
    const std::string command = "sha256sum '" + (dir / "stream").string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run sha256sum");
    char digest[65] = {};
    const std::size_t got = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    if (got != 64) throw std::runtime_error("sha256sum gave no digest");
    return std::string(digest, 64);
}

}  // namespace korvo::test
