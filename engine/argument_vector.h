#pragma once
// The argument vector both process starters hand to the new program, built before any fork
// (a child forked from a threaded launcher may not allocate).

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

// The program's own text first (as given, not the path a PATH search finds), then each
// argument, then a null entry. Not copyable: argv points into texts.
struct ArgumentVector {
    std::vector<std::string> texts;
    std::vector<char*> argv;

    ArgumentVector(const std::filesystem::path& program, const std::vector<std::string>& arguments);
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;
};

}  // namespace korvo::setup
