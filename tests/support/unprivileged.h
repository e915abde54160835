#pragma once
// Permission bits bind only an unprivileged user, and tests often run as root.

#include <cstdio>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvo::test {

// As root, the tree is handed to "nobody" and the body runs in a child that has become nobody;
// otherwise it runs here. Empty when root cannot hand the tree over (a user namespace without
// that user).
inline std::optional<bool> runUnprivileged(const std::filesystem::path& tree,
                                           bool (*body)(const std::filesystem::path&)) {
    if (::geteuid() != 0) return body(tree);
    constexpr uid_t kNobody = 65534;
    if (::lchown(tree.c_str(), kNobody, kNobody) != 0) return std::nullopt;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
        if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) return std::nullopt;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        ::_exit(dropped && body(tree) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korvo::test
