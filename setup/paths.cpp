/*
 * Turns program arguments and environment values into strings and paths, reading a null argument
 * as empty text.
 */
#include "setup/paths.h"

#include <cstdlib>

namespace korvo::setup {

std::vector<std::string> nativeArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
    return arguments;
}

std::filesystem::path withoutTrailingSeparator(std::filesystem::path path) {
    // "/a/b/" has no filename, so its parent "/a/b" is taken; "/" has no relative part and stays.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

std::filesystem::path environmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    return pathFromText(value);
}

}  // namespace korvo::setup
