/*
 * Turns rows of pieces into zero-filled micro-memory images, one for each image key. The
 * executable is read whole and its digest checked first; then each row has its range checked, its
 * pieces copied and its instruction range hashed. Rows with the same key write into the same
 * image, and a parallel map of written flags lets overlapping pieces be compared. Failures are
 * thrown, so a set is returned only when every row has passed; the checking variant turns the
 * exception into an error text.
 */
#include "lift/vu1/microcode_images.h"

#include "base/file_io.h"
#include "lift/vu1/lift_common.h"

#include <algorithm>
#include <exception>
#include <set>

namespace korvo::vu1 {

namespace {

// A table whose range leaves micro memory would make the range digest read past the row
// buffer; the table is generated, but a bad one must fail, not read out of bounds.
void checkRowRange(const Vu1InputRow& row) {
    // endPc is the address of the last pair, not the end of the range, hence the 8 added for that
    // pair's own bytes. With 16384 bytes the highest endPc accepted is 16376. Widening to 64 bits
    // keeps an endPc near the 32-bit limit from wrapping to a small sum.
    if (row.entryPc > row.endPc || std::uint64_t{row.endPc} + 8 > kVu1ImageSize)
        throwRuntimeError(formatString("Invalid VU instruction range: %s", row.functionName));
}

// Copies each byte to two places: image, which rows of one key share, and rowBuffer, which belongs
// to this row and is what its digest is taken from.
void placePieces(const Vu1InputRow& row, const std::vector<std::uint8_t>& exe, std::vector<std::uint8_t>& image,
                 std::vector<std::uint8_t>& written, std::vector<std::uint8_t>& rowBuffer,
                 const std::filesystem::path& folder) {
    for (std::uint32_t p = 0; p < row.pieceCount; ++p) {
        const Vu1InputPiece& piece = row.pieces[p];
        if (piece.fileName) {
            // No other disc file has an accepted digest: reading it can only fail.
            readFileBytes(folder / piece.fileName);
            // Reached only once the file has been read; an unreadable one has already thrown its
            // own "cannot read" text.
            throwRuntimeError(formatString("Unsupported disc file SHA256: %s", piece.fileName));
        }
        // Must come before the copy loop, which indexes without checks. The sums are made in 64
        // bits because in 32 bits 0xfffffff0 + 0x20 would wrap to 0x10 and pass.
        if (std::uint64_t{piece.fileOffset} + piece.length > exe.size() ||
            std::uint64_t{piece.vuAddress} + piece.length > kVu1ImageSize)
            throwRuntimeError(formatString("Out-of-bounds VU input: %s", row.functionName));
        for (std::uint32_t b = 0; b < piece.length; ++b) {
            const std::uint8_t c = exe[piece.fileOffset + b];
            const std::uint32_t a = piece.vuAddress + b;
            // Pieces may overlap as long as they agree on the byte. The flag is needed because a 0
            // in image can be either a supplied byte or untouched filling.
            if (written[a] != 0 && image[a] != c)
                throwRuntimeError(formatString("Overlapping VU inputs disagree: %s", row.functionName));
            image[a] = c;
            written[a] = 1;
            rowBuffer[a] = c;
        }
    }
}

}  // namespace

Vu1ImageSet loadVu1Images(const std::filesystem::path& bootExecutable) {
    return loadVu1Images(bootExecutable, kVu1InputRows, kVu1BootExecutableSha256);
}

Vu1ImageSet loadVu1Images(const std::filesystem::path& bootExecutable, std::span<const Vu1InputRow> rows,
                          std::string_view expectedSha256) {
    const std::vector<std::uint8_t> exe = readFileBytes(bootExecutable);
    const std::string digest = sha256Hex(exe.data(), exe.size());
    // The row offsets are applied to exe only after this match, so they are never used on a
    // different executable.
    if (digest != expectedSha256) throwRuntimeError(formatString("Unsupported PAL executable SHA256: %s", digest.c_str()));

    Vu1ImageSet set;
    for (const Vu1InputRow& row : rows) {
        checkRowRange(row);
        // The first row of a key creates the zeroed image; later rows get the existing one back
        // with its bytes kept, so the order of rows does not matter for bytes that agree.
        std::vector<std::uint8_t>& image =
            set.images.try_emplace(row.imageKey, kVu1ImageSize, std::uint8_t{0}).first->second;
        std::vector<std::uint8_t>& written =
            set.written.try_emplace(row.imageKey, kVu1ImageSize, std::uint8_t{0}).first->second;
        // The range digest sees only this row's own pieces, zeros in its gaps.
        std::vector<std::uint8_t> rowBuffer(kVu1ImageSize, 0);
        placePieces(row, exe, image, written, rowBuffer, bootExecutable.parent_path());
        // The length counts the last pair too: entryPc 0x10 and endPc 0x20 give 0x20 - 0x10 + 8 =
        // 24 bytes, three pairs. checkRowRange has already ensured that the subtraction cannot go
        // below zero.
        if (sha256Hex(rowBuffer.data() + row.entryPc, row.endPc - row.entryPc + 8) != row.rangeSha256)
            throwRuntimeError(formatString("VU instruction range mismatch: %s", row.functionName));
    }
    return set;
}

std::vector<std::filesystem::path> listVu1InputFiles(const std::filesystem::path& bootExecutable) {
    return listVu1InputFiles(bootExecutable, kVu1InputRows);
}

std::vector<std::filesystem::path> listVu1InputFiles(const std::filesystem::path& bootExecutable,
                                                     std::span<const Vu1InputRow> rows) {
    // The set drops repeats, so a file named by several pieces is listed once, and it supplies the
    // ascending order.
    std::set<std::string> names;
    for (const Vu1InputRow& row : rows)
        for (std::uint32_t p = 0; p < row.pieceCount; ++p)
            if (row.pieces[p].fileName) names.insert(row.pieces[p].fileName);
    std::vector<std::filesystem::path> files{bootExecutable};
    for (const std::string& name : names) files.push_back(bootExecutable.parent_path() / name);
    return files;
}

bool checkVu1Inputs(const std::filesystem::path& bootExecutable, std::map<std::string, std::vector<std::uint8_t>>& images,
                    std::vector<std::string>& errors) {
    return checkVu1Inputs(bootExecutable, kVu1InputRows, kVu1BootExecutableSha256, images, errors);
}

bool checkVu1Inputs(const std::filesystem::path& bootExecutable, std::span<const Vu1InputRow> rows,
                    std::string_view expectedSha256, std::map<std::string, std::vector<std::uint8_t>>& images,
                    std::vector<std::string>& errors) {
    try {
        // Loading into a local set first is what keeps the caller's images intact when a later row
        // throws. The written flags are dropped with the set.
        Vu1ImageSet set = loadVu1Images(bootExecutable, rows, expectedSha256);
        images = std::move(set.images);
        return true;
    } catch (const std::exception& e) {
        errors.push_back(e.what());
        return false;
    }
}

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    // A stream that opens but cannot be read (a folder, an I/O error) must not pass for a
    // short file.
    std::string text;
    if (!base::readWholeFile(path, text)) throwRuntimeError(formatString("cannot read %s", path.c_str()));
    // Each char is converted to its unsigned value, so a byte 0xff held as -1 becomes 255.
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace korvo::vu1
