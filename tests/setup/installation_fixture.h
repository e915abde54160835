#pragma once
// Every installation test runs as a private user: HOME, the XDG folders, KORVO_DATA_DIR and
// APPIMAGE all point into the test's own temporary folder, so nothing of the real user is
// read or written.

#include "setup/install_state.h"
#include "setup/installation.h"
#include "setup/paths.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace korvo::test {

class PrivateUser : public ::testing::Test {
protected:
    TempDir temp;
    std::filesystem::path home = temp / "home";
    std::filesystem::path configHome = temp / "xdg-config";
    std::filesystem::path dataHome = temp / "xdg-data";

    void SetUp() override {
        std::filesystem::create_directories(home);
        writeFile(temp / "appimage/KORVO.AppImage", "");
        setEnv("HOME", home.c_str());
        setEnv("XDG_CONFIG_HOME", configHome.c_str());
        setEnv("XDG_DATA_HOME", dataHome.c_str());
        setEnv("KORVO_DATA_DIR", (temp / "korvo-data-dir").c_str());
        setEnv("APPIMAGE", (temp / "appimage/KORVO.AppImage").c_str());
    }

    // Variables a single case wants changed; the rest keep the private values.
    static void clearUserEnvironment() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) setEnv(name, nullptr);
    }

    std::filesystem::path configFolder() const { return configHome / "korvo/config"; }
    std::filesystem::path indexFile() const { return configFolder() / "installations.json"; }
};

// The supported disc's files with their sizes (sparse, contents do not matter) and the marker.
inline void makeInstalled(const std::filesystem::path& root) {
    const setup::DiscSpec& disc = setup::kSupportedDiscs[0];
    for (std::size_t i = 0; i < disc.fileCount; ++i) {
        const auto file = setup::discFolder(root, disc) / disc.files[i].path;
        writeFile(file, "");
        std::filesystem::resize_file(file, disc.files[i].size);
    }
    std::string error;
    if (!setup::writeInstallMarker(root, disc, error)) throw std::runtime_error(error);
}

// Runs the rest of a scope in another working folder, then goes back.
struct WorkingFolder {
    std::filesystem::path previous = std::filesystem::current_path();
    explicit WorkingFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
    ~WorkingFolder() { std::filesystem::current_path(previous); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
};

// A record at the root in the given mode, its game files installed when asked.
inline setup::Installation installationAt(const std::filesystem::path& root, setup::SaveMode mode,
                                          bool installedGame) {
    if (installedGame) makeInstalled(root);
    setup::Installation installation;
    installation.root = root;
    setup::configureSaveMode(installation, mode);
    return installation;
}

// Identifies one file version: a rename over the file gives a new inode.
inline ino_t inodeOf(const std::filesystem::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace korvo::test
