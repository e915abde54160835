#pragma once
// <regex> without a false warning: GCC 12 sees a moved-from std::function inside the regex
// compiler as maybe uninitialised when sanitizers are on, and the header is not ours to change.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
