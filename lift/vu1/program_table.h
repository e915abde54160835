#pragma once
// The built-in description of the disc's VU1 micro-programs: where each program's microcode
// lies in the boot executable, which micro-memory image it runs in, and the digests that
// prove the bytes are the expected ones. The data comes from generated tables (disc/).

#include <cstdint>

namespace korvo::vu1 {

constexpr std::uint32_t kVu1ImageSize = 16384;
constexpr std::uint32_t kVu1ProgramCount = 256;

// One run of bytes that belongs at a fixed address of VU1 micro memory.
struct Vu1InputPiece {
    std::uint32_t vuAddress;
    std::uint32_t fileOffset;
    std::uint32_t length;
    const char* fileName;  // null: the boot executable; else a file beside it
};

struct Vu1InputRow {
    const char* imageKey;  // 16 lower-case hex digits; rows with one key share an image
    std::uint32_t entryPc;
    std::uint32_t endPc;   // the last pair; the range is [entryPc, endPc + 8)
    const char* functionName;
    const Vu1InputPiece* pieces;
    std::uint32_t pieceCount;
    const char* rangeSha256;  // of the range as this row's own pieces fill it, zeros elsewhere
};

struct Vu1Program {
    const char* imageKey;
    std::uint32_t entryPc;
    std::uint32_t endPc;
    const char* functionName;
};

// The built-in tables; row i of both describes the same program, in output order.
extern const Vu1InputRow kVu1InputRows[kVu1ProgramCount];
extern const Vu1Program kVu1Programs[kVu1ProgramCount];
// The SHA-256 of the supported disc's boot executable, 64 lower-case hex digits.
extern const char kVu1BootExecutableSha256[65];

}  // namespace korvo::vu1
