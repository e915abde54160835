/*
 * Places the lifted VU1 and IOP source texts in their output folders and decides whether an
 * earlier result can be kept. The paths from liftedOutputPaths are handed to the later steps, and
 * the key made in decideVu1Cache is the one publishVu1Generation compares against before writing
 * the record. Both kinds of text go through placeTexts, which fills a staging folder and then
 * synchronizes the output with it. Publishing has to come last, after both placements.
 * Cancellation surfaces in two ways: the lifter callbacks throw, while the placing and publishing
 * steps return false.
 */
#include "engine/lifted_output.h"

#include "engine/file_primitives.h"
#include "engine/folder_sync.h"
#include "engine/timing.h"
#include "lift/iop/iop_lift.h"
#include "lift/iop/iop_lifted_module.h"
#include "lift/iop/iop_module_table.h"
#include "lift/vu1/microcode_images.h"
#include "setup/paths.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace korvo::setup {

// Only composes paths under one root; nothing is created or checked here, so a returned path may
// not exist yet.
LiftedOutputPaths liftedOutputPaths(const SetupOptions& options) {
    const fs::path root = dataDirectoryOrRoot(options);
    LiftedOutputPaths paths;
    paths.bootExecutable = root / "game/KRVO_104.58";
    paths.modules = paths.bootExecutable.parent_path() / "MODULES";
    paths.vu1Output = root / "recomp" / kVu1Unit;
    paths.iopOutput = root / "recomp/iop";
    paths.record = root / "cache/generation" / (std::string(kVu1Unit) + ".record");
    paths.vu1Staging = root / "build-setup" / kVu1Unit;
    paths.iopStaging = root / "build-setup/iop";
    return paths;
}

// These names must match the file names liftIopModules produces. If they differed,
// iopOutputComplete would reject a freshly placed folder and each later run would regenerate.
std::set<std::string> expectedIopTexts() {
    std::set<std::string> names{"iop_registry.cpp"};
    for (const iop::IopModuleSpec& module : iop::kIopModules)
        names.insert("iop_" + iop::iopModuleIdentifier(module.moduleName) + ".cpp");
    return names;
}

bool iopOutputComplete(const fs::path& folder, std::string& reason) {
    std::set<std::string> missing = expectedIopTexts();
    std::error_code ec;
    // If the folder cannot be opened, ec is set and the loop is skipped; a failing increment ends
    // it the same way. Both cases are sorted out after the loop.
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code statusError;
        // symlink_status does not follow links, so a link to a regular file counts as unexpected
        // even under an expected name.
        const bool regular = it->symlink_status(statusError).type() == fs::file_type::regular;
        // Each expected name is struck off as it is found, so erase returning 0 means a foreign
        // entry, and whatever remains after the loop is missing.
        if (missing.erase(name) == 0 || !regular) {
            reason = "the IOP output holds an unexpected entry " + name;
            return false;
        }
    }
    // A missing folder lacks every text; any other failure to read it is its own reason.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        reason = "the IOP output cannot be read: " + pathText(folder) + " (" + ec.message() + ")";
        return false;
    }
    if (!missing.empty()) {
        // The set is sorted, so the reason names the alphabetically first missing text, not all of
        // them.
        reason = "the IOP output lacks " + *missing.begin();
        return false;
    }
    return true;
}

std::vector<SemanticInput> vu1GenerationInputs(const std::vector<SemanticInput>& runtimeInputs,
                                               const fs::path& bootExecutable) {
    std::vector<SemanticInput> inputs = runtimeInputs;
    for (const fs::path& file : vu1::listVu1InputFiles(bootExecutable))
        inputs.push_back({"disc/" + file.filename().string(), file, std::nullopt});
    return inputs;
}

std::map<std::string, std::string> vu1GenerationMetadata(const std::string& producerIdentity) {
    return {{"producer", producerIdentity},
            {"unit", kVu1Unit},
            {"layout", "parts-" + std::to_string(kVu1ProgramsPerText) + "-1"},
            {"static-timing", "all"}};
}

Vu1CacheDecision decideVu1Cache(const SetupOptions& options, const LiftedOutputPaths& paths,
                                const std::vector<SemanticInput>& inputs,
                                const std::map<std::string, std::string>& metadata, bool producerUsable,
                                const std::string& runtimeError, const std::atomic<bool>* cancel) {
    Vu1CacheDecision decision;
    std::string keyError;
    // A forced rebuild does not prevent the key from being made, so the regenerated output can
    // still be published under it.
    if (options.reuseGeneratedOutput && producerUsable)
        decision.key = generationKey(inputs, metadata, keyError, cancel);
    // A failure to make the key takes precedence over the runtime inputs' error as the reason
    // passed on.
    decision.hit = keepGeneratedOutput(options.reuseGeneratedOutput, options.forceRebuild, paths.record, decision.key,
                                       paths.vu1Output, keyError.empty() ? runtimeError : keyError, decision.reason);
    std::string iopReason;
    // Checked only on a hit, so that a miss keeps its own reason. Turning the hit into a miss
    // leaves decision.key in place for the later publication.
    if (decision.hit && !iopOutputComplete(paths.iopOutput, iopReason)) {
        decision.hit = false;
        decision.reason = iopReason;
    }
    return decision;
}

