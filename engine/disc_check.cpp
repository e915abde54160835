/*
 * Runs the checks in order and stops at the first failure, which alone writes the error. On
 * success, check.iso has been opened on the image and matched.
 */
#include "engine/disc_check.h"

#include "setup/disc_extract.h"
#include "setup/paths.h"

namespace korvo::setup {

namespace fs = std::filesystem;

bool checkDiscImage(DiscCheck& check, std::string& error) {
    // Tested first because the mismatch message below dereferences the disc for its label.
    if (!check.disc) {
        error = "no disc to check against";
        return false;
    }
    // An empty name in the sentence would read as a path the player never typed.
    if (check.image.empty()) {
        error = "no disc image was given";
        return false;
    }
    if (!fs::exists(fs::status(check.image))) {
        error = "the disc image " + pathText(check.image) + " does not exist";
        return false;
    }
    // Receives the reason for a failed open, quoted inside the player's message.
    std::string reader;
    if (!check.iso.open(check.image, reader)) {
        error = pathText(check.image) + " is not a disc image (" + reader + ")";
        return false;
    }
    std::string match;
    if (!findSupportedDisc(check.iso, check.disc, 1, match)) {
        error = pathText(check.image.filename()) + " is not " + check.disc->label + ": " + match;
        return false;
    }
    return true;
}

}  // namespace korvo::setup
