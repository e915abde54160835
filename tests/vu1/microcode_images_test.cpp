// Loading the boot executable and assembling micro-memory images, with small tables.

#include "lift/vu1/lift_common.h"
#include "lift/vu1/microcode_images.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo::vu1 {
namespace {

TEST(Sha256Hex, PublishedVectors) {
    EXPECT_EQ(sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A null pointer with length 0 is valid input; the test of an empty executable below relies on
    // this digest.
    EXPECT_EQ(sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FormatString, ShortAndLongResults) {
    EXPECT_EQ(formatString("%04x|%s", 0x3fu, "pc"), "003f|pc");
    // With its terminator, 511 characters fill 512 bytes exactly, 512 is the first length to need
    // more, and 1500 is well past it.
    for (std::size_t length : {511u, 512u, 1500u}) {
        const std::string text(length, 'v');
        EXPECT_EQ(formatString("%s", text.c_str()), text);
    }
    EXPECT_EQ(formatString("%ls", L"\xdfff"), "");  // the formatter fails: no half result
}

TEST(LaneMasks, VuAndRuntimeOrders) {
    // The two orders mirror each other: the VU mask has x in bit 3, the runtime has it in bit 0.
    // So 14, binary 1110, becomes 0111, which is 7.
    EXPECT_EQ(vuToRuntimeLanes(14), 7u);  // xyz
    EXPECT_EQ(vuToRuntimeLanes(8), 1u);   // x
    EXPECT_EQ(vuToRuntimeLanes(1), 8u);   // w
    EXPECT_EQ(vuToRuntimeLanes(15), 15u);
    // Four lanes per VF register put lane 3 of VF31 at 31 * 4 + 3 = 127. The VI entries follow
    // from 128, and the last accumulator lane closes the table.
    EXPECT_EQ(readyIndexVf(31, 3), 127u);
    EXPECT_EQ(readyIndexVi(15), 143u);
    EXPECT_EQ(readyIndexAcc(3), kReadyTableSize - 1);
}

// A small executable and the tables that describe it.
struct ImagesFixture : ::testing::Test {
    // Must stay ahead of exePath, whose initialiser uses it; members are initialised in
    // declaration order.
    test::TempDir dir;
    std::filesystem::path exePath = dir / "KRVO_104.58";
    std::vector<std::uint8_t> exe;
    // Rows point into these; reserved so that they never move.
    std::vector<std::vector<Vu1InputPiece>> pieces;  // one array per row
    std::vector<std::string> digests;
    std::vector<Vu1InputRow> rows;

    void SetUp() override {
        exe.resize(4096);
        // Because 7 is odd, the pattern repeats only after 256 bytes, so pieces taken from nearby
        // offsets differ and a misplaced copy shows up.
        for (std::size_t i = 0; i < exe.size(); ++i) exe[i] = static_cast<std::uint8_t>(i * 7 + 3);
        writeExe();
        // This caps a test at sixteen rows.
        pieces.reserve(16);
        digests.reserve(16);
    }
    void writeExe() { test::writeFile(exePath, std::string(exe.begin(), exe.end())); }
    // Digests the bytes in memory, not the file. After changing exe, call writeExe, or the load
    // fails on the executable's digest before it gets to the rows.
    std::string exeDigest() const { return sha256Hex(exe.data(), exe.size()); }

    // A row whose digest covers its own pieces only, zeros elsewhere.
    void addRow(const char* key, std::uint32_t entry, std::uint32_t end, const char* name,
                std::vector<Vu1InputPiece> rowPieces) {
        // The loop below clips each piece to the image and the executable, so a row may describe a
        // bad piece without overrunning here. It ignores the piece's file name and takes the bytes
        // from exe.
        std::vector<std::uint8_t> own(kVu1ImageSize, 0);
        for (const Vu1InputPiece& p : rowPieces)
            for (std::uint32_t b = 0; b < p.length && p.vuAddress + b < own.size() && p.fileOffset + b < exe.size(); ++b)
                own[p.vuAddress + b] = exe[p.fileOffset + b];
        // The end address is that of the last pair, hence the extra 8 bytes: 0x10 to 0x48 digests
        // 0x40 bytes. A range that does not fit gets an empty digest.
        digests.push_back(end + 8 <= own.size() && entry <= end ? sha256Hex(own.data() + entry, end - entry + 8) : "");
        pieces.push_back(std::move(rowPieces));
        rows.push_back({key, entry, end, name, pieces.back().data(), static_cast<std::uint32_t>(pieces.back().size()),
                        digests.back().c_str()});
    }

    // Returns the message of a failed load, or an empty string on success. The digest is taken
    // afresh on each call, so tests can alter rows or pieces and call again.
    std::string loadError() {
        try {
            loadVu1Images(exePath, rows, exeDigest());
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(ImagesFixture, SiblingRowsShareOneImageAndAgreeOnOverlaps) {
    addRow("00000000000000aa", 0x10, 0x48, "lift_s000_0010", {{0x10, 0, 32, nullptr}, {0x40, 100, 16, nullptr}});
    // Overlaps the first row at 0x20..0x2f with the same bytes, taken from another offset's copy.
    for (int b = 0; b < 16; ++b) exe[2000 + b] = exe[16 + b];
    writeExe();
    // The first row places file offset 0 at 0x10, so address 0x20 holds offset 16, the very bytes
    // just copied to 2000. Together the rows cover 0x10 to 0x4f without a gap.
    addRow("00000000000000aa", 0x20, 0x38, "lift_s000_0020", {{0x20, 2000, 16, nullptr}, {0x30, 300, 16, nullptr}});
    addRow("00000000000000bb", 0x0, 0x18, "lift_s001_0000", {{0x0, 64, 32, nullptr}});
    const Vu1ImageSet set = loadVu1Images(exePath, rows, exeDigest());
    ASSERT_EQ(set.images.size(), 2u);
    const std::vector<std::uint8_t>& image = set.images.at("00000000000000aa");
    const std::vector<std::uint8_t>& written = set.written.at("00000000000000aa");
    ASSERT_EQ(image.size(), kVu1ImageSize);
    EXPECT_EQ(image[0x10], exe[0]);
    EXPECT_EQ(image[0x30], exe[300]);
    EXPECT_EQ(image[0x4f], exe[115]);
    // The written map tells a byte that was loaded as zero from one that no piece covers; the
    // image holds 0 for both.
    EXPECT_EQ(written[0x0f], 0);
    EXPECT_EQ(written[0x10], 1);
    EXPECT_EQ(written[0x4f], 1);
    EXPECT_EQ(written[0x50], 0);
    EXPECT_EQ(image[0x50], 0);
}

TEST_F(ImagesFixture, GapsCountAsZerosInTheRangeDigestEvenWhenASiblingFillsThem) {
    // This row leaves 0x10 to 0x1f open, and the next row fills exactly that gap in the shared
    // image.
    addRow("00000000000000aa", 0x0, 0x28, "lift_s000_0000", {{0x0, 0, 16, nullptr}, {0x20, 32, 16, nullptr}});
    addRow("00000000000000aa", 0x10, 0x18, "lift_s000_0010", {{0x10, 16, 16, nullptr}});
    EXPECT_EQ(loadError(), "");
    // The same range digested over the filled image is the wrong digest.
    std::vector<std::uint8_t> filled(exe.begin(), exe.begin() + 0x30);
    // Each piece sits at an address equal to its file offset, so the first 0x30 file bytes are the
    // merged image. The row's pointer is set again because assigning the string may move its
    // buffer.
    digests[0] = sha256Hex(filled.data(), filled.size());
    rows[0].rangeSha256 = digests[0].c_str();
    EXPECT_EQ(loadError(), "VU instruction range mismatch: lift_s000_0000");
}

TEST_F(ImagesFixture, FailuresNameTheFileOrTheRow) {
    addRow("00000000000000aa", 0x0, 0x8, "lift_s000_0000", {{0x0, 0, 16, nullptr}});
    addRow("00000000000000aa", 0x8, 0x10, "lift_s000_0008", {{0x8, 64, 16, nullptr}});  // disagrees at 0x8..0xf
    EXPECT_EQ(loadError(), "Overlapping VU inputs disagree: lift_s000_0008");

    // Only the row is dropped; its digest and pieces stay behind unused.
    rows.pop_back();
    EXPECT_EQ(loadError(), "");
    // Taken before the flip, so the later loads compare a changed file with the old digest.
    const std::string good = exeDigest();
    exe[1234] ^= 0x01;  // one flipped byte
    writeExe();
    try {
        loadVu1Images(exePath, rows, good);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported PAL executable SHA256: " + exeDigest());
    }

    // An empty file can be read and fails on its digest, whereas the missing file further down
    // fails on reading.
    test::writeFile(exePath, "");
    try {
        loadVu1Images(exePath, rows, good);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported PAL executable SHA256: " + sha256Hex(nullptr, 0));
    }

    std::filesystem::remove(exePath);
    try {
        loadVu1Images(exePath, rows, good);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + exePath.string());
    }
}

TEST_F(ImagesFixture, PiecesMayEndExactlyAtTheEndOfMicroMemoryOrOfTheirSource) {
    // Both ends are met exactly: 0x3ff0 + 16 is 0x4000 and 4080 + 16 is 4096.
    addRow("00000000000000aa", 0x3ff0, 0x3ff8, "lift_s000_3ff0", {{0x3ff0, 4080, 16, nullptr}});
    EXPECT_EQ(loadError(), "");
    // The row points into this array, so the edit reaches it directly. Its digest is now stale,
    // yet the bounds message is expected, so bounds must be checked before the range digest.
    pieces[0][0].length = 17;  // one byte past both ends
    EXPECT_EQ(loadError(), "Out-of-bounds VU input: lift_s000_3ff0");
    pieces[0][0] = {0x100, 4080, 17, nullptr};  // past the source alone
    EXPECT_EQ(loadError(), "Out-of-bounds VU input: lift_s000_3ff0");
    pieces[0][0] = {0x3ff0, 0, 17, nullptr};  // past micro memory alone
    EXPECT_EQ(loadError(), "Out-of-bounds VU input: lift_s000_3ff0");
    // In 32 bits 0xfffffff8 + 16 is 8, which a narrow end check would accept.
    pieces[0][0] = {0x3ff0, 0xfffffff8u, 16, nullptr};  // an offset that wraps in 32 bits
    EXPECT_EQ(loadError(), "Out-of-bounds VU input: lift_s000_3ff0");
}

TEST_F(ImagesFixture, ARangeOutsideMicroMemoryIsRefusedBeforeItIsRead) {
    // Equal start and end still mean one pair, the last 8 bytes of micro memory.
    addRow("00000000000000aa", 0x3ff8, 0x3ff8, "lift_s000_3ff8", {{0x3ff8, 0, 8, nullptr}});
    EXPECT_EQ(loadError(), "");
    rows[0].endPc = 0x4000;
    EXPECT_EQ(loadError(), "Invalid VU instruction range: lift_s000_3ff8");
    rows[0].endPc = 0x3ff0;  // ends before it starts
    EXPECT_EQ(loadError(), "Invalid VU instruction range: lift_s000_3ff8");
    // The sum would wrap to 4 and look in range, and the end is not below the start either.
    rows[0].endPc = 0xfffffffcu;  // endPc + 8 wraps in 32 bits
    EXPECT_EQ(loadError(), "Invalid VU instruction range: lift_s000_3ff8");
}

TEST_F(ImagesFixture, PiecesFromOtherFilesAreListedAndNeverAccepted) {
    addRow("00000000000000aa", 0x0, 0x8, "lift_s000_0000", {{0x0, 0, 16, "B.BIN"}, {0x10, 0, 16, "A.BIN"}});
    addRow("00000000000000aa", 0x20, 0x28, "lift_s000_0020", {{0x20, 0, 16, "B.BIN"}});
    // The executable comes first, then the other files sorted and without repeats, although B.BIN
    // is used first and by two rows.
    EXPECT_EQ(listVu1InputFiles(exePath, rows),
              (std::vector<std::filesystem::path>{exePath, dir / "A.BIN", dir / "B.BIN"}));
    // B.BIN does not exist yet, so reading fails; once it exists, its digest is refused instead.
    EXPECT_EQ(loadError(), "cannot read " + (dir / "B.BIN").string());
    test::writeFile(dir / "B.BIN", std::string(64, 'b'));
    EXPECT_EQ(loadError(), "Unsupported disc file SHA256: B.BIN");
}

TEST_F(ImagesFixture, CheckVu1InputsReportsInsteadOfThrowing) {
    addRow("00000000000000aa", 0x0, 0x8, "lift_s000_0000", {{0x0, 0, 16, nullptr}});
    std::map<std::string, std::vector<std::uint8_t>> images{{"old", {1, 2, 3}}};
    std::vector<std::string> errors;
    EXPECT_FALSE(checkVu1Inputs(exePath, rows, std::string(64, '0'), images, errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Unsupported PAL executable SHA256: " + exeDigest());
    // A failed check leaves the caller's images as they were. The successful one below replaces
    // them, dropping the old key, and does not clear earlier errors.
    EXPECT_EQ(images, (std::map<std::string, std::vector<std::uint8_t>>{{"old", {1, 2, 3}}}));
    EXPECT_TRUE(checkVu1Inputs(exePath, rows, exeDigest(), images, errors));
    EXPECT_EQ(errors.size(), 1u);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images.begin()->first, "00000000000000aa");
}

TEST(ReadFileBytes, AFolderIsNotAnEmptyFile) {
    test::TempDir dir;
    try {
        // On some systems a folder opens as a stream and only the read fails, so it could pass for
        // an empty file.
        readFileBytes(dir.path);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + dir.path.string());
    }
    test::writeFile(dir / "f", std::string(200000, 'q'));
    EXPECT_EQ(readFileBytes(dir / "f"), std::vector<std::uint8_t>(200000, 'q'));
}

}  // namespace
}  // namespace korvo::vu1
