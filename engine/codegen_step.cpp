/*
 * Drives one translation run and maps the translator's reports onto a single fraction. codegenStep
 * sets up the weights, then hands generateCode two callbacks that share one CodegenProgressState.
 * The unit callback must come before that unit's reports, since it selects the unit and sums the
 * weight finished before it; the report callback then moves the fraction within that unit.
 */
#include "engine/codegen_step.h"

#include <algorithm>
#include <fstream>
#include <numeric>

namespace fs = std::filesystem;

namespace korvo::setup {

double functionListWeight(const fs::path& functionList) {
    std::ifstream in(functionList, std::ios::binary);
    std::string line;
    // A file that cannot be opened or has no first line still weighs 1; otherwise this read
    // consumes the header, so it is not counted.
    if (!in || !std::getline(in, line)) return 1;
    double count = 0;
    while (std::getline(in, line))
        if (!line.empty() && line != "\r") ++count;
    // A list with nothing but a header would count 0, and the weight is later a divisor.
    return std::max(count, 1.0);
}

std::string translatorStageLabel(const std::string& stage) {
    struct Label {
        const char* key;
        const char* text;
    };
    static constexpr Label kLabels[] = {
        {"config", "reading translation settings"},
        {"input_map", "reading game code and function map"},
        {"initialize", "reading game code and function map"},
        {"analysis", "analysing game functions"},
        {"recompile", "analysing game functions"},
        {"continuation_discovery", "following shared code paths"},
        {"entry_discovery", "finding additional game functions"},
        {"output", "writing generated code"},
        {"translator", "starting translator"},
    };
    for (const Label& label : kLabels)
        if (stage == label.key) return label.text;
    return stage;
}

std::string translatorProgressDetail(const CodegenProgress& p) {
    std::string detail = p.profile + ": " + translatorStageLabel(p.stage);
    if (p.total != 0) detail += " " + std::to_string(p.done) + "/" + std::to_string(p.total);
    return detail;
}

// With one unit of weight 200, "output" at 30/40 gives 0.5 + 0.5 * 0.75 = 0.875. A later
// "analysis" at 10/40 would give 0.125, but the max keeps 0.875. Verified cached output completes
// the unit at once; other stages leave the fraction as it was.
double advanceTranslatorProgress(CodegenProgressState& state, const CodegenProgress& p) {
    const double share = p.total != 0 ? static_cast<double>(p.done) / static_cast<double>(p.total) : 0;
    if (p.total != 0 && p.stage == "output")
        state.unitFraction = std::max(state.unitFraction, 0.5 + 0.5 * share);
    else if (p.total != 0 && p.stage == "analysis")
        state.unitFraction = std::max(state.unitFraction, 0.5 * share);
    else if (p.stage == "verified cached output")
        state.unitFraction = 1;
    // A negative index becomes a huge unsigned value here, so it fails the range check and weighs
    // 0.
    const std::size_t unit = static_cast<std::size_t>(state.currentUnit);
    const double weight = unit < state.unitWeights.size() ? state.unitWeights[unit] : 0;
    return (weight * state.unitFraction + state.finishedWeight) / state.totalWeight;
}

bool reportUnitStart(CodegenProgressState& state, StepContext& context, const char* name, int index, int) {
    state.currentUnit = index;
    // Without this reset, the max in advanceTranslatorProgress would carry the previous unit's
    // fraction into the new one.
    state.unitFraction = 0;
    // Clamped at both ends so the sum below stays inside the vector: a negative index counts no
    // finished units, one past the end counts them all.
    const std::size_t before = std::min(static_cast<std::size_t>(std::max(index, 0)), state.unitWeights.size());
    state.finishedWeight = std::accumulate(state.unitWeights.begin(), state.unitWeights.begin() + before, 0.0);
    context.progress(name, state.finishedWeight / state.totalWeight);
    context.log(std::string("recompiling or verifying ") + name);
    return !context.cancelled();
}

void reportTranslatorProgress(CodegenProgressState& state, StepContext& context, const CodegenProgress& p) {
    const double fraction = advanceTranslatorProgress(state, p);
    context.progress(translatorProgressDetail(p), fraction);
}

bool codegenStep(const SetupOptions& options, StepContext& context, std::string& error) {
    // Both callbacks hold this local by reference, so they are valid only until codegenStep
    // returns.
    CodegenProgressState state;
    const double weight = functionListWeight(options.projectRoot / kMainCodegenProfile.functionMap);
    state.unitWeights = {weight};
    state.totalWeight = weight;

    CodegenOptions codegen;
    codegen.reuseGeneratedOutput = options.reuseGeneratedOutput;
    codegen.forceRebuild = options.forceRebuild;
    codegen.cancel = context.cancelFlag();
    codegen.progress = [&state, &context](const CodegenProgress& p) { reportTranslatorProgress(state, context, p); };
    const auto unitStart = [&state, &context](const char* name, int index, int count) {
        return reportUnitStart(state, context, name, index, count);
    };
    return generateCode(options.projectRoot, options.translator, setupLogDirectory(options), unitStart, error,
                        dataDirectoryOrRoot(options), context.timing(), context.timingParent(), codegen);
}

}  // namespace korvo::setup
