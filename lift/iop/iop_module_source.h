#pragma once
// The C++ source text of one lifted IOP module: a prologue, one chunk function per 512 code
// words, the chunk table and the entry function iopn_run_<ID> for the runtime's native layer.

#include "lift/iop/iop_lifted_module.h"

#include <cstdint>
#include <string>

namespace korvo::iop {

struct IopLiftCounts {
    std::uint32_t words = 0;        // every code word written, data words included
    std::uint32_t native = 0;       // jumps, branches and translated instructions
    std::uint32_t importStubs = 0;  // import stubs written
};

// counts may be null; when given, it is replaced with this module's counts.
std::string writeIopModuleSource(const LiftedIopModule& module, IopLiftCounts* counts);

}  // namespace korvo::iop
