// A small program the supervisor tests run as a child, or as a launcher of their own.
//   fds                   prints its open descriptors, e.g. "0 1 2"
//   fds FILE              writes them into FILE (atomically), then its process id
//   burst BYTES LAST      writes BYTES of numbered lines, then LAST (with "\n" unless LAST
//                         ends in "-"), then exits
//   session FILE          writes "pid sid" into FILE (atomically)
//   supervise LOG SCRIPT  a launcher: runs /bin/sh -c SCRIPT under the supervisor, exits
//                         with its exit code
//   supervise-locked DATA LOG SCRIPT
//                         the same, holding the setup lock of the folder DATA, as a setup does
//   own-group PROGRAM ARGS...
//                         runs PROGRAM in a process group of its own, as a build tool runs
//                         its compilers

#include "engine/file_primitives.h"
#include "engine/process_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string openDescriptors() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return "none";
    std::vector<int> open;
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const int descriptor = std::atoi(entry->d_name);
        if (descriptor != ::dirfd(folder)) open.push_back(descriptor);
    }
    ::closedir(folder);
    std::sort(open.begin(), open.end());
    std::string text;
    for (int descriptor : open) text += (text.empty() ? "" : " ") + std::to_string(descriptor);
    return text;
}

int writeAtomically(const std::string& file, const std::string& text) {
    const std::string temporary = file + ".tmp";
    FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out) return 2;
    std::fputs(text.c_str(), out);
    std::fclose(out);
    return std::rename(temporary.c_str(), file.c_str()) == 0 ? 0 : 2;
}

int burst(long bytes, std::string last) {
    const bool newline = last.empty() || last.back() != '-';
    if (!newline) last.pop_back();
    std::string out;
    for (long line = 0; static_cast<long>(out.size()) < bytes; ++line) {
        out += "line " + std::to_string(100000000 + line).substr(1) + " abcdefghijklmnopqrstuvwxyz0123456789\n";
    }
    out += last;
    if (newline) out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int session(const std::string& file) {
    return writeAtomically(file, std::to_string(::getpid()) + " " + std::to_string(::getsid(0)) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fds" && argc == 2) return std::printf("%s\n", openDescriptors().c_str()) < 0 ? 2 : 0;
    // Listed before the file is opened, so its own descriptor is not among them.
    if (mode == "fds" && argc == 3)
        return writeAtomically(argv[2], openDescriptors() + "\n" + std::to_string(::getpid()) + "\n");
    if (mode == "burst" && argc == 4) return burst(std::atol(argv[2]), argv[3]);
    if (mode == "session" && argc == 3) return session(argv[2]);
    if ((mode == "supervise" && argc == 4) || (mode == "supervise-locked" && argc == 5)) {
        std::unique_ptr<korvo::setup::PlayerDataLock> lock;
        std::string error;
        if (mode == "supervise-locked" && !(lock = korvo::setup::lockPlayerDataDirectory(argv[2], error))) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 100;
        }
        const auto result = korvo::setup::runProcess("/bin/sh", {"-c", argv[argc - 1]}, {}, argv[argc - 2], nullptr);
        if (!result.error.empty()) std::fprintf(stderr, "%s\n", result.error.c_str());
        return result.started ? result.exitCode : 100;
    }
    if (mode == "own-group" && argc >= 3) {
        ::setpgid(0, 0);
        ::execv(argv[2], argv + 2);
        return 127;
    }
    std::fprintf(stderr,
                 "usage: process_helper fds [FILE] | burst BYTES LAST | session FILE | supervise LOG SCRIPT | "
                 "supervise-locked DATA LOG SCRIPT | own-group PROGRAM ARGS...\n");
    return 2;
}
