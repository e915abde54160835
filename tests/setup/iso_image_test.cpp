/*
 * Checks the ISO 9660 reader against what xorriso reports for the same image, and against images
 * built in memory whose bytes are known and can be spoiled on purpose. An image is written to a
 * temporary folder, opened with IsoImage::open, looked up through entries and find, and read
 * through the callback of readFile. Both open and readFile return false on failure and leave the
 * reason in the error string, which tells one refusal from another and is therefore compared word
 * for word. The comparisons with xorriso are skipped where it is not installed.
 */
#include "setup/iso_image.h"

#include "demo/seeded_bytes.h"
#include "tests/setup/disc_images.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace korvo::test;
using korvo::setup::IsoEntry;
using korvo::setup::IsoImage;

namespace {

// The shell's command -v succeeds only when it can find xorriso, so the exit status is the whole
// answer and the output is thrown away.
bool haveXorriso() {
    int status = 0;
    commandOutput("command -v xorriso >/dev/null 2>&1", status);
    return status == 0;
}

// Paths and sizes of the files as xorriso reads the plain ISO 9660 tree.
std::map<std::string, std::uint64_t> xorrisoListing(const fs::path& image) {
    int status = 0;
    const std::string out = commandOutput(
        "xorriso -read_fs ecma119 -indev '" + image.string() + "' -find / -type f -exec lsdl 2>/dev/null", status);
    // A failure is recorded without leaving the function, so the caller still gets a map of
    // whatever lines came out.
    EXPECT_EQ(status, 0);
    std::map<std::string, std::uint64_t> files;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The path stands in quotes at the end of a line, such as '/USR/A.B'. Its closing quote is
        // searched from the back, so a quote inside a name does not cut it short. A line with no
        // quoted absolute path, or with a single quote, is skipped.
        const auto open = line.find("'/"), close = line.rfind('\'');
        if (open == std::string::npos || close <= open) continue;
        std::istringstream fields(line);
        std::string perms, links, uid, gid;
        std::uint64_t size = 0;
        fields >> perms >> links >> uid >> gid >> size;
        // In '/USR/A.B' the quotes are 9 characters apart, so the 7 characters after the slash
        // give USR/A.B, the form that IsoEntry::path has. The size is the fifth field of the line.
        files[line.substr(open + 2, close - open - 2)] = size;
    }
    return files;
}

// A map keeps one size for each path and its own order, so equal listings prove nothing about
// duplicates or about the order of entries. Tests that care about those look at entries directly.
std::map<std::string, std::uint64_t> ourListing(const IsoImage& iso) {
    std::map<std::string, std::uint64_t> files;
    for (const IsoEntry& entry : iso.entries) files[entry.path] = entry.size;
    return files;
}

// The callback returns true to ask for the next piece. On failure the bytes gathered so far are
// dropped and a marker is returned, so a file that broke off halfway cannot pass for a shorter
// one; error then holds the reason.
std::string readWhole(IsoImage& iso, const IsoEntry& entry, std::string& error) {
    std::string bytes;
    if (!iso.readFile(entry, [&](const unsigned char* data, std::size_t size) {
            bytes.append(reinterpret_cast<const char*>(data), size);
            return true;
        }, error))
        return "<failed>";
    return bytes;
}

std::string seeded(std::size_t size, unsigned seed) {
    std::string bytes;
    korvo::demo::SeededBytes(seed).fill(bytes, size);
    return bytes;
}

// Each call with the same folder gives the same path, so a later image takes the place of the
// earlier one. Tests that loop over several images rely on that and must open each before writing
// the next.
fs::path writeImage(const TempDir& dir, const std::string& bytes) {
    const auto image = dir / "test.iso";
    writeFile(image, bytes);
    return image;
}

// The processor time a process has used.
std::chrono::microseconds processorTime(const rusage& usage) {
    const auto of = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    // System time is included because reading an image is partly the kernel's work. Both figures
    // count from the start of the process, so only the difference of two readings means anything.
    return of(usage.ru_utime) + of(usage.ru_stime);
}

}  // namespace

