#pragma once
// A folder tree as a map from relative path to content: one comparison shows that a source
// stayed untouched or that exactly the expected files are left.

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace korvo::test {

using FileTree = std::map<std::string, std::string>;

// Short texts as they are, so that a failing comparison shows them; longer ones by size and hash.
inline std::string summary(const std::string& text) {
    if (text.size() <= 64) return text;
    return std::to_string(text.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(text));
}

// Every file, folder and link below the folder, as relative texts: what a step added or
// removed shows as a difference.
inline std::set<std::string> pathsBelow(const std::filesystem::path& folder) {
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        paths.insert(it->path().lexically_relative(folder).string());
    return paths;
}

// Regular files only; a folder that holds nothing shows as its path with a trailing "/".
inline FileTree fileTree(const std::filesystem::path& folder) {
    FileTree tree;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(folder).string();
        if (it->is_symlink())
            tree[relative] = "->";
        else if (it->is_regular_file())
            tree[relative] = summary(readFile(it->path()));
        else if (it->is_directory() && std::filesystem::is_empty(it->path()))
            tree[relative + "/"] = "";
    }
    return tree;
}

// The tree as fileTree shows it.
inline FileTree summarized(FileTree tree) {
    for (auto& entry : tree) entry.second = summary(entry.second);
    return tree;
}

// As fileTree shows it: a path with a trailing "/" is a folder that holds nothing.
inline void writeTree(const std::filesystem::path& folder, const FileTree& tree) {
    for (const auto& [path, text] : tree) {
        if (!path.empty() && path.back() == '/')
            std::filesystem::create_directories(folder / path);
        else
            writeFile(folder / path, text);
    }
}

}  // namespace korvo::test
