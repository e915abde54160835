// kIopModules, from the generated table.
#include "lift/iop/iop_module_table.h"

namespace korvo::iop {

// Unsized here: a table with another row count conflicts with the header's declaration.
const IopModuleSpec kIopModules[] = {
#include "iop_modules.inc"
};

}  // namespace korvo::iop