TEST(IsoImage, DemoImageListsWhatXorrisoLists) {
    if (!haveXorriso()) GTEST_SKIP() << "xorriso is not installed";
    TempDir dir;
    const auto image = makeDemoImage(dir.path);
    IsoImage iso;
    std::string error;
    ASSERT_TRUE(iso.open(image, error)) << error;
    // The count catches what the map comparison can hide: a path listed twice with the same size
    // would still give equal maps.
    EXPECT_EQ(iso.entries.size(), 50u);
    EXPECT_EQ(ourListing(iso), xorrisoListing(image));
    EXPECT_TRUE(std::is_sorted(iso.entries.begin(), iso.entries.end(),
                               [](const IsoEntry& a, const IsoEntry& b) { return a.path < b.path; }));
}

// Images with Joliet and Rock Ridge trees beside the plain one, from both of xorriso's ways of
// naming files: our reader lists and reads the plain tree exactly as xorriso does.
TEST(IsoImage, JolietAndRockRidgeImagesReadByTheirIsoNames) {
    if (!haveXorriso()) GTEST_SKIP() << "xorriso is not installed";
    TempDir dir;
    // The sources cover lower case names, a name without an extension, a name longer than the
    // plain 8.3 form, an empty file and one of 70000 bytes, which takes 35 sectors of 2048.
    writeFile(dir / "src/system.cnf", "BOOT2 = cdrom0:\\KRVO_104.58;1\r\n");
    writeFile(dir / "src/Readme", "no extension\n");
    writeFile(dir / "src/usr/a.b", seeded(3000, 1));
    writeFile(dir / "src/usr/Sub/long_file_name.data", seeded(70000, 2));
    writeFile(dir / "src/usr/empty.bin", "");
    const std::string src = (dir / "src").string();
    const struct {
        const char* name;
        std::string command;
    } kMakers[] = {
        {"mkisofs", "xorriso -as mkisofs -J -R -o '%s' '" + src + "'"},
        {"native", "xorriso -outdev '%s' -joliet on -rockridge on -map '" + src + "' /"},
    };
    for (const auto& maker : kMakers) {
        SCOPED_TRACE(maker.name);
        const auto image = dir / (std::string(maker.name) + ".iso");
        std::string command = maker.command;
        // The image path is only known inside the loop, so it replaces the two characters of the
        // placeholder here. Each maker gets its own image and its own output folder.
        command.replace(command.find("%s"), 2, image.string());
        int status = 0;
        commandOutput(command + " >/dev/null 2>&1", status);
        ASSERT_EQ(status, 0) << command;

        IsoImage iso;
        std::string error;
        ASSERT_TRUE(iso.open(image, error)) << error;
        EXPECT_EQ(ourListing(iso), xorrisoListing(image));
        // Two empty listings would also be equal. These lookups show that the files are there,
        // under upper case names without a version number.
        ASSERT_NE(iso.find("SYSTEM.CNF"), nullptr);
        ASSERT_NE(iso.find("README"), nullptr);

        const auto out = dir / (std::string(maker.name) + "-out");
        // xorriso does not copy files out of an image to the disk unless osirrox is switched on.
        // Reading the plain tree here too makes the extracted names match entry.path, so each file
        // can be found below the output folder.
        commandOutput("xorriso -read_fs ecma119 -osirrox on -indev '" + image.string() + "' -extract / '" +
                          out.string() + "' >/dev/null 2>&1",
                      status);
        ASSERT_EQ(status, 0);
        for (const IsoEntry& entry : iso.entries) EXPECT_EQ(readWhole(iso, entry, error), readFile(out / entry.path)) << entry.path;
    }
}

TEST(IsoImage, NamesAreTakenInTheirIsoForm) {
    TempDir dir;
    // Four variations of a name: lower case with a version, an empty extension that leaves a dot
    // before the version, no version at all, and a version other than 1. The order differs from
    // the sorted one expected below.
    const auto image = writeImage(dir, isoImageOf({{"system.cnf;1", "boot"},
                                                   {"README.;1", "readme"},
                                                   {"usr/NAME", "name"},
                                                   {"usr/Mixed.Txt;7", "mixed"}}));
    IsoImage iso;
    std::string error;
    ASSERT_TRUE(iso.open(image, error)) << error;
    std::vector<std::string> paths;
    for (const IsoEntry& entry : iso.entries) paths.push_back(entry.path);
    // Letters become upper case, the version goes whatever its number, and so does a dot left at
    // the end: README.;1 becomes README.
    EXPECT_EQ(paths, (std::vector<std::string>{"README", "SYSTEM.CNF", "USR/MIXED.TXT", "USR/NAME"}));
    // Only the stored names are converted. The argument of find is compared as given, so callers
    // must pass the upper case form.
    EXPECT_EQ(iso.find("system.cnf"), nullptr);
    ASSERT_NE(iso.find("SYSTEM.CNF"), nullptr);
    EXPECT_EQ(readWhole(iso, *iso.find("SYSTEM.CNF"), error), "boot");
    EXPECT_EQ(iso.find("USR"), nullptr);  // folders are not entries
}

