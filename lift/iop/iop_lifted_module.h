#pragma once
// One IOP module as the text writers see it: its code as loaded and relocated, and the words
// among it that are data (export tables) and never run.

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::iop {

struct LiftedIopModule {
    std::string name;
    std::uint32_t base = 0;  // IOP address of codeWords[0]
    std::vector<std::uint32_t> codeWords;
    std::vector<std::uint32_t> dataWordAddresses;  // ascending
};

// Letters and digits stay, every other byte becomes '_'; "module" when nothing is left.
std::string iopModuleIdentifier(const std::string& name);

}  // namespace korvo::iop
