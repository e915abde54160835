/*
 * Picks the folders a run works in; the first non-empty choice wins: an override, then a folder
 * under the data directory, then one under the project root. The data directory itself has no
 * override and falls back to the project root.
 */
#include "engine/setup_options.h"

namespace korvo::setup {

std::filesystem::path buildDirectory(const SetupOptions& options) {
    if (!options.buildDirectory.empty()) return options.buildDirectory;
    if (!options.dataDirectory.empty()) return options.dataDirectory / "build";
    return options.projectRoot / "app" / "build";
}

std::filesystem::path setupLogDirectory(const SetupOptions& options) {
    if (!options.logDirectory.empty()) return options.logDirectory;
    if (!options.dataDirectory.empty()) return options.dataDirectory / "logs";
    return options.projectRoot / "logs" / "setup";
}

std::filesystem::path dataDirectoryOrRoot(const SetupOptions& options) {
    return options.dataDirectory.empty() ? options.projectRoot : options.dataDirectory;
}

}  // namespace korvo::setup
