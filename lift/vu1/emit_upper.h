#pragma once
// The C++ statement of one upper (FMAC-side) VU instruction, and the two text pieces the lower
// side shares with it: the operand text of a VF register and the masked write of a lane set.

#include "lift/vu1/vu_decode.h"

#include <cstdint>
#include <map>
#include <string>

namespace korvo::vu1 {

// VF register -> the lanes (VU order) known to hold a value that needs no normalisation.
using VuNormalLanes = std::map<std::uint32_t, std::uint32_t>;

// The table of the pair being emitted on this thread; null: nothing is known. Set it only
// through VuNormalLanesScope.
extern thread_local const VuNormalLanes* currentNormalLanes;

// Installs a table (or none) for one emitVuUpper call and removes it again, also when the
// call throws.
class VuNormalLanesScope {
public:
    explicit VuNormalLanesScope(const VuNormalLanes* table) : previous_(currentNormalLanes) {
        currentNormalLanes = table;
    }
    ~VuNormalLanesScope() { currentNormalLanes = previous_; }
    VuNormalLanesScope(const VuNormalLanesScope&) = delete;
    VuNormalLanesScope& operator=(const VuNormalLanesScope&) = delete;

private:
    const VuNormalLanes* previous_;
};

// "vf[N]" when the installed table knows the requested lanes of register N (never N = 0) to be
// normal, else "norm(vf[N])".
std::string vuOperandText(std::uint32_t reg, std::uint32_t lanes);

// The write of expression into destination under a VU-order lane mask: empty for no lanes,
// a plain assignment for all four, a blend with the runtime-order mask otherwise.
std::string emitVuMaskedWrite(const std::string& destination, const std::string& expression, std::uint32_t dest);

// One statement ending in ";", or empty. Throws "Unknown upper op: <mnemonic>" for the
// operations it does not write.
std::string emitVuUpper(const VuUpperFields& upper);

}  // namespace korvo::vu1
