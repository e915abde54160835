#pragma once
// An IOP module's export tables sit among its code words and are data: a header word
// 0x41C00000, a zero word, a version word, a name of printable bytes, then the function
// addresses up to a zero word.

#include "lift/iop/iop_lifted_module.h"

#include <cstdint>
#include <vector>

namespace korvo::iop {

inline constexpr std::uint32_t kIopExportTableMagic = 0x41C00000u;

// Addresses of every export-table word, ascending; the module's dataWordAddresses are ignored.
std::vector<std::uint32_t> findIopExportTables(const LiftedIopModule& module);

}  // namespace korvo::iop
