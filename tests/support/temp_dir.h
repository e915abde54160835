/*
 * Makes a uniquely named folder under the system's temporary directory when a TempDir is
 * constructed and deletes the whole tree in its destructor. Creation throws on failure, while
 * cleanup uses error codes. The two helpers read and write a file's text in one call.
 */
#pragma once
// A private folder per test, removed afterwards.

#include "base/file_io.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace korvo::test {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the six X in place, so it needs a writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "korvo-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Tests may leave read-only folders behind; make them removable first.
        for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // The bits are added before the increment steps into the folder, so one that forbade
            // reading can be entered. Links are skipped because permissions() follows them and
            // would change a folder outside the tree.
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// The file's bytes; empty when it cannot be opened.
inline std::string readFile(const std::filesystem::path& file) {
    std::string text;
    korvo::base::readWholeFile(file, text);
    return text;
}

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace korvo::test
