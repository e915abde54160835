// Links with -Wl,--wrap=fsync: each call notes what its descriptor names at that moment (a
// part file is still a part file until it is renamed), and a test can make it fail the way
// a broken disk would. What a power cut keeps is what was forced to the disk: the install
// marker vouches for the disc files by their sizes alone, so their bytes and names must be
// there before it is.
#include "setup/disc_extract.h"

#include "base/sha256.h"
#include "setup/install_state.h"
#include "tests/setup/disc_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {
std::vector<std::string> synced;
bool failSync = false;
}  // namespace

extern "C" {
int __real_fsync(int fd);
int __wrap_fsync(int fd) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    synced.emplace_back(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    return failSync ? (errno = EIO, -1) : __real_fsync(fd);
}
}

namespace {

std::string sha256Of(const std::string& bytes) {
    korvo::base::Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.finishHex();
}

class DiscSync : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [path, bytes] : kFiles) digests.push_back(sha256Of(bytes));
        for (std::size_t i = 0; i < std::size(kFiles); ++i)
            rows.push_back({kFiles[i].first.c_str(), kFiles[i].second.size(), digests[i].c_str()});
        writeFile(dir / "disc.iso", isoImageOf({std::begin(kFiles), std::end(kFiles)}));
        std::string error;
        ASSERT_TRUE(iso.open(dir / "disc.iso", error)) << error;
        synced.clear();
        failSync = false;
    }
    void TearDown() override { failSync = false; }

    // Where it was forced, in call order; npos when it never was.
    static std::size_t syncedAt(const fs::path& path) {
        const auto at = std::find(synced.begin(), synced.end(), fs::weakly_canonical(path).string());
        return at == synced.end() ? std::string::npos : static_cast<std::size_t>(at - synced.begin());
    }

    const std::pair<std::string, std::string> kFiles[3] = {
        {"CACHE.LST", "cache"}, {"MODULES/LIBSD.IRX", std::string(5000, 'm')}, {"USR/DATA.AFS", "data"}};
    std::vector<std::string> digests;
    std::vector<DiscFile> rows;
    const DiscSpec spec() const { return {"Korvoria (PAL)", "korvo", rows.data(), rows.size()}; }
    TempDir dir;
    fs::path game = dir / "game";
    IsoImage iso;
};

}  // namespace

TEST_F(DiscSync, FilesReachTheDiskBeforeTheirNamesAndTheMarkerAfterThem) {
    std::string error;
    ASSERT_TRUE(extractDisc(iso, spec(), game, {}, error)) << error;
    std::size_t lastFile = 0;
    for (const DiscFile& row : rows) {
        SCOPED_TRACE(row.path);
        const std::size_t at = syncedAt(game / (std::string(row.path) + ".part"));
        ASSERT_NE(at, std::string::npos) << "forced only after its rename, or never";
        lastFile = std::max(lastFile, at);
    }
    for (const fs::path& folder : {game, game / "MODULES", game / "USR"})
        EXPECT_NE(syncedAt(folder), std::string::npos) << folder;

    ASSERT_TRUE(writeInstallMarker(dir.path, spec(), error)) << error;
    const std::size_t marker = syncedAt(game / "korvo.verified");
    ASSERT_NE(marker, std::string::npos);
    EXPECT_GT(marker, lastFile);
    EXPECT_NE(std::find(synced.begin() + static_cast<std::ptrdiff_t>(marker), synced.end(),
                        fs::weakly_canonical(game).string()),
              synced.end())
        << "the marker's name is forced after it is made";

    // A resumed run finds the files proven; what an interrupted run left may still wait in
    // memory, so they are forced too.
    synced.clear();
    ASSERT_TRUE(extractDisc(iso, spec(), game, {}, error)) << error;
    for (const DiscFile& row : rows) EXPECT_NE(syncedAt(game / row.path), std::string::npos) << row.path;
}

TEST_F(DiscSync, AFailedForceIsAFailedWrite) {
    std::string error;
    failSync = true;
    EXPECT_FALSE(extractDisc(iso, spec(), game, {}, error));
    EXPECT_EQ(error, "cannot write " + (game / "CACHE.LST.part").string() + " (disk full?)");
    EXPECT_FALSE(fs::exists(game / "CACHE.LST.part"));
    EXPECT_FALSE(fs::exists(game / "CACHE.LST"));

    failSync = false;
    ASSERT_TRUE(extractDisc(iso, spec(), game, {}, error)) << error;
    failSync = true;
    EXPECT_FALSE(writeInstallMarker(dir.path, spec(), error));
    EXPECT_EQ(error, "cannot write " + (game / "korvo.verified").string());
}