TEST(IsoImage, FolderRecordsAcrossSectors) {
    // "." and ".." take 68 bytes; 45 records of 44 bytes fill the rest of the first sector
    // exactly, so the 46th record starts the next sector with no zero byte between.
    IsoContent files;
    // Size and seed both depend on i, so a record matched with a neighbour's data would show up as
    // wrong content.
    for (int i = 1; i <= 120; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04d.DA", i);
        files.push_back({name, seeded(static_cast<std::size_t>(i * 37), static_cast<unsigned>(i))});
    }
    const std::string bytes = isoImageOf(files);
    // These two checks pin down the layout the test depends on. Record 45 starts at 68 + 44 * 44 =
    // 2004 and ends at 2048, the very end of the sector. If the image builder laid records out
    // differently, the lookups below could pass without ever meeting this boundary.
    ASSERT_EQ(recordOffset(bytes, rootLba(bytes), "F0045.DA;1"), rootLba(bytes) * 2048u + 2004u);
    ASSERT_EQ(recordOffset(bytes, rootLba(bytes), "F0046.DA;1"), (rootLba(bytes) + 1) * 2048u);
    TempDir dir;
    IsoImage iso;
    std::string error;
    ASSERT_TRUE(iso.open(writeImage(dir, bytes), error)) << error;
    ASSERT_EQ(iso.entries.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const IsoEntry* entry = iso.find(files[i].first);
        ASSERT_NE(entry, nullptr) << files[i].first;
        EXPECT_EQ(readWhole(iso, *entry, error), files[i].second) << files[i].first;
    }
}

TEST(IsoImage, ReadFileStreamsInPiecesOfOneMebibyte) {
    TempDir dir;
    const std::string big = seeded(3000000, 9);
    IsoImage iso;
    std::string error;
    ASSERT_TRUE(iso.open(writeImage(dir, isoImageOf({{"BIG.BIN", big}, {"EMPTY.BIN", ""}})), error)) << error;

    std::vector<std::size_t> pieces;
    std::string bytes;
    ASSERT_TRUE(iso.readFile(*iso.find("BIG.BIN"), [&](const unsigned char* data, std::size_t size) {
        pieces.push_back(size);
        bytes.append(reinterpret_cast<const char*>(data), size);
        return true;
    }, error)) << error;
    // 3000000 bytes are two full pieces of 1048576, which make 2097152, and a last one of 902848.
    EXPECT_EQ(pieces, (std::vector<std::size_t>{1048576, 1048576, 902848}));
    EXPECT_EQ(bytes, big);

    int calls = 0;
    // Counts the call, then returns false, which asks readFile to stop.
    auto stop = [&](const unsigned char*, std::size_t) { return ++calls, false; };
    EXPECT_FALSE(iso.readFile(*iso.find("BIG.BIN"), stop, error));
    EXPECT_EQ(error, "cancelled");
    // One call proves that nothing more is delivered after the callback has refused a piece.
    EXPECT_EQ(calls, 1);
    // An empty file has no piece to deliver, so the callback is not called, the count stays at 1
    // and reading succeeds even with a callback that would cancel.
    EXPECT_TRUE(iso.readFile(*iso.find("EMPTY.BIN"), stop, error));
    EXPECT_EQ(calls, 1);
}

