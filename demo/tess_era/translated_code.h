#pragma once
// The C++ text the demo translator makes of the boot executable and its function map.

#include "demo/tess_era/function_map.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvo::demo {

struct OutputFile {
    std::string name;
    std::string text;
};

// One "tess_functions_NNN.cpp" per functionsPerFile functions and "tess_manifest.cpp" with
// the digest that running them all must give. False when a function lies outside the input.
bool translateFunctions(const std::string& input, std::uint32_t loadAddress,
                        const std::vector<MappedFunction>& functions, std::size_t functionsPerFile,
                        std::vector<OutputFile>& files, std::string& error,
                        const std::function<void(std::size_t, std::size_t)>& progress);

}  // namespace korvo::demo
