#pragma once
// The generated sources of the in-process lifters: where they go, which inputs and metadata key
// the VU1 output's cache record, whether that record still holds, and the IOP half (lift the
// disc's modules, write the texts into staging, place them). The record covers recomp/vu1 only,
// so it is trusted only while recomp/iop holds exactly the texts the IOP lift writes, and it is
// published only once both folders are placed: a run stopped between the halves leaves no
// record, and the next run regenerates both.

#include "engine/generation_cache.h"
#include "engine/setup_options.h"
#include "engine/setup_run.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korvo::setup {

inline constexpr const char* kVu1Unit = "vu1";
// Lifted programs per VU1 text; the record's "layout" names it, so a new count regenerates.
inline constexpr std::size_t kVu1ProgramsPerText = 24;

struct LiftedOutputPaths {
    std::filesystem::path bootExecutable;  // game/KRVO_104.58
    std::filesystem::path modules;         // game/MODULES
    std::filesystem::path vu1Output;       // recomp/vu1
    std::filesystem::path iopOutput;       // recomp/iop
    std::filesystem::path record;          // cache/generation/vu1.record
    std::filesystem::path vu1Staging;      // build-setup/vu1
    std::filesystem::path iopStaging;      // build-setup/iop
};

LiftedOutputPaths liftedOutputPaths(const SetupOptions& options);

// The file names the IOP lift gives: one per module of the built-in table and the registry.
std::set<std::string> expectedIopTexts();

// True when the folder holds exactly the expected IOP texts as regular files and nothing else;
// else false with the reason.
bool iopOutputComplete(const std::filesystem::path& folder, std::string& reason);

// The VU producer's runtime inputs, then "disc/<name>" per file the VU1 lifter reads.
std::vector<SemanticInput> vu1GenerationInputs(const std::vector<SemanticInput>& runtimeInputs,
                                               const std::filesystem::path& bootExecutable);
std::map<std::string, std::string> vu1GenerationMetadata(const std::string& producerIdentity);

// Whether both output folders may be kept, and why (the text the log and timing show).
struct Vu1CacheDecision {
    bool hit = false;
    std::string reason;
    std::string key;  // empty when no key could be made or none was wanted
};

// reuse off: "reuse disabled"; rebuild: "explicit rebuild" (the record is not read); no key:
// the key's or the runtime inputs' error; else the record's verification, a hit only when
// recomp/iop is complete as well.
Vu1CacheDecision decideVu1Cache(const SetupOptions& options, const LiftedOutputPaths& paths,
                                const std::vector<SemanticInput>& inputs,
                                const std::map<std::string, std::string>& metadata, bool producerUsable,
                                const std::string& runtimeError, const std::atomic<bool>* cancel);

// "korvo_vu1_lifted_%02zu.cpp": the name of the VU1 lifter's text of that index.
std::string vu1TextName(std::size_t index);

// The VU1 lifter's callbacks. Both stop the lift with a runtime error "cancelled" once a
// cancel was requested; a line is then not logged.
void logOrStop(StepContext& context, const std::string& line);
void reportVuLiftProgress(StepContext& context, std::uint64_t done, std::uint64_t total);
// The placement's: reports, then says whether to go on.
bool reportVuSyncProgress(StepContext& context, std::uint64_t done, std::uint64_t total);

// Writes the texts into the staging folder as vu1TextName(i) and makes recomp/vu1 equal to it,
// under the timing stage "vu1_write" below the given parent.
bool placeVu1Texts(const LiftedOutputPaths& paths, const std::vector<std::string>& texts, StepContext& context,
                   std::uint64_t parent, std::string& error);

// Lifts the modules, writes their texts into the staging folder in name order and makes
// recomp/iop equal to it. A cancel is seen between file writes and by the placement; the lift
// itself runs to its end.
bool generateIopSources(const LiftedOutputPaths& paths, StepContext& context, std::string& error);

// Publishes the VU1 record for the key once both folders are placed: keys the inputs again
// and refuses when they changed or a cancel came.
bool publishVu1Generation(const LiftedOutputPaths& paths, const std::string& key,
                          const std::vector<SemanticInput>& inputs, const std::map<std::string, std::string>& metadata,
                          StepContext& context, std::uint64_t parent, std::string& error);

}  // namespace korvo::setup
