/*
 * Runs one slow installation action on its own thread and hands its results back through a slot
 * that the caller polls. startManagementJob copies the state in, managementJobMain works on those
 * copies and sets done last, and collectManagementJob moves the results out and joins the thread.
 * Until done is seen true, the job's contents belong to the thread.
 */
#include "launcher/management_job.h"

#include "launcher/uninstall_handover.h"

#include <exception>
#include <system_error>
#include <utility>

namespace korvo::setup {

std::thread startJobThread(std::function<void()> body) { return std::thread(std::move(body)); }

void managementJobMain(ManagementJob& job, ManagementJobMode mode, bool keepSaves) {
    try {
        if (mode == ManagementJobMode::uninstall)
            job.result = startUninstall(job.state, job.selection.folder, keepSaves, job.uninstallLog, job.selection.error);
        else
            job.result = applyFolderSelection(job.state, job.selection);
    } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the process, so it becomes an
        // ordinary failed result with its text.
        job.selection.error = e.what();
        job.result = false;
    }
    job.done.store(true, std::memory_order_release);
}

void resetManagementJob(ManagementJobSlot& slot, ManagementJobSlot replacement) {
    // The old job must be joined before it is destroyed: destroying a joinable std::thread calls
    // std::terminate.
    ManagementJobSlot previous = std::exchange(slot, std::move(replacement));
    if (previous && previous->thread.joinable()) previous->thread.join();
}

void startManagementJob(ManagementJobSlot& slot, const WizardState& state, InstallFolderSelection& selection,
                        ManagementJobMode mode, bool keepSaves, const JobThreadStarter& starter) {
    auto job = std::make_unique<ManagementJob>();
    job->state = state;
    job->selection = selection;
    // The thread uses this plain pointer; it stays valid when the unique_ptr moves into the slot,
    // because the job itself stays where it is on the heap.
    ManagementJob* running = job.get();
    try {
        job->thread = starter([running, mode, keepSaves] { managementJobMain(*running, mode, keepSaves); });
    } catch (const std::system_error& e) {
        // The action never ran: nothing on disc changed, and the job ends as a failure the
        // player sees instead of a job that never reports.
        job->selection.error = std::string("Cannot start the installation task: ") + e.what();
        job->result = false;
        job->done.store(true, std::memory_order_release);
    }
    resetManagementJob(slot, std::move(job));
    selection.prepared = true;
}

bool collectManagementJob(ManagementJobSlot& slot, WizardState& state, InstallFolderSelection& selection,
                          std::filesystem::path& uninstallLog, bool& result) {
    if (!slot || !slot->done.load(std::memory_order_acquire)) return false;
    ManagementJob& job = *slot;
    result = job.result;
    // The results are moved out before the reset below, which destroys the job they live in.
    state = std::move(job.state);
    selection = std::move(job.selection);
    uninstallLog = std::move(job.uninstallLog);
    resetManagementJob(slot, nullptr);
    return true;
}

}  // namespace korvo::setup
