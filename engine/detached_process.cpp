#include "engine/detached_process.h"

#include "engine/argument_vector.h"

#include "setup/paths.h"

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace korvo::setup {

bool startDetachedProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& workingDirectory, std::string& error,
                          const std::filesystem::path& logFile) {
    ArgumentVector argumentVector(program, arguments);
    const std::string& programText = argumentVector.texts.front();
    const std::string workingText = pathText(workingDirectory);
    const std::string logText = pathText(logFile);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int failure = posix_spawn_file_actions_init(&actions);
    if (failure == 0) {
        failure = posix_spawnattr_init(&attributes);
        if (failure == 0) {
            if (!workingText.empty()) failure = posix_spawn_file_actions_addchdir_np(&actions, workingText.c_str());
            if (failure == 0 && !logText.empty()) {
                failure = posix_spawn_file_actions_addopen(&actions, 1, logText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (failure == 0) failure = posix_spawn_file_actions_adddup2(&actions, 1, 2);
            }
            // Only 0, 1 and 2 reach the program, as under the supervisor: anything else the
            // launcher holds open without close-on-exec (a lock, a socket another library
            // made) would otherwise live on in a program that outlives it.
            if (failure == 0) failure = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
            if (failure == 0) failure = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
            pid_t started = 0;  // never waited for: it is meant to outlive the launcher
            if (failure == 0)
                failure = posix_spawnp(&started, programText.c_str(), &actions, &attributes, argumentVector.argv.data(),
                                       environ);
            posix_spawnattr_destroy(&attributes);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    if (failure != 0) {
        error = "cannot start " + programText + " (error " + std::to_string(failure) + ")";
        return false;
    }
    return true;
}

}  // namespace korvo::setup
