/*
 * Extracts a generated demo image with extractDisc and checks the files that land on disk, the
 * progress reports and how failures end. The image is made once and only read, while each test
 * writes to a folder of its own. Files are written under a .part name and then renamed, so many
 * tests look for leftover parts. A kill and a file size limit would harm the test process itself,
 * so those two run in forked children that report through a pipe.
 */
#include "setup/disc_extract.h"

#include "tests/setup/disc_images.h"
#include "tests/support/sha256sum_manifest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

// The expected names, sizes and digests come from this row, so the demo image has to be built to
// match it.
const DiscSpec& kDisc = kSupportedDiscs[0];

// The demo image is made once; tests that break it work on a copy.
class DiscExtract : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held by pointers so that gtest's suite hooks decide when they are made and destroyed.
        // The folder has to last until the final test, since the image lies in it.
        folder = new TempDir;
        image = new fs::path(makeDemoImage(folder->path));
    }
    static void TearDownTestSuite() {
        delete image;
        delete folder;
    }
    static TempDir* folder;
    static fs::path* image;

    // gtest builds a new fixture object for each test, so dir starts empty. The game folder is
    // only named here and not created.
    TempDir dir;
    fs::path game = dir / "game";
};
TempDir* DiscExtract::folder = nullptr;
fs::path* DiscExtract::image = nullptr;

// Returns its argument so that a call can stand where an image is expected, as when an image is
// opened again right before a second extraction.
IsoImage& open(IsoImage& iso, const fs::path& file) {
    std::string error;
    EXPECT_TRUE(iso.open(file, error)) << error;
    return iso;
}

// A folder that does not exist sets the error code and gives an empty list, so this can be asked
// even when an extraction made nothing.
std::vector<fs::path> partFiles(const fs::path& folder) {
    std::vector<fs::path> parts;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (it->path().extension() == ".part") parts.push_back(it->path());
    return parts;
}

