/*
 * Turns a program name into the ordered list of paths to try, without checking that any of them
 * exists.
 */
#include "engine/program_candidates.h"

#include <cstdlib>

namespace korvo::setup {

std::vector<std::string> programCandidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    const char* value = std::getenv("PATH");
    const std::string list = value ? value : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = list.find(':', start);
        const std::string element = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // For ls, /bin::/usr/bin gives /bin/ls, ls, /usr/bin/ls; a set but empty PATH gives ls
        // alone.
        candidates.push_back(element.empty() ? program : element + "/" + program);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return candidates;
}

}  // namespace korvo::setup