TEST(IsoImage, MalformedImages) {
    // Every case spoils its own copy of this image, so the offsets worked out below hold for all
    // of them.
    const std::string base =
        isoImageOf({{"A.TXT", "hello"}, {"SUB/B.TXT", "world"}, {"SUB2/C.TXT", "again"}});
    const std::uint32_t root = rootLba(base);
    // Offsets into a directory record, as used below: 0 is its length, 2 the sector of its extent,
    // 10 the length of the data, 25 the flags and 32 the length of the name. The root's record
    // starts at byte 156 of the volume descriptor, so kPvd + 158 and kPvd + 166 are the root's
    // extent and length.
    const std::size_t a = recordOffset(base, root, "A.TXT;1");
    const std::size_t sub = recordOffset(base, root, "SUB");
    const std::size_t sub2 = recordOffset(base, root, "SUB2");
    const std::uint32_t subLba = le32At(base, sub + 2);
    const std::size_t b = recordOffset(base, subLba, "B.TXT;1");
    const std::uint32_t sub2Lba = le32At(base, sub2 + 2);
    // The sector named is that of the folder that comes second, when its extent meets one already
    // read.
    auto overlapAt = [](std::uint32_t lba) {
        return "corrupt directory tree in %IMG% (the folder at sector " + std::to_string(lba) + " overlaps one already read)";
    };
    // The limit goes by the lengths that the folder records state, not by the bytes present. That
    // is why an image this small is refused as too large rather than as truncated.
    const std::string tooLarge = "corrupt directory tree in %IMG% (its folders hold more than 64 MiB of records)";

    // Each row changes one thing and names the exact answer. A name length of 60 would end at byte
    // 93 of the record for A.TXT;1, which is far shorter. A length of 4096 makes SUB two sectors
    // long, so it runs into the sector of SUB2, and SUB2 is the folder reported.
    const struct {
        const char* name;
        std::function<void(std::string&)> breakIt;
        std::string message;  // empty: the image opens
    } kCases[] = {
        {"fewer than 17 sectors", [](std::string& i) { i.resize(16 * 2048); },
         "not a disc image (image is truncated (sector 16 is past the end))"},
        {"other descriptor type", [](std::string& i) { i[kPvd] = 2; },
         "not an ISO 9660 disc image (no primary volume descriptor)"},
        {"other standard identifier", [](std::string& i) { i[kPvd + 5] = '2'; },
         "not an ISO 9660 disc image (no primary volume descriptor)"},
        {"root extent past the end", [](std::string& i) { putBoth32At(i, kPvd + 158, 9999); },
         "image is truncated (sector 9999 is past the end)"},
        // A root of length 0 holds no records: the image opens with no files, and the disc
        // check then names the first missing file.
        {"zero-length root", [](std::string& i) { putBoth32At(i, kPvd + 166, 0); }, ""},
        {"record shorter than its fixed part", [&](std::string& i) { i[a] = 20; }, "corrupt directory record"},
        {"name length past the record", [&](std::string& i) { i[a + 32] = 60; }, "corrupt directory record name"},
        {"record past its buffer",
         [&](std::string& i) {
             // Records of 250 bytes from the end of the real ones until one runs past the sector.
             const std::size_t sectorEnd = (root + 1) * 2048u;
             // The length byte is read as unsigned because a plain char may be signed, and a
             // length above 127 would then step backwards.
             for (std::size_t at = sub2 + static_cast<unsigned char>(i[sub2]); at < sectorEnd; at += 250)
                 i[at] = static_cast<char>(250);
         },
         "corrupt directory record"},
        {"folder listing itself",
         [&](std::string& i) {
             // The directory flag turns B.TXT into a folder inside SUB, and the next line sends it
             // back to SUB's own sector. Its data length of 5 stays, so it is not passed over as
             // an empty folder.
             i[b + 25] = 2;
             putBoth32At(i, b + 2, subLba);
         },
         overlapAt(subLba)},
        {"folder pointing at its parent", [&](std::string& i) { putBoth32At(i, sub + 2, root); }, overlapAt(root)},
        {"two folders sharing one extent", [&](std::string& i) { putBoth32At(i, sub2 + 2, subLba); }, overlapAt(subLba)},
        {"folder extent running into the next folder", [&](std::string& i) { putBoth32At(i, sub + 10, 4096); },
         overlapAt(sub2Lba)},
        {"folder length 0xFFFFFFFF", [&](std::string& i) { putBoth32At(i, sub + 10, 0xFFFFFFFF); }, tooLarge},
        {"root length 0xFFFFFFFF", [](std::string& i) { putBoth32At(i, kPvd + 166, 0xFFFFFFFF); }, tooLarge},
        {"file extent past the end", [&](std::string& i) { putBoth32At(i, a + 2, 9999); }, ""},
    };
    TempDir dir;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string bytes = base;
        c.breakIt(bytes);
        const auto image = writeImage(dir, bytes);
        std::string expected = c.message;
        // The path is not known when the table is built, so the messages carry a mark that is
        // replaced here.
        if (auto at = expected.find("%IMG%"); at != std::string::npos) expected.replace(at, 5, image.string());
        IsoImage iso;
        std::string error;
        // An empty message means success, so one row states both the return value and the error
        // text; a successful open must leave the error empty.
        EXPECT_EQ(iso.open(image, error), expected.empty());
        EXPECT_EQ(error, expected);
    }
}

