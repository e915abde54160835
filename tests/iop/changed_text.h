#pragma once
// Writes a generated text only when it changed, so that a rebuild does not recompile it.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace korvo::iop::test {

inline bool writeChangedText(const std::filesystem::path& file, const std::string& text, const char* program) {
    {
        std::ifstream in(file, std::ios::binary);
        if (in && std::string(std::istreambuf_iterator<char>(in), {}) == text) return true;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) return true;
    std::fprintf(stderr, "%s: cannot write %s\n", program, file.string().c_str());
    return false;
}

}  // namespace korvo::iop::test
