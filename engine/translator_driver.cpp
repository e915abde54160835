/*
 * Produces the generated code of one codegen profile, or keeps the existing output when its key
 * shows that it still fits. generateCode asks the translator what its output depends on, builds a
 * key from that and checks the cached output against it. On a miss it runs the translator in a
 * scratch folder, moves the result into the installation and publishes the new record last. Spans
 * time the steps, and one left by an early return is logged as incomplete.
 */
#include "engine/translator_driver.h"

#include "engine/file_primitives.h"
#include "engine/folder_sync.h"
#include "engine/generation_cache.h"
#include "engine/process_with_log.h"
#include "engine/producer_identity.h"
#include "engine/translator_config.h"
#include "engine/translator_progress.h"

#include "base/file_io.h"
#include "setup/paths.h"

#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

using tessera::timing::Span;

constexpr const char* kUnavailable = "unavailable";

// The inputs of the profile's key: the translator's own, then the driver's three.
std::vector<SemanticInput> keyInputs(std::vector<SemanticInput> inputs, const fs::path& releaseRoot,
                                     const fs::path& workRoot) {
    // The list is taken by value, so the caller's dependencies stay as they were and the key can
    // be built from the same list again after the run.
    const CodegenProfile& profile = kMainCodegenProfile;
    inputs.push_back({"disc", workRoot / profile.input, std::nullopt});
    inputs.push_back({"config", releaseRoot / profile.config, std::nullopt});
    inputs.push_back({"function-map", releaseRoot / profile.functionMap, std::nullopt});
    return inputs;
}

