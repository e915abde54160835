// kVu1InputRows, kVu1Programs and the boot executable's digest, from the generated table.
// The table file is a list of macro rows, read here three times: once for each row's piece
// array, once for the input rows and once for the program rows, so the two tables cannot
// disagree.
#include "lift/vu1/program_table.h"

#include <iterator>

namespace korvo::vu1 {

namespace {
#define KORVO_VU1_BOOT_EXECUTABLE(digest)
#define KORVO_VU1_PIECES(name, ...) const Vu1InputPiece kPieces_##name[] = {__VA_ARGS__};
#define KORVO_VU1_ROW(key, entryPc, endPc, name, rangeSha256)
#include "vu1_tables.inc"
#undef KORVO_VU1_BOOT_EXECUTABLE
#undef KORVO_VU1_PIECES
#undef KORVO_VU1_ROW
}  // namespace

#define KORVO_VU1_BOOT_EXECUTABLE(digest)
#define KORVO_VU1_PIECES(name, ...)

#define KORVO_VU1_ROW(key, entryPc, endPc, name, rangeSha256) \
    {key, entryPc, endPc, #name, kPieces_##name, static_cast<std::uint32_t>(std::size(kPieces_##name)), rangeSha256},
const Vu1InputRow kVu1InputRows[] = {
#include "vu1_tables.inc"
};
#undef KORVO_VU1_ROW

#define KORVO_VU1_ROW(key, entryPc, endPc, name, rangeSha256) {key, entryPc, endPc, #name},
const Vu1Program kVu1Programs[] = {
#include "vu1_tables.inc"
};
#undef KORVO_VU1_ROW
#undef KORVO_VU1_BOOT_EXECUTABLE

#define KORVO_VU1_ROW(key, entryPc, endPc, name, rangeSha256)
#define KORVO_VU1_BOOT_EXECUTABLE(digest) digest
const char kVu1BootExecutableSha256[65] =
#include "vu1_tables.inc"
    ;
#undef KORVO_VU1_ROW
#undef KORVO_VU1_BOOT_EXECUTABLE
#undef KORVO_VU1_PIECES

static_assert(std::size(kVu1InputRows) == kVu1ProgramCount);

}  // namespace korvo::vu1
