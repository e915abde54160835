/*
 * Turns a module name into characters allowed in a C++ identifier, one for one, by fixed ASCII
 * ranges and so independent of the locale.
 */
#include "lift/iop/iop_lifted_module.h"

namespace korvo::iop {

std::string iopModuleIdentifier(const std::string& name) {
    std::string id;
    id.reserve(name.size());
    for (const char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        id.push_back(keep ? c : '_');
    }
    return id.empty() ? std::string("module") : id;
}

}  // namespace korvo::iop
