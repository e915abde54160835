/*
 * Finds the release folder above a starting path, reads its release id and fills a ToolSet with
 * the tools it carries. The id decides how strict the tool search is: with an empty one, missing
 * CMake or Ninja is accepted, otherwise each bundled tool on the list must exist.
 */
#include "engine/release_root.h"

#include "engine/file_primitives.h"
#include "setup/paths.h"
#include "setup/root_ownership.h"

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

// Status queries never throw here: an error counts as missing.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

std::string releaseIdOf(const fs::path& root) {
    std::string id = readFirstLine(root / "BUILD_ID");
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t' || id.back() == '\r')) id.pop_back();
    return id;
}

fs::path findSourceRoot(const fs::path& start) {
    std::error_code ec;
    fs::path current = fs::absolute(start, ec);
    if (ec) return {};
    // The parent of "/a/b/" is "/a/b", so a trailing separator would make the first step up check
    // the same folder again.
    current = withoutTrailingSeparator(current.lexically_normal());
    while (!current.empty()) {
        if (looksLikeReleaseRoot(current)) return current;
        const fs::path parent = current.parent_path();
        // The parent of the file system root is the root itself, so the test for an empty path
        // alone would loop forever.
        if (parent == current) break;
        current = parent;
    }
    return {};
}

bool resolveToolchain(const fs::path& root, ToolSet& toolSet, std::string& error) {
    toolSet = ToolSet{};
    toolSet.root = root;
    const fs::path tools = root / "tools";
    const fs::path shipped = tools / "tess_era";
    // The shipped translator wins over the one built under external; when neither exists, the
    // error names the shipped path.
    toolSet.translator = present(shipped) ? shipped : root / "external" / "Tessera" / "build" / "qarnTranslate" / "tess_era";
    if (!present(toolSet.translator)) {
        error = "the recompiler is missing (" + pathText(shipped) + ")";
        return false;
    }
    const fs::path cmake = tools / "cmake" / "bin" / "cmake";
    const fs::path ninja = tools / "ninja";
    // A tool that is not there leaves the Toolchain default: the bare name cmake and an empty
    // ninja.
    if (present(cmake)) toolSet.toolchain.cmake = cmake;
    if (present(ninja)) toolSet.toolchain.ninja = ninja;
    // A development tree builds with the machine's own compilers.
    if (releaseIdOf(root).empty()) return true;

    toolSet.toolchain.linuxToolchainRoot = tools / "clang";
    toolSet.toolchain.ffmpegRoot = tools / "ffmpeg";
    for (const fs::path& required : {cmake, ninja, tools / "clang" / "bin" / "clang", tools / "clang" / "bin" / "clang++",
                                     tools / "ffmpeg" / "include" / "libavcodec" / "avcodec.h"}) {
        if (!present(required)) {
            error = "a bundled Linux build tool is missing (" + pathText(required) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace korvo::setup
