/*
 * Makes a destination tree match a source tree, handling regular files, symbolic links and folders
 * and skipping other file types. synchronizeFolder first tries a plain rename in move mode.
 * Otherwise it lists both trees, deletes what the source lacks, creates the folders and lets
 * worker threads copy what differs. The workers share a SyncCopyState, from which they draw tasks
 * and in which they leave their exceptions. Removal has to finish before folders are created and
 * files copied, because an old entry may occupy a path that now needs another type.
 */
#include "engine/folder_sync.h"

#include "engine/file_primitives.h"
#include "engine/worker_threads.h"

#include "setup/paths.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace korvo::setup {


// What the copy threads of one call share.
struct SyncCopyState {
    // The reference members point at objects of the running synchronizeFolder call, so the state
    // must not outlive it.
    const fs::path& source;
    const fs::path& destination;
    SyncMode mode;
    const SyncProgress& progress;
    const std::vector<fs::path>& sourceFiles;
    // Counts tasks handed out, while done counts tasks finished; with several threads the first
    // runs ahead of the second.
    std::atomic<std::size_t> nextTask{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::exception_ptr> failures;  // one slot per task, written by its thread
    std::mutex progressMutex;
};

// The mutex keeps callbacks from overlapping, and loading done under it keeps the reported counts
// from going backwards. A refusal is thrown, so cancelling takes the same path as a failed copy.
void reportSyncProgress(SyncCopyState& state) {
    std::lock_guard<std::mutex> lock(state.progressMutex);
    if (state.progress && !state.progress(state.done.load(), state.sourceFiles.size()))
        throw std::runtime_error("cancelled");
}

namespace {

// Compares the stored link text without following it, so dangling links work too.
bool sameLinkTarget(const fs::path& first, const fs::path& second) {
    return fs::read_symlink(first) == fs::read_symlink(second);
}

// A copy that a full disk cut short comes back as an I/O error (the library finishes a short
// in-kernel copy through a stream and loses the write's errno): name the likely cause.
void copyFileSayingWhy(const fs::path& from, const fs::path& to) {
    try {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    } catch (const fs::filesystem_error& e) {
        const std::string hint = diskFullHint(e.code().value());
        if (hint.empty()) throw;
        throw std::runtime_error(e.what() + hint);
    }
}

}  // namespace

// Reads both files in 64 KiB blocks: 100000 bytes take one block of 65536 and one of 34464.
// Unequal lengths show up as unequal read counts, and two empty files are equal.
bool sameFileContents(const fs::path& first, const fs::path& second) {
    std::ifstream a(first, std::ios::binary);
    std::ifstream b(second, std::ios::binary);
    if (!a.is_open() || !b.is_open()) return false;
    constexpr std::size_t kBlock = 64 * 1024;
    std::vector<char> left(kBlock), right(kBlock);
    for (;;) {
        a.read(left.data(), kBlock);
        b.read(right.data(), kBlock);
        const std::streamsize gotLeft = a.gcount();
        if (gotLeft != b.gcount() || !std::equal(left.begin(), left.begin() + gotLeft, right.begin())) return false;
        // A short read ends the loop, and the files count as equal only if both streams reached
        // their end without a read error.
        if (!a || !b) return a.eof() && b.eof() && !a.bad() && !b.bad();
    }
}

void syncCopyWorker(SyncCopyState& state) {
    while (!state.stop.load()) {
        // The atomic increment gives each index to one thread, so no two threads work on the same
        // file or failure slot.
        const std::size_t task = state.nextTask.fetch_add(1);
        if (task >= state.sourceFiles.size()) return;
        try {
            reportSyncProgress(state);
            const fs::path& from = state.sourceFiles[task];
            const fs::path to = state.destination / from.lexically_relative(state.source);
            std::error_code ignored;
            const fs::file_status fromStatus = fs::symlink_status(from);
            // A missing destination is normal here; it yields a status that is neither link nor
            // regular file and so leads to the copy.
            const fs::file_status toStatus = fs::symlink_status(to, ignored);
            bool upToDate = false;
            bool copyNow = false;  // straight to the copy, the destination already cleared
            if (fs::is_symlink(fromStatus) && fs::is_symlink(toStatus)) {
                upToDate = sameLinkTarget(from, to);
                if (!upToDate) {
                    fs::remove(to);
                    copyNow = true;
                }
            } else if (!fs::is_symlink(fromStatus) && !fs::is_symlink(toStatus)) {
                std::error_code sizeError;
                if (fs::is_regular_file(toStatus)) {
                    // Sizes are compared first so that files of different length are not read; a
                    // size error simply leads to a copy.
                    const auto fromSize = fs::file_size(from, sizeError);
                    const auto toSize = sizeError ? 0 : fs::file_size(to, sizeError);
                    upToDate = !sizeError && fromSize == toSize && sameFileContents(from, to);
                }
            } else if (fs::is_symlink(toStatus)) {
                // A regular file replaces a link here. Without the removal, the copy would follow
                // the link and overwrite whatever it points to.
                fs::remove(to);
                copyNow = true;
            }
            if (!upToDate) {
                if (!copyNow && fs::is_directory(to, ignored)) fs::remove(to);  // an empty folder only
                if (fs::is_symlink(fromStatus)) {
                    // Creating a link fails when the name is taken, so any remaining entry goes
                    // first; removing a missing one is no error.
                    fs::remove(to);
                    fs::copy_symlink(from, to);
                } else {
                    // A copy takes the source's mode before its bytes, so one cut short leaves a
                    // read-only file that could never be replaced again; the copy sets the mode anew.
                    const bool readOnly = (toStatus.permissions() & fs::perms::owner_write) == fs::perms::none;
                    if (fs::is_regular_file(toStatus) && readOnly)
                        fs::permissions(to, fs::perms::owner_write, fs::perm_options::add, ignored);
                    copyFileSayingWhy(from, to);
                    // Copy mode lets the owner write the result even if the source is read-only;
                    // move mode keeps the source's permissions.
                    if (state.mode == SyncMode::copy)
                        fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
                }
            }
            // Files found up to date count as done too, so the count can reach the total.
            state.done.fetch_add(1);
            reportSyncProgress(state);
        } catch (...) {
            // The exception is stored because it must not leave the thread. The stop flag keeps
            // the other workers from taking new tasks, though they finish their current one.
            state.failures[task] = std::current_exception();
            state.stop = true;
            return;
        }
    }
}

bool synchronizeFolder(const fs::path& sourceGiven, const fs::path& destinationGiven, std::string& error,
                       SyncMode mode, const SyncProgress& progress, const fs::path& excludedGiven) {
    // Without a trailing separator, joining, comparing and relative paths agree however the
    // caller spelled them.
    const fs::path source = withoutTrailingSeparator(sourceGiven);
    const fs::path destination = withoutTrailingSeparator(destinationGiven);
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
        error = "source folder is missing: " + pathText(sourceGiven);
        return false;
    }
    try {
        if (fs::exists(fs::symlink_status(destination, ec)) && fs::equivalent(source, destination, ec)) {
            error = "cannot synchronize a folder with itself";
            return false;
        }
        // Asked before anything is changed, so a refusal here leaves both trees untouched.
        if (progress && !progress(0, 0)) {
            error = "cancelled";
            return false;
        }
        // A rename is tried only when the destination does not exist. In the other cases the copy
        // path below runs, and it leaves the source files in place.
        if (mode == SyncMode::move && !fs::exists(fs::symlink_status(destination, ec))) {
            if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
            fs::rename(source, destination, ec);
            if (!ec) {
                if (progress) progress(1, 1);
                return true;
            }
            // Across file systems, for one: copy instead, the source is still in place.
        }
        fs::create_directories(destination);

        const fs::path excluded =
            excludedGiven.empty() ? fs::path() : withoutTrailingSeparator(excludedGiven.lexically_normal());
        std::vector<fs::path> sourceFiles;
        std::set<fs::path> relativeSourceFiles;
        std::set<fs::path> requiredFolders{destination};
        for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
            // The comparison is textual, so both paths must start from the same root. Skipped
            // entries are missing from the source lists, so counterparts in the destination count
            // as obsolete.
            if (!excluded.empty() && it->path().lexically_normal() == excluded) {
                it.disable_recursion_pending();
                continue;
            }
            const fs::file_status status = it->symlink_status();
            const fs::path relative = it->path().lexically_relative(source);
            if (fs::is_symlink(status) || fs::is_regular_file(status)) {
                sourceFiles.push_back(it->path());
                relativeSourceFiles.insert(relative);
                // For a/b/c.txt this records the destination's a/b; a itself is recorded when the
                // walk meets that folder.
                requiredFolders.insert((destination / relative).parent_path());
            } else if (fs::is_directory(status)) {
                requiredFolders.insert(destination / relative);
            }
        }