TEST(IsoImage, BrokenFilesFailOnlyWhenRead) {
    std::string bytes = isoImageOf({{"A.TXT", "hello"}, {"B.TXT", "world"}});
    // Sector 9999 lies past the end of this small image. Opening reads folders only, so the bad
    // extent of a file stays unnoticed until that file is read.
    putBoth32At(bytes, recordOffset(bytes, rootLba(bytes), "A.TXT;1") + 2, 9999);
    TempDir dir;
    IsoImage iso;
    std::string error;
    ASSERT_TRUE(iso.open(writeImage(dir, bytes), error)) << error;
    EXPECT_EQ(readWhole(iso, *iso.find("A.TXT"), error), "<failed>");
    EXPECT_EQ(error, "image is truncated (sector 9999 is past the end)");
    // The failed read before this must not spoil the reader for other files.
    EXPECT_EQ(readWhole(iso, *iso.find("B.TXT"), error), "world");

    // With a root of length 0 the same object is opened again; entries of the earlier image must
    // not remain.
    putBoth32At(bytes, kPvd + 166, 0);
    ASSERT_TRUE(iso.open(writeImage(dir, bytes), error)) << error;
    EXPECT_TRUE(iso.entries.empty());
}

TEST(IsoImage, SixteenFolderLevelsReadAndSeventeenAreRefused) {
    TempDir dir;
    for (int levels : {16, 17}) {
        std::string path;
        // For two levels this gives D1/D2/. The root is not counted, so the deepest path accepted
        // has 16 folders below it.
        for (int i = 1; i <= levels; ++i) path += "D" + std::to_string(i) + "/";
        IsoImage iso;
        std::string error;
        const bool opened = iso.open(writeImage(dir, isoImageOf({{path + "DEEP.BIN", "x"}})), error);
        if (levels == 16) {
            ASSERT_TRUE(opened) << error;
            EXPECT_NE(iso.find(path + "DEEP.BIN"), nullptr);
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(error, "directory tree too deep (corrupt image?)");
        }
    }
}

// Empty folders are often given no extent of their own (the sector of another folder, or 0):
// they read as empty, whatever sector they name.
TEST(IsoImage, ZeroLengthFoldersReadAsEmpty) {
    std::string bytes = isoImageOf({{"A.TXT", "hello"}, {"SUB/B.TXT", "world"}, {"SUB2/C.TXT", "again"}});
    const std::uint32_t root = rootLba(bytes);
    for (const char* folder : {"SUB", "SUB2"}) {
        const std::size_t record = recordOffset(bytes, root, folder);
        // Both folders now name the sector of the root. With any other length that would be
        // refused as an overlap, so the length of 0 has to be looked at first.
        putBoth32At(bytes, record + 2, root);
        putBoth32At(bytes, record + 10, 0);
    }
    TempDir dir;
    IsoImage iso;
    std::string error;
    ASSERT_TRUE(iso.open(writeImage(dir, bytes), error)) << error;
    ASSERT_EQ(iso.entries.size(), 1u);
    EXPECT_EQ(iso.entries[0].path, "A.TXT");
}

