#pragma once
// The recorded outcomes of the demo disc's IOP modules for the demo game's lift checks: each
// module loaded at its fixed address and run by the reference interpreter from the game's fixed
// initial state.

#include "demo/iop_modules.h"

#include <string>
#include <vector>

namespace korvo::demo {

// One lift_digests.inc row per module: {"iop", "NAME", digest, image, imageSize, imageBase},
bool iopDigestRows(const std::vector<DemoIopModule>& modules, std::string& rows, std::string& error);

}  // namespace korvo::demo
