/*
 * Lets the player pick a file or folder through a separate desktop program and reads the chosen
 * path from its standard output. choose finds the tool, builds the arguments in that tool's own
 * syntax and hands them to pickerOutput, which spawns it, reads until the pipe closes and reaps
 * it. Failures along the way come back as an empty path rather than an error.
 */
#include "launcher/file_dialogs.h"

#include "engine/argument_vector.h"
#include "engine/program_candidates.h"
#include "setup/paths.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare environ; it is passed on so that the picker sees the
// same desktop session.
extern char** environ;

namespace korvo::setup {
namespace {

bool onPath(const std::string& program) {
    for (const std::string& candidate : programCandidates(program)) {
        struct stat status {};
        // X_OK also succeeds for a directory that can be searched, hence the test for a regular
        // file.
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Runs the picker with its standard error discarded and returns what it printed, without the
// line ends at the end; empty when it could not be started.
std::string pickerOutput(const std::string& program, const std::vector<std::string>& arguments) {
    int pipe[2];
    // Close-on-exec keeps both pipe ends out of the picker; the copy that adddup2 puts on standard
    // output does not inherit the flag.
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const ArgumentVector argv(program, arguments);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so 0 means started.
    const int started = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string output;
    if (started == 0) {
        char buffer[1024];
        // Reaches end of file only because the parent's write end is already closed; otherwise
        // read would wait forever.
        for (;;) {
            const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        // Reaps the picker so that no zombie stays; the result rests on the printed text, not on
        // the exit status.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(pipe[0]);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

std::filesystem::path choose(const std::string& title, bool folder) {
    const std::string tool = findDialogTool();
    std::vector<std::string> arguments;
    if (tool == "zenity") {
        arguments = {"--file-selection"};
        if (folder) arguments.push_back("--directory");
        // Joined with "=" into one argument, so a title that begins with a dash is not taken for
        // an option.
        arguments.push_back("--title=" + title);
        if (!folder) {
            arguments.push_back("--file-filter=Disc images (*.iso) | *.iso *.ISO");
            arguments.push_back("--file-filter=All files | *");
        }
    } else if (tool == "kdialog") {
        arguments = {"--title", title};
        if (folder) {
            // The "." starts kdialog in the launcher's current folder.
            arguments.insert(arguments.end(), {"--getexistingdirectory", "."});
        } else {
            arguments.insert(arguments.end(), {"--getopenfilename", ".", "Disc images (*.iso *.ISO)"});
        }
    } else {
        return {};
    }
    return pathFromText(pickerOutput(tool, arguments));
}

}  // namespace

std::string findDialogTool() {
    for (const char* tool : {"zenity", "kdialog"})
        if (onPath(tool)) return tool;
    return {};
}

bool hasDialogTool() {
    static const bool found = !findDialogTool().empty();
    return found;
}

std::filesystem::path chooseDiscImageDialog(const std::string& title) { return choose(title, false); }

std::filesystem::path chooseFolderDialog(const std::string& title) { return choose(title, true); }

}  // namespace korvo::setup
