#include "setup/paths.h"

namespace korvo::setup {

std::string pathText(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path pathFromText(const std::string& text) { return std::filesystem::path(text); }

std::vector<std::string> nativeArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
    return arguments;
}

}  // namespace korvo::setup
