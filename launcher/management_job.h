#pragma once
// The wizard's management job: one slow installation action (commit a folder and save-location
// choice, or hand the installation over to the uninstall helper) on a thread of its own, over
// private copies of the wizard's state, while the window goes on drawing frames.

#include "launcher/wizard_state.h"
#include "setup/launcher_location.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace korvo::setup {

enum class ManagementJobMode : int { applySelection = 0, uninstall = 1 };

struct ManagementJob {
    WizardState state;
    InstallFolderSelection selection;  // its error receives the job's error text
    // Stored last by the job thread (release); the wizard reads the rest only once it is seen
    // true (acquire).
    std::atomic<bool> done{false};
    bool result = false;
    std::filesystem::path uninstallLog;
    std::thread thread;
};

using ManagementJobSlot = std::unique_ptr<ManagementJob>;

// How a job's thread is made; the wizard passes the plain one, tests one that fails.
using JobThreadStarter = std::function<std::thread(std::function<void()>)>;
std::thread startJobThread(std::function<void()> body);

// The body of the job thread.
void managementJobMain(ManagementJob& job, ManagementJobMode mode, bool keepSaves);

// Puts the replacement into the slot; the job that was there is joined and destroyed.
void resetManagementJob(ManagementJobSlot& slot, ManagementJobSlot replacement);

// Starts a job over copies of the state and selection, puts it into the (empty) slot and
// freezes the selection. When no thread can be made, the job in the slot is already done and
// failed, with the reason as its error, so the wizard shows it like any failed action.
void startManagementJob(ManagementJobSlot& slot, const WizardState& state, InstallFolderSelection& selection,
                        ManagementJobMode mode, bool keepSaves, const JobThreadStarter& starter = startJobThread);

// When the job in the slot has finished: its results are moved back into the state, the
// selection and the uninstall log path, the job is joined and destroyed, and its result is
// stored in `result`. False (nothing changed) while there is no job or it still runs.
bool collectManagementJob(ManagementJobSlot& slot, WizardState& state, InstallFolderSelection& selection,
                          std::filesystem::path& uninstallLog, bool& result);

}  // namespace korvo::setup
