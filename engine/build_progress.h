#pragma once
// Progress of the game build, read from Ninja's status lines ("[12/345] ...").

#include <string>
#include <string_view>

namespace korvo::setup {

struct BuildProgress {
    int done = 0;
    int total = 0;
    std::string phase;  // "configure", "build" or "link"
};

// The last valid status in the last 4096 bytes of the text; {0, 0, ""} without one.
BuildProgress parseBuildProgress(std::string_view text);

// The parsed record when it has a total, else the previous one.
BuildProgress latestBuildProgress(const BuildProgress& previous, std::string_view text);

// "Compiling 12 of 345 (3%)", "configuring the build" or "building and linking".
std::string buildProgressText(const BuildProgress& progress);

}  // namespace korvo::setup
