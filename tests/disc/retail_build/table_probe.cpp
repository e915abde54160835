// Prints what the built-in tables of this build hold, one fact a line, for the retail tables
// check to compare with the folder the build was given.
#include "lift/iop/iop_module_table.h"
#include "lift/vu1/program_table.h"
#include "setup/disc_spec.h"

#include <cstdio>

int main() {
    const korvo::setup::DiscSpec& disc = korvo::setup::kSupportedDiscs[0];
    std::printf("disc files: %zu\n", disc.fileCount);
    for (std::size_t i = 0; i < disc.fileCount; ++i) {
        const korvo::setup::DiscFile& f = disc.files[i];
        std::printf("disc file: {\"%s\", %lluull, \"%s\"}\n", f.path, static_cast<unsigned long long>(f.size),
                    f.sha256);
    }
    std::printf("boot executable: \"%s\"\n", korvo::vu1::kVu1BootExecutableSha256);
    const korvo::vu1::Vu1InputRow& last = korvo::vu1::kVu1InputRows[korvo::vu1::kVu1ProgramCount - 1];
    std::printf("last VU1 row: %s \"%s\"\n", last.functionName, last.rangeSha256);
    const korvo::iop::IopModuleSpec& module = korvo::iop::kIopModules[korvo::iop::kIopModuleCount - 1];
    std::printf("last IOP module: {\"%s\", \"%s\", %uu, 0x%016llxull\n", module.fileName, module.moduleName,
                module.size, static_cast<unsigned long long>(module.fnv1a64));
    return 0;
}