        // Collected first and deleted later, so the tree does not change under the iterator.
        std::vector<fs::path> obsoleteFiles;
        std::vector<fs::path> destinationFolders;
        for (auto it = fs::recursive_directory_iterator(destination); it != fs::recursive_directory_iterator(); ++it) {
            const fs::file_status status = it->symlink_status();
            if (fs::is_symlink(status) || fs::is_regular_file(status)) {
                if (!relativeSourceFiles.count(it->path().lexically_relative(destination)))
                    obsoleteFiles.push_back(it->path());
            } else if (fs::is_directory(status)) {
                destinationFolders.push_back(it->path());
            }
        }

        for (const fs::path& file : obsoleteFiles) {
            if (progress && !progress(0, sourceFiles.size())) {
                error = "cancelled";
                return false;
            }
            // False means the file was already gone, so something else changed the destination
            // meanwhile; that ends the run.
            if (!fs::remove(file)) {
                error = "cannot remove obsolete file: " + pathText(file);
                return false;
            }
        }
        // Deepest first, so a folder emptied by its children's removal goes too.
        std::sort(destinationFolders.begin(), destinationFolders.end(), std::greater<fs::path>());
        for (const fs::path& folder : destinationFolders)
            if (!requiredFolders.count(folder) && fs::is_empty(folder)) fs::remove(folder);
        // Runs after the removals: an old file named x would block a new folder x.
        for (const fs::path& folder : requiredFolders) fs::create_directories(folder);

        // Filled by position in member order. The failure slots are sized up front, so threads
        // write to them without resizing the vector.
        SyncCopyState state{source, destination, mode, progress, sourceFiles, {}, {}, {},
                            std::vector<std::exception_ptr>(sourceFiles.size()), {}};
        runWorkerThreads(sourceFiles.size(), state.stop, [&state] { syncCopyWorker(state); });
        // The lowest failed task, not the first failure in time: the same tree fails the same way.
        for (const std::exception_ptr& failure : state.failures)
            if (failure) std::rethrow_exception(failure);
        // Also reached with no files to copy, as 0 of 0. A refusal here still makes the call fail
        // as cancelled.
        reportSyncProgress(state);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace korvo::setup
