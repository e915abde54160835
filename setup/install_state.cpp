#include "setup/disc_spec.h"

#include "setup/disk_sync.h"
#include "setup/installation_helpers.h"
#include "setup/paths.h"

#include <cstring>
#include <fstream>
#include <system_error>

namespace korvo::setup {
namespace {

bool isDefaultId(const char* id) { return id == nullptr || *id == '\0' || std::strcmp(id, "korvo") == 0; }

std::filesystem::path markerPath(const std::filesystem::path& root, const DiscSpec& spec) {
    const std::string id = (spec.id == nullptr || *spec.id == '\0') ? "korvo" : spec.id;
    return root / "game" / pathFromText(id + ".verified");
}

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
    if (isDefaultId(spec.id)) return root / "game";
    return root / "game" / pathFromText(spec.id);
}

int installState(const std::filesystem::path& root, const DiscSpec& spec, std::string* problem) {
    std::ifstream marker(markerPath(root, spec), std::ios::binary);
    if (!marker) return kNotInstalled;
    std::string line;
    if (!std::getline(marker, line) || line != "korvo install 1") return kNotInstalled;
    if (!std::getline(marker, line) || line != spec.label) return kNotInstalled;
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
    if (auto dir = detail::environment("KORVO_DATA_DIR"); !dir.empty()) return dir;
    if (auto dir = detail::environment("XDG_DATA_HOME"); !dir.empty()) return dir / "korvo";
    if (auto dir = detail::environment("HOME"); !dir.empty()) return dir / ".local/share/korvo";
    return {};
}

}  // namespace korvo::setup
