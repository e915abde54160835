// A game built without lifted VU1 programs runs none.

#include "game/lift_checks.h"

namespace korvo::game {

std::vector<LiftRun> runVu1Programs() { return {}; }

}  // namespace korvo::game