// sha256sum, not our own digest, checks what landed on disc.
void expectAllFilesMatchTheTable(const fs::path& game) {
    // The manifest goes beside the game folder, not into it, to keep it apart from the extracted
    // files. With --quiet, sha256sum names only the files that fail, and these appear in the
    // message below.
    writeFile(game.parent_path() / "manifest", sha256sumManifest(kDisc));
    int status = 0;
    const std::string out =
        commandOutput("cd '" + game.string() + "' && sha256sum -c --quiet ../manifest 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(partFiles(game).empty());
}

// Reads until the pipe reports its end, which comes only when no write end is open. The parent
// must therefore close its own copy first, or this would wait forever.
std::string readErrorFromChild(int fd) {
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

}  // namespace

TEST_F(DiscExtract, TheBuiltInTableDescribesTheDemoDisc) {
    IsoImage iso;
    open(iso, *image);
    std::string error;
    // Compares addresses: the result has to be the table's own row, not an equal copy.
    EXPECT_EQ(findSupportedDisc(iso, kSupportedDiscs, 1, error), &kSupportedDiscs[0]) << error;
}

TEST_F(DiscExtract, FindSupportedDiscNamesTheFirstFailingRowOfEachDisc) {
    // Lists the files just as the table has them, lets the case change that list and writes an
    // image of it. Every call overwrites the same t.iso, so an image has to be used before the
    // next one is made.
    auto imageWith = [&](const std::function<void(std::vector<korvo::demo::IsoFile>&)>& change) {
        std::vector<korvo::demo::IsoFile> files;
        for (std::size_t i = 0; i < kDisc.fileCount; ++i) files.push_back({kDisc.files[i].path, kDisc.files[i].size});
        change(files);
        // Only the directory is read to decide; the file data need not be there.
        writeFile(dir / "t.iso", korvo::demo::layoutIsoImage(files, "T").head);
        return dir / "t.iso";
    };
    auto without = [](const std::string& path) {
        // Copies path into the returned function, which is called after `without` has ended and
        // its parameter is gone.
        return [path](std::vector<korvo::demo::IsoFile>& files) {
            std::erase_if(files, [&](const korvo::demo::IsoFile& f) { return f.path == path; });
        };
    };
    const std::string sentence = "this disc image is not a supported disc (wrong game, region or a damaged image):";
    // No test image holds this file, so the second disc fails every time. Its line at the end of
    // each error proves that the search goes on after the first disc fails.
    const DiscFile otherRows[] = {{"OTHER.BIN", 1, ""}};
    const DiscSpec twoDiscs[] = {kDisc, {"Other disc", "other", otherRows, 1}};
    const struct {
        const char* name;
        std::function<void(std::vector<korvo::demo::IsoFile>&)> change;
        std::string lines;
    } kCases[] = {
        {"boot executable missing", without("KRVO_104.58"), "\n- not Korvoria (PAL): KRVO_104.58 is missing"},
        {"boot executable one byte longer",
         [](std::vector<korvo::demo::IsoFile>& files) {
             for (auto& f : files)
                 if (f.path == "KRVO_104.58") ++f.size;
         },
         "\n- not Korvoria (PAL): KRVO_104.58 has another size"},
        {"first listed file missing, others too",
         [&](std::vector<korvo::demo::IsoFile>& files) {
             // SYSTEM.CNF is removed first but CACHE.LST is the one reported: the order of the
             // table's rows decides, and one line is given for each disc.
             without("SYSTEM.CNF")(files);
             without("CACHE.LST")(files);
         },
         "\n- not Korvoria (PAL): CACHE.LST is missing"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        IsoImage iso;
        open(iso, imageWith(c.change));
        std::string error;
        EXPECT_EQ(findSupportedDisc(iso, twoDiscs, 2, error), nullptr);
        EXPECT_EQ(error, sentence + c.lines + "\n- not Other disc: OTHER.BIN is missing");
    }
    IsoImage iso;
    open(iso, imageWith([](auto&) {}));
    // A disc without rows has nothing that could fail, so it matches any image. The text put into
    // error beforehand shows that a match leaves it alone.
    const DiscSpec noRows{"Empty", "empty", nullptr, 0};
    std::string error = "untouched";
    EXPECT_EQ(findSupportedDisc(iso, &noRows, 1, error), &noRows);
    EXPECT_EQ(error, "untouched");
}

TEST_F(DiscExtract, ExtractsProvesAndSecondRunChangesNothing) {
    IsoImage iso;
    open(iso, *image);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kDisc.fileCount; ++i) total += kDisc.files[i].size;
    std::vector<ExtractProgress> calls;
    auto record = [&](const ExtractProgress& p) {
        calls.push_back(p);
        return true;
    };
    std::string error;
    ASSERT_TRUE(extractDisc(iso, kDisc, game, record, error)) << error;
    expectAllFilesMatchTheTable(game);
    ASSERT_FALSE(calls.empty());
    // The total is known from the first call on and never changes, so a progress bar can rely on
    // it.
    for (const auto& p : calls) EXPECT_EQ(p.totalBytes, total);
    EXPECT_EQ(calls.back().doneBytes, total);

    // The inode gives away a file replaced by a rename, and the time in nanoseconds one rewritten
    // in place. Together they show whether the second run touched a file.
    std::map<std::string, std::pair<ino_t, std::pair<time_t, long>>> before;
    for (std::size_t i = 0; i < kDisc.fileCount; ++i) {
        struct stat st {};
        ASSERT_EQ(::stat((game / kDisc.files[i].path).c_str(), &st), 0);
        before[kDisc.files[i].path] = {st.st_ino, {st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
    }
    calls.clear();
    ASSERT_TRUE(extractDisc(iso, kDisc, game, record, error)) << error;
    // With every file already right, there is one call for each row, in table order, with the
    // running sum. Sizes of 100 and 50 would report 100 and then 150, so skipped files still count
    // as done.
    ASSERT_EQ(calls.size(), kDisc.fileCount);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < kDisc.fileCount; ++i) {
        done += kDisc.files[i].size;
        EXPECT_EQ(calls[i].file, kDisc.files[i].path);
        EXPECT_EQ(calls[i].doneBytes, done);
        struct stat st {};
        ASSERT_EQ(::stat((game / kDisc.files[i].path).c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, before[kDisc.files[i].path].first);
        EXPECT_EQ(std::make_pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), before[kDisc.files[i].path].second);
    }
}

TEST_F(DiscExtract, ChangedFilesAreReplacedAndOthersLeftAlone) {
    IsoImage iso;
    open(iso, *image);
    std::string error;
    ASSERT_TRUE(extractDisc(iso, kDisc, game, {}, error)) << error;
    const DiscFile& row = kDisc.files[5];
    std::string changed = readFile(game / row.path);
    // Flipping one bit keeps the size, so only the digest can tell that this file has to be
    // replaced.
    changed[changed.size() / 2] ^= 1;
    writeFile(game / row.path, changed);
    // This name is not in the table, so a repair has to leave it as it is.
    writeFile(game / "USR/SAVE.DAT", "mine");
    ASSERT_TRUE(extractDisc(open(iso, *image), kDisc, game, {}, error)) << error;
    expectAllFilesMatchTheTable(game);
    EXPECT_EQ(readFile(game / "USR/SAVE.DAT"), "mine");
}

TEST_F(DiscExtract, FlippedByteFailsWithTheChecksumMessageAndKeepsEarlierFiles) {
    const std::size_t bad = 5;
    const DiscFile& row = kDisc.files[bad];
    std::string bytes = readFile(*image);
    {
        IsoImage iso;
    open(iso, *image);
        // An ISO image is addressed in sectors of 2048 bytes. A file of 3000 bytes at sector 100
        // would be changed at byte 204800 + 1500 = 206300, in its middle. The ull suffix makes the
        // product 64 bits wide, so a high sector number cannot overflow.
        bytes[iso.find(row.path)->lba * 2048ull + row.size / 2] ^= 0x20;
    }
    writeFile(dir / "flipped.iso", bytes);
    // An earlier file under the failing row's name, and files proven before it.
    writeFile(game / row.path, std::string(row.size, 'x'));
    IsoImage iso;
    open(iso, dir / "flipped.iso");
    std::string error;
    EXPECT_NE(findSupportedDisc(iso, kSupportedDiscs, 1, error), nullptr);  // names and sizes still match
    EXPECT_FALSE(extractDisc(iso, kDisc, game, {}, error));
    EXPECT_EQ(error, std::string(row.path) + " has the wrong checksum: the disc image is damaged or modified");
    // The old file has the right size but wrong contents, and it survives because the new data is
    // checked before the rename.
    EXPECT_EQ(readFile(game / row.path), std::string(row.size, 'x'));
    for (std::size_t i = 0; i < bad; ++i) EXPECT_EQ(fs::file_size(game / kDisc.files[i].path), kDisc.files[i].size);
    // The run ends at the failing row, so the row after it is never written.
    EXPECT_FALSE(fs::exists(game / kDisc.files[bad + 1].path));
    EXPECT_TRUE(partFiles(game).empty());
}

TEST_F(DiscExtract, CancelledDuringAFileLeavesNoPartFile) {
    IsoImage iso;
    open(iso, *image);
    std::string error;
    int calls = 0;
    // Returns true for calls 1 and 2 and false for call 3, which means stop. The count of 3 below
    // shows that the callback is not called again after that.
    EXPECT_FALSE(extractDisc(iso, kDisc, game, [&](const ExtractProgress&) { return ++calls < 3; }, error));
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(partFiles(game).empty());
}

// The setup run catches what its callback throws and goes on: the extraction must not leave
// a part file or an open descriptor behind it.
TEST_F(DiscExtract, CallbackThrowingDuringAFileLeavesNoPartFile) {
    // Listing /proc/self/fd opens a descriptor too, but it is there in both counts and so cancels
    // out.
    auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    IsoImage iso;
    open(iso, *image);
    // Counted after the image is open, since its descriptor stays open through both counts.
    const auto before = openDescriptors();
    std::string error;
    int calls = 0;
    auto throwOnThird = [&](const ExtractProgress&) -> bool {
        if (++calls == 3) throw std::runtime_error("stopped");
        return true;
    };
    EXPECT_THROW(extractDisc(iso, kDisc, game, throwOnThird, error), std::runtime_error);
    EXPECT_EQ(calls, 3);
    // The second row already has its final name when the third call throws: an exception clears
    // the file in progress and keeps the finished ones.
    EXPECT_TRUE(fs::exists(game / kDisc.files[1].path));
    EXPECT_TRUE(partFiles(game).empty());
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(DiscExtract, ImageWithoutAListedFile) {
    const DiscFile rows[] = {kDisc.files[0], {"NOT_THERE.BIN", 1, ""}};
    // The name is in the image but one byte shorter than this row says. Such a file is reported as
    // missing, with the same text as a name that is not there.
    const DiscFile wrongSize[] = {{kDisc.files[0].path, kDisc.files[0].size + 1, kDisc.files[0].sha256}};
    IsoImage iso;
    open(iso, *image);
    std::string error;
    EXPECT_FALSE(extractDisc(iso, {"T", "korvo", rows, 2}, game, {}, error));
    EXPECT_EQ(error, "NOT_THERE.BIN is missing from the disc image");
    EXPECT_FALSE(extractDisc(iso, {"T", "korvo", wrongSize, 1}, game, {}, error));
    EXPECT_EQ(error, std::string(kDisc.files[0].path) + " is missing from the disc image");
    // With no rows there is nothing to extract, and that counts as success.
    EXPECT_TRUE(extractDisc(iso, {"T", "korvo", nullptr, 0}, game, {}, error));
}

TEST_F(DiscExtract, DestinationFaults) {
    IsoImage iso;
    open(iso, *image);
    std::string error;
    // MODULES is a file, so no part file can be made in it.
    writeFile(game / "MODULES", "in the way");
    EXPECT_FALSE(extractDisc(iso, kDisc, game, {}, error));
    EXPECT_EQ(error, "cannot write " + (game / "MODULES/AMSOUND.IRX.part").string());
    fs::remove(game / "MODULES");
    // A folder in the final file's place cannot be replaced.
    fs::create_directories(game / "MODULES/AMSOUND.IRX/inside");
    EXPECT_FALSE(extractDisc(iso, kDisc, game, {}, error));
    // Searching from position 0 makes this a test of how the text begins. The rest is left open,
    // as the system's own wording may differ.
    EXPECT_EQ(error.rfind("cannot rename " + (game / "MODULES/AMSOUND.IRX.part").string() + ": ", 0), 0u) << error;
    EXPECT_TRUE(partFiles(game).empty());
}

// The extraction runs in a child that is killed half-way through the disc; a second run
// finishes the job.
TEST_F(DiscExtract, KilledHalfWayThenRunAgain) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kDisc.fileCount; ++i) total += kDisc.files[i].size;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit or is killed, so it never runs the destructors and suite
    // teardown, which would delete folders the parent still uses.
    if (child == 0) {
        ::close(ready[0]);
        IsoImage iso;
        std::string error;
        iso.open(*image, error);
        extractDisc(iso, kDisc, game, [&](const ExtractProgress& p) {
            // At half of the total the child reports once and then sleeps inside the callback.
            // With a total of 1000 that is the first call at 500 or more, so the kill meets it at
            // a known point and not by chance.
            if (p.doneBytes >= total / 2) {
                (void)!::write(ready[1], "k", 1);
                for (;;) ::pause();
            }
            return true;
        }, error);
        ::_exit(1);
    }
    ::close(ready[1]);
    char signal = 0;
    // Waits until the child is half-way. The parent has closed its own write end, so a child that
    // ends early gives 0 here and fails the test instead of hanging it.
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
    // Listed while the child sleeps, because the second run below would clear away the evidence.
    const auto parts = partFiles(game);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Proves that the child died from the signal and had not simply ended before it.
    ASSERT_TRUE(WIFSIGNALED(status));

    IsoImage iso;
    open(iso, *image);
    std::string error;
    ASSERT_TRUE(extractDisc(iso, kDisc, game, {}, error)) << error;
    expectAllFilesMatchTheTable(game);
    EXPECT_EQ(parts.size(), 1u);  // it was killed while a file was being written
}

// `ulimit -f` in a child: the first file larger than the limit cannot be written.
TEST_F(DiscExtract, FullDiskFailsWithDiskFullAndLeavesNoPartFile) {
    std::uint64_t largest = 0;
    for (std::size_t i = 0; i < kDisc.fileCount; ++i) largest = std::max(largest, kDisc.files[i].size);
    // Several rows may share the largest size, and the extraction stops at the first of them.
    // Sizes 100, 900, 900 would give a limit of 899 and make the second row the one that fails.
    const DiscFile* first = nullptr;
    for (std::size_t i = 0; i < kDisc.fileCount && !first; ++i)
        if (kDisc.files[i].size == largest) first = &kDisc.files[i];
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(result[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // One byte less than the largest file lets every smaller one through. The signal is
        // ignored first because its default action would end the child; ignored, the write fails
        // with an error that extractDisc can report.
        const rlimit limit{largest - 1, largest - 1};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        IsoImage iso;
        std::string error;
        // The exit code is turned round: 0 means that opening or extracting failed, as this test
        // wants, and the text in the pipe tells which.
        const bool ok = iso.open(*image, error) && extractDisc(iso, kDisc, game, {}, error);
        (void)!::write(result[1], error.data(), error.size());
        ::_exit(ok ? 1 : 0);
    }
    ::close(result[1]);
    // Reads the whole text before waiting for the child, so a child still writing is never blocked
    // by a full pipe.
    const std::string error = readErrorFromChild(result[0]);
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << error;
    EXPECT_EQ(error, "cannot write " + (game / first->path).string() + ".part (disk full?)");
    EXPECT_TRUE(partFiles(game).empty());
    // The file that did not fit must not appear under its final name either, where it could be
    // taken for a whole one.
    EXPECT_FALSE(fs::exists(game / first->path));
}
