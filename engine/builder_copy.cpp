// The builder copy: the setup builds from a private, owner-writable copy of the release's
// sources and tools in the data folder, never from the (possibly read-only) release itself.

#include "base/file_io.h"
#include "engine/file_primitives.h"
#include "engine/release_identity.h"
#include "engine/builder_copy.h"

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

std::string wholeFile(const fs::path& file) {
    std::string text;
    base::readWholeFile(file, text);
    return text;
}

}  // namespace

bool syncBuilder(const fs::path& root, const fs::path& dataFolder, fs::path& builder, std::string& error,
                 const SyncProgress& progress) {
    builder = dataFolder / "builder";
    for (const char* name : kReleaseTrees) {
        // The data folder may live inside the release; it is never copied into itself.
        if (!synchronizeFolder(root / name, builder / name, error, SyncMode::copy, progress, dataFolder)) return false;
    }
    const std::string releaseId = wholeFile(root / "BUILD_ID");
    if (releaseId == wholeFile(builder / "BUILD_ID")) return true;
    return writeFileAtomically(builder / "BUILD_ID", releaseId, error);
}

bool syncBuilder(const fs::path& root, const fs::path& dataFolder, fs::path& builder, std::string& error) {
    return syncBuilder(root, dataFolder, builder, error, SyncProgress());
}

}  // namespace korvo::setup
