// korvo_setup: the launcher's program entry.

#include "engine/default_steps.h"
#include "launcher/console_setup.h"
#include "launcher/setup_wizard.h"
#include "launcher/startup.h"
#include "setup/paths.h"

#include <csignal>

int main(int argc, char** argv) {
    using namespace korvo::setup;
    // Under a file-size limit the default action of SIGXFSZ kills the process mid-write; ignored,
    // the write fails and the extraction reports it as a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    const SetupRoads roads{
        [](const SetupOptions& options) { return runConsoleSetup(options, defaultSetupSteps()); },
        [](WizardState& state) { return runSetupWizard(state, defaultSetupSteps()); },
    };
    return runLauncher(nativeArguments(argc, argv), roads);
}
