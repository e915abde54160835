// A release setup run of a disc image in a process of its own, for tests that kill it:
//   engine_setup_run_helper RELEASE IMAGE DATA reuse|rebuild
// Prints the phase number, a tab and the status detail whenever either changes; exits 0 when
// the run succeeded.

#include "engine/default_steps.h"
#include "engine/setup_run.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    korvo::setup::SetupOptions options;
    options.projectRoot = argv[1];
    options.discImage = argv[2];
    options.dataDirectory = argv[3];
    options.releaseId = "korvo-demo-1";
    options.builderSync = true;
    options.reuseGeneratedOutput = true;
    options.forceRebuild = std::string(argv[4]) == "rebuild";
    korvo::setup::SetupRun run(std::move(options), korvo::setup::defaultSetupSteps());
    if (!run.start()) return 1;
    int phase = -1;
    std::string detail;
    for (;;) {
        const korvo::setup::SetupStatus status = run.status();
        if (static_cast<int>(status.phase) != phase || status.detail != detail) {
            phase = static_cast<int>(status.phase);
            detail = status.detail;
            std::printf("%d\t%s\n", phase, detail.c_str());
            std::fflush(stdout);
        }
        if (!status.running) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return run.wait() ? 0 : 1;
}