namespace {

using NamedText = std::pair<std::string, std::string_view>;

// A staging folder emptied (whatever a stopped run left), the texts written into it in the
// given order with a cancel seen between files, then the output made equal to it: an output
// folder is never half-written, and unchanged files keep their times.
bool placeTexts(const fs::path& staging, const fs::path& output, const std::vector<NamedText>& texts,
                StepContext& context, const SyncProgress& progress, std::string& error) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    for (const auto& [name, text] : texts) {
        if (context.cancelled()) {
            error = "cancelled";
            // Early returns leave the staging folder behind; the next call empties it before
            // writing.
            return false;
        }
        if (!writeFileAtomically(staging / name, std::string(text), error)) return false;
    }
    if (!synchronizeFolder(staging, output, error, SyncMode::move, progress, {})) return false;
    fs::remove_all(staging, ec);
    return true;
}

}  // namespace

std::string vu1TextName(std::size_t index) {
    char name[64];
    // Index 7 gives "korvo_vu1_lifted_07.cpp"; from 100 on the number simply grows wider. Even a
    // 20-digit index needs 42 bytes with the terminator, so 64 is enough.
    std::snprintf(name, sizeof name, "korvo_vu1_lifted_%02zu.cpp", index);
    return name;
}

void logOrStop(StepContext& context, const std::string& line) {
    if (context.cancelled()) throw std::runtime_error("cancelled");
    context.log(line);
}

void reportVuLiftProgress(StepContext& context, std::uint64_t done, std::uint64_t total) {
    if (context.cancelled()) throw std::runtime_error("cancelled");
    // A total of zero counts as no progress instead of dividing by zero. 12 of 48 programs give
    // 0.25, reported as 0.225, because lifting fills only the first 0.9 of the bar.
    const double share = total != 0 ? static_cast<double>(done) / static_cast<double>(total) : 0;
    context.progress(std::string(kVu1Unit) + ": translating " + std::to_string(done) + "/" + std::to_string(total) +
                         " programs",
                     0.9 * share);
}

bool reportVuSyncProgress(StepContext& context, std::uint64_t done, std::uint64_t total) {
    // The bar stays at 0.95 during placement; only the counts in the text advance.
    context.progress(std::string(kVu1Unit) + ": synchronizing " + std::to_string(done) + "/" + std::to_string(total),
                     0.95);
    return !context.cancelled();
}

bool placeVu1Texts(const LiftedOutputPaths& paths, const std::vector<std::string>& texts, StepContext& context,
                   std::uint64_t parent, std::string& error) {
    tessera::timing::Span stage(context.timing(), "vu1_write", parent);
    std::vector<NamedText> named;
    // The pairs hold views into texts, not copies, so texts must stay unchanged until placeTexts
    // returns.
    for (std::size_t i = 0; i < texts.size(); ++i) named.emplace_back(vu1TextName(i), texts[i]);
    const auto progress = [&context](std::size_t done, std::size_t total) {
        return reportVuSyncProgress(context, done, total);
    };
    if (!placeTexts(paths.vu1Staging, paths.vu1Output, named, context, progress, error)) return false;
    stage.end("success");
    return true;
}

bool generateIopSources(const LiftedOutputPaths& paths, StepContext& context, std::string& error) {
    tessera::timing::Span stage(context.timing(), "iop", context.timingParent());
    context.progress("iop: translating the IOP modules", 0.95);
    std::map<std::string, std::string> files;
    if (!iop::liftIopModules(paths.modules, files, error,
                             [&context](const std::string& line) { context.log("iop: " + line); }))
        return false;
    // The map supplies the name order, and these views point into it, so files must outlive the
    // placement.
    const std::vector<NamedText> named(files.begin(), files.end());
    const auto continueUnlessCancelled = [&context](std::size_t, std::size_t) { return !context.cancelled(); };
    if (!placeTexts(paths.iopStaging, paths.iopOutput, named, context, continueUnlessCancelled, error)) return false;
    stage.end("success");
    return true;
}

bool publishVu1Generation(const LiftedOutputPaths& paths, const std::string& key,
                          const std::vector<SemanticInput>& inputs, const std::map<std::string, std::string>& metadata,
                          StepContext& context, std::uint64_t parent, std::string& error) {
    tessera::timing::Span stage(context.timing(), "cache_publish", parent, kVu1Unit);
    std::string keyError;
    // The inputs may have changed while the lift was running. Without keying them again, the
    // record could vouch for texts made from different inputs than its key describes.
    const std::string again = generationKey(inputs, metadata, keyError, context.cancelFlag());
    // A cancel during the second digest is a cancel, not a change of inputs.
    if (context.cancelled()) {
        error = "cancelled";
        return false;
    }
    if (again != key) {
        error = "VU generation inputs changed";
        return false;
    }
    if (!publishGeneration(paths.record, key, paths.vu1Output, error)) return false;
    stage.end("success");
    return true;
}

}  // namespace korvo::setup
