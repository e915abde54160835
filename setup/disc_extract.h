#pragma once
// Which supported disc an image is (by names and sizes alone, so the wizard answers at
// once), and the verified copy of its listed files: every file is proven against its
// SHA-256 before it gets its final name, and files already proven are kept, so an
// interrupted extraction resumes where it stopped.

#include "setup/disc_spec.h"
#include "setup/iso_image.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace korvo::setup {

struct ExtractProgress {
    std::string file;  // the table path being handled
    std::uint64_t doneBytes = 0;
    std::uint64_t totalBytes = 0;
};

const DiscSpec* findSupportedDisc(const IsoImage& image, const DiscSpec* specs, std::size_t count, std::string& error);

// The callback may be empty; returning false stops the extraction with "cancelled".
bool extractDisc(IsoImage& image, const DiscSpec& spec, const std::filesystem::path& destination,
                 const std::function<bool(const ExtractProgress&)>& progress, std::string& error);

}  // namespace korvo::setup
