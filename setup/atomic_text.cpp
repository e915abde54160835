#include "setup/atomic_text.h"

#include "setup/disk_sync.h"
#include "setup/exclusive_file.h"
#include "setup/paths.h"

#include <cstdio>
#include <system_error>

namespace korvo::setup {

bool writeAtomicText(const std::filesystem::path& file, const std::string& text, std::string& error) {
    const auto parent = file.parent_path();
    std::error_code ec;
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec) {
        detail::failure(file, ec.message(), error);
        return false;
    }
    const auto temporary = detail::uniqueFile(parent, pathText(file.filename()) + ".tmp-");
    if (!detail::writeExclusive(temporary, text, error)) return false;
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        detail::failure(file, "cannot atomically save the installation choice", error);
        std::filesystem::remove(temporary, ec);
        return false;
    }
    // The new name on the disk too, before whatever the caller writes next: a power cut must
    // not undo this file after a later one. The file itself is whole either way.
    syncToDisk(parent.empty() ? std::filesystem::path(".") : parent);
    return true;
}

}  // namespace korvo::setup
