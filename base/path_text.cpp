/*
 * Copies native bytes between paths and strings, with no re-encoding or normalising.
 */
#include "base/path_text.h"

namespace korvo::base {

std::string pathText(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path pathFromText(const std::string& text) { return std::filesystem::path(text); }

}  // namespace korvo::base
