#pragma once
// iop_registry.cpp: declares every lifted module's entry function and registers the modules
// (name, code address and size, code hash, entry, data words) with the runtime.

#include "lift/iop/iop_lifted_module.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::iop {

std::string writeIopRegistry(const std::vector<LiftedIopModule>& modules);

// 64-bit FNV-1a over the code bytes as they lie in IOP memory, data words read as zero.
std::uint64_t iopCodeHash(const LiftedIopModule& module);

}  // namespace korvo::iop
