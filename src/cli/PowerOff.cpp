#include "PowerOff.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace teskaro::cli {
namespace {

// An absolute path, so that no search path can put another program in its place.
constexpr const char* BusctlPath = "/usr/bin/busctl";

}  // namespace

std::string RequestSystemPowerOff() {
    // posix_spawn takes non-const strings; these are never written.
    std::array<char*, 10> argv{const_cast<char*>("busctl"),
                               const_cast<char*>("call"),
                               const_cast<char*>("org.freedesktop.login1"),
                               const_cast<char*>("/org/freedesktop/login1"),
                               const_cast<char*>("org.freedesktop.login1.Manager"),
                               const_cast<char*>("PowerOff"),
                               const_cast<char*>("b"),
                               const_cast<char*>("false"),
                               nullptr,
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // busctl starts with the signals as a program expects them, not as flash has set them for
    // its download (blocked, SIGPIPE ignored).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int spawnError =
        posix_spawn(&child, BusctlPath, &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0)
        return std::string("can't run ") + BusctlPath + ": " + std::strerror(spawnError);

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::string("lost track of ") + BusctlPath;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return "systemd-logind refused the power-off request (busctl ended with " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")";
}

}  // namespace teskaro::cli
