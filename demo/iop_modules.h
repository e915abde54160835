#pragma once
// The demo disc's 12 IOP modules. The build compiles them from demo/iop/ with the MIPS cross
// compiler and links each at address 0 with its relocations kept; here each linked image is
// written as an IOP relocatable module file, and the module table rows are made from them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvo::demo {

struct DemoIopModule {
    std::string fileName;  // inside MODULES
    std::string moduleName;
    std::uint32_t loadAddress = 0;
    std::string bytes;  // the IRX file
};

// The modules in the lifter's order, each made from <folder>/<moduleName>.elf.
bool makeDemoIopModules(const std::filesystem::path& folder, std::vector<DemoIopModule>& modules, std::string& error);

// An IOP relocatable module made from an image linked at 0 with --emit-relocs.
bool writeIrxModule(const std::string& linked, const std::string& moduleName, std::string& irx, std::string& error);

// The rows of the built-in module table: {"FILE.IRX", "NAME", size, fnv1a64, loadAddress},
std::string iopModuleTableRows(const std::vector<DemoIopModule>& modules);

}  // namespace korvo::demo
