#pragma once
// What the translator driver reports while it runs: its own stages and the progress lines
// that the translator writes into its log.

#include "engine/translator_driver.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo::setup {

// Hands {"main", stage, done, total} to the options' sink; false once the cancel flag is set.
bool reportCodegenProgress(const CodegenOptions& options, const std::string& stage, std::uint64_t done,
                           std::uint64_t total);

// The log-line callback: a line that begins with "[setup-timing] " and holds a begin or
// progress record is reported as (stage, done, total). False once the cancel flag is set.
bool parseTranslatorLine(const CodegenOptions& options, const std::string& line);

// The folder synchronisation's callback: ("synchronizing output", done, total).
bool reportOutputSyncProgress(const CodegenOptions& options, std::size_t done, std::size_t total);

}  // namespace korvo::setup