// The translator reads its paths from TOML text, which must be UTF-8: a path that is not
// would make the whole file unreadable to it, and the player would only learn that the
// translator failed.
bool checkTranslatorPaths(std::initializer_list<const fs::path*> paths, std::string& error) {
    for (const fs::path* path : paths) {
        // The output path is not the only risk: one bad byte in any of the paths spoils the same
        // file, so the first one found stops the run.
        if (!isUtf8Text(pathText(*path))) {
            error = "the recompiler cannot be given a path that is not valid UTF-8 text: " + pathText(*path);
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns true for a cache hit and for a finished generation; on false, error holds the reason,
// which is "cancelled" for the cancel checks made here. The session may be null: the spans then do
// nothing and the translator gets no timing arguments. Filesystem calls made without an error_code
// throw instead of returning false.
bool generateCode(const fs::path& releaseRoot, const fs::path& translatorPath, const fs::path& logFolder,
                  const std::function<bool(const char*, int, int)>& unitProgress, std::string& error,
                  const fs::path& dataFolder, tessera::timing::Session* session, std::uint64_t parent,
                  const CodegenOptions& options) {
    const CodegenProfile& profile = kMainCodegenProfile;
    // The cancel pointer may be null, which means the run cannot be cancelled this way. The flag
    // can change at any moment, so it is read again between steps.
    const auto cancelled = [&] { return options.cancel && options.cancel->load(); };

    // Folders.
    const fs::path workRoot = dataFolder.empty() ? releaseRoot : dataFolder;
    {
        std::error_code ignored;
        fs::create_directories(logFolder, ignored);
    }
    // Resolved once against the current directory, so hashing, the dependency query and the run
    // all name the same file.
    const fs::path translator = fs::absolute(translatorPath);
    const fs::path workFolder = workRoot / "build-setup" / "codegen" / profile.name;
    const fs::path recordFile = workRoot / "cache" / "generation" / (std::string(profile.name) + ".record");
    const fs::path outputFolder = workRoot / profile.output;
    const fs::path mainLog = logFolder / (std::string(profile.name) + ".log");

    // The translator's identity, for the timing records only.
    std::string identity;
    if (session) {
        Span stage(session, "translator_identity", parent);
        std::string ignored;
        identity = sha256File(translator, ignored);
        // A failed hash does not stop generation; it only marks the timing records.
        if (identity.empty()) identity = kUnavailable;
        stage.end(identity == kUnavailable ? "failed" : "success");
    }

    // What the translator says its output depends on.
    std::vector<SemanticInput> dependencies;
    std::string dependencyError;
    // After a failed query the list is emptied, so a partial answer cannot become a key. The run
    // then goes on without one: it generates, but publishes no record.
    if (options.reuseGeneratedOutput &&
        !translatorDependencyIdentity(translator, releaseRoot, logFolder / "producer.log", dependencies,
                                      dependencyError, options.cancel))
        dependencies.clear();

    // Lives until the function returns, and its id is the parent of the spans below.
    Span profileStage(session, "profile", parent, profile.name);
    if (cancelled()) {
        error = "cancelled";
        return false;
    }
    Span validation(session, "cache_validation", profileStage.id, profile.name);
    reportCodegenProgress(options, "checking generated output", 0, 0);

    // The key.
    std::string key;
    std::string keyError;
    if (options.reuseGeneratedOutput && !dependencies.empty())
        key = generationKey(keyInputs(dependencies, releaseRoot, workRoot), {{"profile", profile.name}}, keyError);

    // Validation.
    std::string reason;
    // When there are no dependencies no key was attempted, keyError is empty, and the dependency
    // error is passed on as the explanation.
    const bool hit = keepGeneratedOutput(options.reuseGeneratedOutput, options.forceRebuild, recordFile, key,
                                         outputFolder, !keyError.empty() ? keyError : dependencyError, reason);

    const std::string keyText = key.empty() ? kUnavailable : key;
    validation.counts["hit"] = hit ? 1 : 0;
    validation.fields["reason"] = reason;
    validation.fields["input_key"] = keyText;
    // Success means that the check was carried out, on a miss as well; the hit count tells which
    // it was.
    validation.end("success");
    profileStage.fields["input_key"] = keyText;
    profileStage.fields["translator_sha256"] = identity.empty() ? kUnavailable : identity;

    // Called on a hit and on a miss alike, before anything is generated. A callback that returns
    // false cancels the run.
    if (unitProgress && !unitProgress(profile.name, 0, 1)) {
        error = "cancelled";
        return false;
    }

    // Hit: nothing is run, copied or written.
    if (hit) {
        reportCodegenProgress(options, "verified cached output", 1, 1);
        profileStage.end("cache_hit");
        return true;
    }

    // Miss. The record goes first, so an interrupted run never leaves one that matches a
    // half-written output.
    const bool keyMissing = options.reuseGeneratedOutput && key.empty();
    reportCodegenProgress(options, "generating: " + (keyMissing ? (!keyError.empty() ? keyError : dependencyError) : reason),
                          0, 0);
    // A record that does not exist is no error. A removal that fails throws, so generation does
    // not begin with the old record still in place.
    if (options.reuseGeneratedOutput) fs::remove(recordFile);

    // Preparation.
    {
        Span prepare(session, "profile_prepare", profileStage.id, profile.name);
        if (cancelled()) {
            error = "cancelled";
            return false;
        }
        // Leftovers of an interrupted run would otherwise be moved into the installation together
        // with the new files.
        fs::remove_all(workFolder);
        fs::create_directories(workFolder / "output");
        std::string base;
        // An empty configuration counts as missing: it has no lines in which the paths could be
        // replaced.
        if (!korvo::base::readWholeFile(releaseRoot / profile.config, base) || base.empty()) {
            error = std::string("missing recompiler configuration ") + profile.config;
            return false;
        }
        // The disc and function map paths must stay the ones keyInputs uses, or the key would
        // describe other files than the translator reads.
        const fs::path input = workRoot / profile.input;
        const fs::path functionMap = releaseRoot / profile.functionMap;
        const fs::path output = workFolder / "output";
        if (!checkTranslatorPaths({&input, &functionMap, &output}, error)) return false;
        if (!writeFileAtomically(workFolder / "config.toml", translatorConfigText(base, input, functionMap, output),
                                 error))
            return false;
        // A failed removal of the earlier log does not stop the run.
        std::error_code ignored;
        fs::remove(mainLog, ignored);
        prepare.end("success");
    }

    // The translator.
    std::vector<std::string> arguments = {pathText(workFolder / "config.toml")};
    if (session) {
        // With a session the identity is never empty here: it is the hash or "unavailable".
        arguments.insert(arguments.end(), {"--timing-run", session->run, "--timing-profile", profile.name,
                                           "--timing-identity", identity});
    }
    ProcessResult result;
    {
        Span child(session, "translator_child", profileStage.id, profile.name);
        result = runProcessWithLog(
            translator, arguments, releaseRoot, mainLog,
            [&options](const std::string& line) { return parseTranslatorLine(options, line); }, options.cancel);
        // Exit code 0 is tested first, so a translator that finished just as a cancel arrived is
        // logged as a success, although the function then returns "cancelled".
        child.end(result.started && result.exitCode == 0 ? "success" : result.cancelled ? "cancelled" : "failed");
    }

    // Tested before the exit code, so a translator ended by a cancel is not reported as having
    // failed. The flag is read as well, for a cancel that came after the process had ended.
    if (result.cancelled || cancelled()) {
        error = "cancelled";
        return false;
    }
    // The exit code counts only if the process started. In that case the message points to the
    // log; otherwise result.error says why it did not start.
    if (result.started && result.exitCode != 0) {
        error = std::string("the recompiler failed on ") + profile.name + " (exit " + std::to_string(result.exitCode) +
                "); see " + pathText(mainLog);
        return false;
    }
    if (!result.started) {
        error = result.error;
        return false;
    }

    // Into the installation.
    {
        Span sync(session, "output_sync", profileStage.id, profile.name);
        // Until this call the function has written nothing to the output folder, so a failed
        // translator leaves the earlier files there.
        if (!synchronizeFolder(
                workFolder / "output", outputFolder, error, SyncMode::move,
                [&options](std::size_t done, std::size_t total) { return reportOutputSyncProgress(options, done, total); },
                {}))
            return false;
        sync.end("success");
    }

    {
        Span cleanup(session, "profile_cleanup", profileStage.id, profile.name);
        // Reached only after a complete sync. Earlier failures leave the work folder with its
        // config.toml, and the next miss clears it.
        fs::remove_all(workFolder);
        cleanup.end("success");
    }

    // Publication, once the key is known not to have moved while the translator ran.
    if (options.reuseGeneratedOutput && !key.empty()) {
        Span publish(session, "cache_publish", profileStage.id, profile.name);
        if (cancelled()) {
            error = "cancelled";
            return false;
        }
        std::string againError;
        // The translator is not asked again; the same list is keyed anew to detect changed inputs.
        // If the disc input was replaced meanwhile and the key went from K1 to K2, the run fails.
        // The new files are already in the output folder by then, but no record is published for
        // them.
        const std::string again =
            generationKey(keyInputs(dependencies, releaseRoot, workRoot), {{"profile", profile.name}}, againError);
        if (again != key) {
            error = "translation inputs changed during generation";
            return false;
        }
        // Comes after the sync and the second key, so the record is written only for output that
        // is fully in place.
        if (!publishGeneration(recordFile, key, outputFolder, error)) return false;
        publish.end("success");
    }

    profileStage.end("success");
    return true;
}

}  // namespace korvo::setup