// Each path repeats the names of its folders, so records of files deep in long-named folders
// multiply into paths: opening such an image stays within a bounded memory and time, and one
// whose paths would run to gigabytes is refused.
TEST(IsoImage, DeepLongNamedFoldersStayWithinBounds) {
    const struct {
        const char* name;
        std::size_t files;
        bool opens;
    } kCases[] = {
        {"a few files", 100, true},
        {"some 8 MiB of records, gigabytes of paths", 240000, false},
    };
    TempDir dir;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Building and writing the image comes before the first reading of the counters, so its
        // processor time is not charged to the open.
        const auto image = writeImage(dir, deepLongNamedImage(c.files));
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        IsoImage iso;
        std::string error;
        const bool opened = iso.open(image, error);
        ::getrusage(RUSAGE_SELF, &after);
        // Processor time, not the clock: other work on a busy machine does not count.
        const auto took = processorTime(after) - processorTime(before);
        EXPECT_EQ(opened, c.opens) << error;
        if (c.opens) {
            EXPECT_EQ(iso.entries.size(), c.files);
        } else {
            EXPECT_EQ(error, "corrupt directory tree in " + image.string() +
                                 " (the paths of its files and folders hold more than 32 MiB)");
        }
        // On Linux ru_maxrss is the highest memory use of the process so far, in KiB, so the limit
        // is a growth of 256 MiB. The refused image must keep to it too: the reader has to stop
        // while collecting paths, not after.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "KiB more at the peak";
        EXPECT_LT(took, std::chrono::seconds(5));
    }
}

// A crafted image may list one path many times; every open must resolve it the same way:
// the copy listed first on the disc.
TEST(IsoImage, DuplicatePathsResolveInDiscOrder) {
    IsoContent files;
    // The copies have sizes 1 to 40 in disc order, so the size alone tells which copy an entry
    // came from.
    for (int i = 0; i < 40; ++i) files.push_back({"DUP.BIN", std::string(static_cast<std::size_t>(i + 1), 'd')});
    // The extra files make the list longer. Sort routines often leave equal items of a short list
    // in place by chance, and 80 entries make a lost order more likely to show.
    for (int i = 0; i < 40; ++i) files.push_back({"Z" + std::to_string(i) + ".BIN", "z"});
    TempDir dir;
    IsoImage iso;
    std::string error;
    ASSERT_TRUE(iso.open(writeImage(dir, isoImageOf(files)), error)) << error;
    std::vector<std::uint64_t> sizes;
    for (const IsoEntry& entry : iso.entries)
        if (entry.path == "DUP.BIN") sizes.push_back(entry.size);
    ASSERT_EQ(sizes.size(), 40u);
    // Equal paths must keep their disc order through the sorting of entries, and find must return
    // the first of them.
    for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], i + 1);
    EXPECT_EQ(iso.find("DUP.BIN")->size, 1u);
}

TEST(IsoImage, OpenFailuresAndReopening) {
    TempDir dir;
    IsoImage iso;
    std::string error;
    EXPECT_FALSE(iso.open(dir / "missing.iso", error));
    EXPECT_EQ(error, "cannot open " + (dir / "missing.iso").string() + ": No such file or directory");
    // A folder can be opened for reading on Linux without an error, so the reader has to check the
    // kind of file itself to give this answer.
    EXPECT_FALSE(iso.open(dir.path, error));
    EXPECT_EQ(error, "cannot open " + dir.path.string() + ": it is a folder, not a regular file");

    ASSERT_TRUE(iso.open(writeImage(dir, isoImageOf({{"A.TXT", "a"}})), error)) << error;
    // The second image replaces the first in the same object: the old name is gone and the new
    // file can be read.
    ASSERT_TRUE(iso.open(writeImage(dir, isoImageOf({{"B.TXT", "b"}})), error)) << error;
    EXPECT_EQ(iso.find("A.TXT"), nullptr);
    EXPECT_EQ(readWhole(iso, *iso.find("B.TXT"), error), "b");
}

// The player names the image: a FIFO would block the open for good (the setup stood at "Check
// the disc 0 %"), a device would be read without end. Each is refused at the open, at once.
TEST(IsoImage, RefusesWhatIsNoRegularFileAtOnce) {
    TempDir dir;
    for (const NotAFile kind : kNotAFile) {
        const fs::path image = dir / "disc.iso";
        ASSERT_TRUE(makeNotAFile(kind, image)) << notAFileName(kind);
        const std::string answer = answerInChild([&] {
            IsoImage iso;
            // The answer is the error text, or a word that no error uses if the open succeeds, so
            // one comparison covers both outcomes.
            std::string error;
            return iso.open(image, error) ? std::string("opened") : error;
        });
        EXPECT_EQ(answer, "cannot open " + image.string() + ": " + notAFileReason(kind)) << notAFileName(kind);
    }
}
