#include "setup/install_state.h"

#include "base/file_io.h"
#include "setup/disk_sync.h"
#include "setup/install_layout.h"
#include "setup/paths.h"

#include <cstring>
#include <fstream>
#include <system_error>

namespace korvo::setup {
namespace {

bool isDefaultId(const char* id) { return id == nullptr || *id == '\0' || std::strcmp(id, kDefaultDiscId) == 0; }

std::filesystem::path markerPath(const std::filesystem::path& root, const DiscSpec& spec) {
    return installMarkerFile(root, spec.id == nullptr ? std::string() : std::string(spec.id));
}

// The marker is three short lines; more than this is not one. It is read only when it is a
// regular file (a FIFO or a device in its place would block the open or the read), since
// start-up asks this before anything is shown.
constexpr std::size_t kMostMarkerBytes = 4096;

std::string firstProblem(const std::filesystem::path& folder, const DiscSpec& spec) {
    for (std::size_t i = 0; i < spec.fileCount; ++i) {
        const DiscFile& row = spec.files[i];
        std::error_code ec;
        const auto size = std::filesystem::file_size(folder / pathFromText(row.path), ec);
        if (ec) return std::string(row.path) + " is missing";
        if (size != row.size) return std::string(row.path) + " has another size";
    }
    return {};
}

}  // namespace

std::filesystem::path discFolder(const std::filesystem::path& root, const DiscSpec& spec) {
    if (isDefaultId(spec.id)) return gameFolder(root);
    return gameFolder(root) / pathFromText(spec.id);
}

int installState(const std::filesystem::path& root, const DiscSpec& spec, std::string* problem) {
    std::string marker;
    if (!base::readSmallRegularFile(markerPath(root, spec), marker, kMostMarkerBytes)) return kNotInstalled;
    const std::size_t firstEnd = marker.find('\n');
    if (firstEnd == std::string::npos || marker.compare(0, firstEnd, "korvo install 1") != 0) return kNotInstalled;
    // The label line may be the last one, with or without its line feed.
    const std::string label = marker.substr(firstEnd + 1, marker.find('\n', firstEnd + 1) - (firstEnd + 1));
    if (label != spec.label) return kNotInstalled;
    const std::string found = firstProblem(discFolder(root, spec), spec);
    if (found.empty()) return kInstalled;
    if (problem) *problem = found;
    return kDamaged;
}

bool writeInstallMarker(const std::filesystem::path& root, const DiscSpec& spec, std::string& error) {
    const std::string problem = firstProblem(discFolder(root, spec), spec);
    if (!problem.empty()) {
        error = "cannot mark " + std::string(spec.label) + " as installed: " + problem;
        return false;
    }
    const auto marker = markerPath(root, spec);
    std::error_code ignored;
    std::filesystem::create_directories(marker.parent_path(), ignored);
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << "korvo install 1\n" << spec.label << '\n' << spec.fileCount << " files\n";
    out.flush();
    // The marker vouches for the disc files by their sizes alone, so it reaches the disk
    // (its bytes and its name) only after them: the extraction has already forced them there.
    if (!out || !syncToDisk(marker) || !syncToDisk(marker.parent_path())) {
        error = "cannot write " + pathText(marker);
        return false;
    }
    return true;
}

std::filesystem::path playerDataDir() {
    if (auto dir = environmentPath("KORVO_DATA_DIR"); !dir.empty()) return dir;
    if (auto dir = environmentPath("XDG_DATA_HOME"); !dir.empty()) return dir / kUserFolderName;
    if (auto dir = environmentPath("HOME"); !dir.empty()) return dir / ".local/share" / kUserFolderName;
    return {};
}

}  // namespace korvo::setup
