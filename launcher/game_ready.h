#pragma once
// Whether the built game of the current release can start for an installation as it is.

#include "engine/setup_options.h"

#include <filesystem>
#include <string>

namespace korvo::setup {

// Asked once per decision (start-up, the end of a management job): with an unchanged release
// it reads only metadata, but a changed one costs a full identity over the release's files.
// The disc files are checked against the options' own disc table. `mayRefreshStamp` as for
// isBuildReady: false where the installation's lock is not held.
bool isGameReady(const SetupOptions& options, const std::filesystem::path& installRoot, const std::string& buildId,
                 bool mayRefreshStamp = true);

}  // namespace korvo::setup
