/*
 * Decides whether the lifted VU1 and IOP sources of an earlier run still hold, and generates them
 * anew if not. The cache decision compares the current inputs and producer identity with the
 * stored record. A hit ends the step at once; a miss lifts the VU1 programs, places their texts,
 * generates the IOP sources and publishes the new record last. That order matters, because a
 * record must not exist beside output that is only partly placed. Timing spans follow the same
 * path under one parent span.
 */
#include "engine/vu_step.h"

#include "engine/lifted_output.h"
#include "engine/producer_identity.h"
#include "engine/timing.h"

#include <system_error>

namespace korvo::setup {

namespace fs = std::filesystem;
using tessera::timing::Span;

bool vuStep(const SetupOptions& options, StepContext& context, std::string& error) {
    return vuStepWith(vu1::liftVu1Programs, options, context, error);
}

bool vuStepWith(const Vu1Lifter& lift, const SetupOptions& options, StepContext& context, std::string& error) {
    const LiftedOutputPaths paths = liftedOutputPaths(options);
    std::vector<SemanticInput> runtimeInputs;
    std::string runtimeError;
    const bool runtimeFound = vuProducerRuntimeInputs(runtimeInputs, runtimeError);
    const std::string producer = vuProducerIdentity();
    // Without the runtime inputs or a well-formed digest the producer cannot be identified; the
    // decision is told so and also receives the reason in runtimeError.
    const bool producerUsable = runtimeFound && isDigestText(producer);

    Span vu1(context.timing(), kVu1Unit, context.timingParent());
    // This span takes vu1.id as its parent, so vu1 has to be opened first.
    Span validation(context.timing(), "cache_validation", vu1.id, kVu1Unit);
    context.progress(std::string(kVu1Unit) + ": checking generated output", 0);

    const std::vector<SemanticInput> inputs = vu1GenerationInputs(runtimeInputs, paths.bootExecutable);
    const std::map<std::string, std::string> metadata = vu1GenerationMetadata(producer);
    const Vu1CacheDecision decision =
        decideVu1Cache(options, paths, inputs, metadata, producerUsable, runtimeError, context.cancelFlag());

    const std::string inputKey = decision.key.empty() ? "unavailable" : decision.key;
    validation.counts["hit"] = decision.hit ? 1 : 0;
    validation.fields["reason"] = decision.reason;
    validation.fields["input_key"] = inputKey;
    validation.end("success");
    vu1.fields["input_key"] = inputKey;
    vu1.fields["producer"] = producer;

    // Asked before the hit is used and before the old record is removed, so a run cancelled here
    // fails but leaves the earlier record in place.
    if (context.cancelled()) {
        error = "cancelled";
        return false;
    }
    if (decision.hit) {
        context.log(std::string(kVu1Unit) + ": " + decision.reason);
        vu1.end("cache_hit");
        return true;
    }

    // From here until the new record is published, no record describes the output.
    if (options.reuseGeneratedOutput) {
        std::error_code ignored;
        fs::remove(paths.record, ignored);
    }
    std::string why = decision.reason;
    // The first case that applies names the reason: with forceRebuild set and reuse off, the log
    // says "explicit rebuild". If none applies, the cache decision's own reason stays.
    if (options.forceRebuild)
        why = "explicit rebuild";
    else if (!options.reuseGeneratedOutput)
        why = "reuse disabled";
    else if (decision.key.empty())
        why = "producer identity unavailable";
    context.log(std::string(kVu1Unit) + ": generating (" + why + ")");

    std::vector<std::string> texts;
    {
        Span generate(context.timing(), "vu1_generate", vu1.id);
        const auto log = [&context](const std::string& line) { logOrStop(context, line); };
        const auto progress = [&context](std::size_t done, std::size_t total) {
            reportVuLiftProgress(context, done, total);
        };
        // The callbacks hold context by reference, which is enough because they are made for this
        // call inside the block.
        if (!lift(paths.bootExecutable, texts, error, log, {}, kVu1ProgramsPerText, progress)) return false;
        generate.end("success");
    }
    if (!placeVu1Texts(paths, texts, context, vu1.id, error)) return false;

    // The record covers recomp/vu1 but is trusted only beside a complete recomp/iop, so it is
    // published once both are placed: a run stopped in the IOP half leaves no record behind.
    if (!generateIopSources(paths, context, error)) return false;
    // An empty key could not identify these inputs to a later run, so the output is kept without a
    // record.
    if (options.reuseGeneratedOutput && !decision.key.empty() &&
        !publishVu1Generation(paths, decision.key, inputs, metadata, context, vu1.id, error))
        return false;
    vu1.end("success");
    return true;
}

}  // namespace korvo::setup
