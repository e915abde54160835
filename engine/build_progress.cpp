/*
 * Takes the last valid [done/total] marker near the end of the build output and words it for
 * display. Output without one leaves the previous progress in place.
 */
#include "engine/build_progress.h"

#include "engine/std_regex.h"

#include <charconv>
#include <cstdint>

namespace korvo::setup {
namespace {

constexpr std::size_t kSearchedTail = 4096;

const std::regex& statusPattern() {
    static const std::regex pattern("\\[(\\d+)/(\\d+)\\]");  // thread-safe on first use
    return pattern;
}

bool readInt(const std::csub_match& digits, int& value) {
    const char* first = &*digits.first;
    const char* last = first + digits.length();
    const auto result = std::from_chars(first, last, value);
    // Fails on a number too large for int, so the caller skips that marker.
    return result.ec == std::errc() && result.ptr == last;
}

}  // namespace

BuildProgress parseBuildProgress(std::string_view text) {
    // A marker cut here loses its opening bracket, so [12/40] cannot be misread as 2/40.
    if (text.size() > kSearchedTail) text = text.substr(text.size() - kSearchedTail);
    BuildProgress found;
    for (std::cregex_iterator it(text.data(), text.data() + text.size(), statusPattern()), end; it != end; ++it) {
        const std::cmatch& match = *it;
        int done = 0;
        int total = 0;
        // [5/3] or [0/0] is skipped, keeping the values of an earlier marker.
        if (!readInt(match[1], done) || !readInt(match[2], total) || total <= 0 || total < done) continue;
        found.done = done;
        found.total = total;
        const std::size_t after = static_cast<std::size_t>(match.position(0) + match.length(0));
        // With nothing after the marker, substr yields an empty view and the phase is build.
        found.phase = text.substr(after, 9) == " Linking " ? "link" : "build";
    }
    return found;
}

BuildProgress latestBuildProgress(const BuildProgress& previous, std::string_view text) {
    BuildProgress parsed = parseBuildProgress(text);
    return parsed.total >= 1 ? parsed : previous;
}

std::string buildProgressText(const BuildProgress& progress) {
    if (progress.total > 0) {
        // Widened before multiplying so large counts cannot overflow; division rounds down, so 2
        // of 3 shows 66%.
        const auto percent = static_cast<std::int64_t>(progress.done) * 100 / progress.total;
        return "Compiling " + std::to_string(progress.done) + " of " + std::to_string(progress.total) + " (" +
               std::to_string(percent) + "%)";
    }
    return progress.phase == "configure" ? "configuring the build" : "building and linking";
}

}  // namespace korvo::setup
