#pragma once
// Paths are byte strings on Linux; the system treats them as UTF-8 text. The general path
// helpers that every library above setup/ may use.

#include "base/path_text.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

using base::pathFromText;
using base::pathText;

std::vector<std::string> nativeArguments(int argc, char** argv);

// The last element of a lexically normal path loses its trailing separator ("/" stays "/").
std::filesystem::path withoutTrailingSeparator(std::filesystem::path path);

// An environment variable as a path; empty when unset or empty.
std::filesystem::path environmentPath(const char* name);

}  // namespace korvo::setup
