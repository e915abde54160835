#pragma once
// The recorded outcomes of the demo boot executable's VU1 programs for the demo game's lift
// checks: each program that lifts, run by the reference interpreter from the game's fixed
// initial state in its image as the table's pieces load it.

#include "demo/boot_executable.h"

#include <string>

namespace korvo::demo {

// One lift_digests.inc row per program that lifts:
//   {"vu1", "FUNCTION", digest, image, imageSize, imageBase, entryPc},
// where the image is the micro memory from the lower of entryPc and the lowest reachable pair
// to the end of the higher of endPc and the highest reachable pair: every byte a footprint
// of the program can cover.
bool vu1DigestRows(const DemoBootExecutable& exe, std::string& rows, std::string& error);

}  // namespace korvo::demo
