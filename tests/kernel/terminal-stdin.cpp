// terminal-stdin: runs a command with a terminal as its standard input, so that a case inside the
// test machine can answer a question that a program asks only on a terminal. What this program
// reads on its own standard input is typed into the terminal; the command's standard output and
// error are this program's. The test machine has no other way to make a terminal: busybox has no
// script(1).
//
// usage: terminal-stdin COMMAND [ARGUMENT...]
// The exit code is the command's, 128 + the signal that ended it, or 125 when the terminal or the
// command could not be started.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int StartFailed = 125;

int Fail(const char* what) {
    std::fprintf(stderr, "terminal-stdin: %s: %s\n", what, std::strerror(errno));
    return StartFailed;
}

bool WriteAll(int fd, const char* data, ssize_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, static_cast<size_t>(length));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= written;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: terminal-stdin COMMAND [ARGUMENT...]\n", stderr);
        return StartFailed;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return Fail("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0) return Fail("grantpt");
    const char* name = ptsname(master);
    if (name == nullptr) return Fail("ptsname");
    const int terminal = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return Fail(name);

    const pid_t child = fork();
    if (child < 0) return Fail("fork");
    if (child == 0) {
        // A session of its own, without a controlling terminal: the terminal is only its input.
        setsid();
        if (dup2(terminal, STDIN_FILENO) < 0) _exit(StartFailed);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "terminal-stdin: %s: %s\n", argv[1], std::strerror(errno));
        _exit(StartFailed);
    }
    close(terminal);

    // Until the command has closed the terminal: type what arrives, and read the terminal's echo
    // so that it never fills up.
    bool input = true;
    for (;;) {
        pollfd ready[2] = {{master, POLLIN, 0}, {input ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready[1].revents != 0) {
            char typed[512];
            const ssize_t length = read(STDIN_FILENO, typed, sizeof typed);
            if (length < 0 && errno == EINTR) continue;
            if (length <= 0 || !WriteAll(master, typed, length)) input = false;
        }
        if (ready[0].revents != 0) {
            char echoed[512];
            const ssize_t length = read(master, echoed, sizeof echoed);
            if (length < 0 && errno == EINTR) continue;
            if (length <= 0) break;  // EIO: nobody has the terminal open any more
        }
    }

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return Fail("waitpid");
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return StartFailed;
}
