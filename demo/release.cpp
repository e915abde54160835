#include "demo/release.h"

namespace korvo::demo {

bool writeDemoRelease(const std::filesystem::path& folder, std::string& error) {
    error = "the demo release folder is not written yet: " + folder.string();
    return false;
}

}  // namespace korvo::demo
