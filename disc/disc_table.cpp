/*
 * Ties the one supported disc to its included file rows and their count.
 */
#include "setup/disc_spec.h"

#include <iterator>

namespace korvo::setup {

const DiscFile kKorvoPal[] = {
#include "disc_files.inc"
};

const DiscSpec kSupportedDiscs[1] = {{"Korvoria (PAL)", "korvo", kKorvoPal, std::size(kKorvoPal)}};

}  // namespace korvo::setup
