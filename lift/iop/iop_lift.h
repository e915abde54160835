#pragma once
// The IOP module lifter's entry: checks, loads and relocates each of the disc's IOP modules at
// its fixed address, translates its code into a module text, and writes the registry text over
// them all. The texts are returned in memory; nothing is written to disk.

#include "base/lift_log.h"
#include "lift/iop/iop_module_table.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace korvo::iop {

using base::LiftLogCallback;

// Lifts the built-in table's modules from modulesFolder. Sets files["iop_<ID>.cpp"] for each
// module and files["iop_registry.cpp"] after the last; false with error set on the first
// failure, leaving the texts of the modules before it.
bool liftIopModules(const std::filesystem::path& modulesFolder, std::map<std::string, std::string>& files,
                    std::string& error, const LiftLogCallback& log);

// The same over a given table.
bool liftIopModuleTable(std::span<const IopModuleSpec> table, const std::filesystem::path& modulesFolder,
                        std::map<std::string, std::string>& files, std::string& error, const LiftLogCallback& log);

// A module file's code section: the .text section's address and size as the file gives them,
// and the lowest address of the image's loadable segments.
struct IrxCodeSection {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint32_t lowestLoadAddress = 0;
};

std::optional<IrxCodeSection> findIrxCodeSection(const std::uint8_t* data, std::size_t size);

}  // namespace korvo::iop
