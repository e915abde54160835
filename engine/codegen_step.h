#pragma once
// The step that translates the game code: drives the translator through the translator driver
// and turns its reports into the progress of its phase. Analysing the game's functions fills
// the first half of a unit, writing the generated code the second.

#include "engine/setup_options.h"
#include "engine/setup_run.h"
#include "engine/translator_driver.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::setup {

// One call's progress over the translation units (this game has one, "main").
struct CodegenProgressState {
    std::vector<double> unitWeights;
    double totalWeight = 1;
    int currentUnit = 0;
    double unitFraction = 0;  // never lowered
    double finishedWeight = 0;
};

// The lines of the function list after its header, not counting empty lines and lines of a
// lone "\r"; at least 1, also for a file that cannot be read.
double functionListWeight(const std::filesystem::path& functionList);

// The player's words for a translator stage key; any other stage text unchanged.
std::string translatorStageLabel(const std::string& stage);

// "<profile>: <label>", with " done/total" when the report has a total.
std::string translatorProgressDetail(const CodegenProgress& p);

// Takes in one report and gives the phase fraction it reaches.
double advanceTranslatorProgress(CodegenProgressState& state, const CodegenProgress& p);

// The driver's callbacks; the unit callback says whether to go on.
bool reportUnitStart(CodegenProgressState& state, StepContext& context, const char* name, int index, int count);
void reportTranslatorProgress(CodegenProgressState& state, StepContext& context, const CodegenProgress& p);

bool codegenStep(const SetupOptions& options, StepContext& context, std::string& error);

}  // namespace korvo::setup
