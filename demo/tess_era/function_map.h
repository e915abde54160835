#pragma once
// The function map of the demo boot executable, as a disassembler exports it: one row per
// function, "name,address,size", after a header line. The demo release writes it; the
// stand-in translator reads it.

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::demo {

inline constexpr std::uint32_t kDemoLoadAddress = 0x00100000u;

struct MappedFunction {
    std::string name;
    std::uint32_t address = 0;
    std::uint32_t size = 0;  // bytes, a multiple of 4
};

// The rows for the demo executable: spread over its first 512 KiB.
std::vector<MappedFunction> demoFunctionMap();

std::string functionMapText(const std::vector<MappedFunction>& functions);

// False with the error naming the line when a row is malformed.
bool parseFunctionMap(const std::string& text, std::vector<MappedFunction>& functions, std::string& error);

}  // namespace korvo::demo
