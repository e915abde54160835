#pragma once
// The disc image a setup run checks and copies: the image opened and matched against the
// supported disc it must be before a single file is copied from it.

#include "setup/disc_spec.h"
#include "setup/iso_image.h"

#include <filesystem>
#include <string>

namespace korvo::setup {

struct DiscCheck {
    std::filesystem::path image;
    const DiscSpec* disc = nullptr;  // null when the options list no supported disc
    IsoImage iso;
};

// Opens the image and matches it by names and sizes; false with the player's message. Errors
// other than a missing image while asking for its status are thrown as file-system errors.
bool checkDiscImage(DiscCheck& check, std::string& error);

}  // namespace korvo::setup
