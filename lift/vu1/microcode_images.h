#pragma once
// Reading the boot executable, checking it, and assembling the 16 KiB VU1 micro-memory
// images of all programs from their pieces.

#include "base/sha256.h"
#include "lift/vu1/program_table.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::vu1 {

struct Vu1ImageSet {
    // image key -> kVu1ImageSize bytes; bytes no piece supplies are 0
    std::map<std::string, std::vector<std::uint8_t>> images;
    // image key -> kVu1ImageSize bytes, 1 where a piece supplied the image byte
    std::map<std::string, std::vector<std::uint8_t>> written;
};

// With the built-in tables. Throws std::runtime_error with the failure text.
Vu1ImageSet loadVu1Images(const std::filesystem::path& bootExecutable);
// With a given table and expected executable digest.
Vu1ImageSet loadVu1Images(const std::filesystem::path& bootExecutable, std::span<const Vu1InputRow> rows,
                          std::string_view expectedSha256);

// The files the images are made from: bootExecutable, then every file a piece names, beside
// it, in ascending name order. Opens nothing.
std::vector<std::filesystem::path> listVu1InputFiles(const std::filesystem::path& bootExecutable);
std::vector<std::filesystem::path> listVu1InputFiles(const std::filesystem::path& bootExecutable,
                                                     std::span<const Vu1InputRow> rows);

// loadVu1Images without throwing: on success replaces images' contents; on a standard
// exception appends its text to errors and leaves images alone.
bool checkVu1Inputs(const std::filesystem::path& bootExecutable, std::map<std::string, std::vector<std::uint8_t>>& images,
                    std::vector<std::string>& errors);
bool checkVu1Inputs(const std::filesystem::path& bootExecutable, std::span<const Vu1InputRow> rows,
                    std::string_view expectedSha256, std::map<std::string, std::vector<std::uint8_t>>& images,
                    std::vector<std::string>& errors);

// The whole file. Throws std::runtime_error "cannot read " + path.
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);

// SHA-256 as 64 lower-case hex digits.
using base::sha256Hex;

}  // namespace korvo::vu1
