/*
 * Starts executables with fork and execve and collects how they ended. StartProgram prepares
 * strings, arrays and the input pipe in the parent, so that the child has just descriptors, user
 * and folder to set before exec; SpawnProgram is a shorter way into it. The pid it returns has to
 * be waited for once: WaitForExit does so by polling against a deadline, while TimeProgram starts
 * its own program and blocks until it ends, with no time limit.
 */
#include "ProgramRun.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace teskaro::testing {

namespace {

// Serves as both the user and the group id.
constexpr uid_t Nobody = 65534;

}  // namespace

// The pointers go stale if words grows or one of its strings changes.
std::vector<char*> ExecArray(std::vector<std::string>& words) {
    std::vector<char*> array;
    array.reserve(words.size() + 1);
    for (auto& word : words) array.push_back(word.data());
    array.push_back(nullptr);
    return array;
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const Launch& launch) {
    // Everything that allocates is done before fork: in the child, another thread's lock on the
    // heap could stay held forever.
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = ExecArray(argvText);
    std::vector<std::string> envText = launch.Environment;
    std::vector<char*> envp = ExecArray(envText);
    // Changing user takes root, so for anyone else AsNobody has no effect.
    const bool dropUser = launch.AsNobody && geteuid() == 0;
    const std::string outPath = launch.OutPath.empty() ? "/dev/null" : launch.OutPath;
    const std::string errPath = launch.ErrPath.empty() ? "/dev/null" : launch.ErrPath;

    int input[2] = {-1, -1};
    if (launch.StdinBytes) {
        if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const std::string& bytes = *launch.StdinBytes;
        // Nothing reads the pipe yet, so bytes beyond its capacity would block here for good.
        const bool whole =
            write(input[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        // Closed before fork, so the child holds no writing end and reads end of file right after
        // the bytes, or at once when there are none.
        close(input[1]);
        if (!whole) {
            close(input[0]);
            throw std::runtime_error("pipe write failed");
        }
    }
    const pid_t child = fork();
    if (child < 0) {
        if (input[0] >= 0) close(input[0]);
        throw std::runtime_error("can't start " + program);
    }
    if (child == 0) {
        // Only calls that are safe after fork, up to exec. The streams are opened before the
        // user changes, as a shell's redirections would be.
        const int in =
            input[0] >= 0 ? input[0] : open(launch.StdinPath.c_str(), O_RDONLY | O_NOCTTY);
        const int out = launch.OutFd >= 0
                            ? launch.OutFd
                            : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = launch.ErrFd >= 0
                            ? launch.ErrFd
                            : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
        // The copies on 0, 1 and 2 stay open across exec even where the originals are
        // close-on-exec.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(125);
        // Groups go first and the user last, because after setuid the process may no longer change
        // its groups.
        if (dropUser && (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0))
            _exit(126);
        // Done as the new user, who therefore needs access to the folder. Relative stream paths
        // were resolved against the test's folder, but a relative program path is resolved against
        // this one.
        if (!launch.Folder.empty() && chdir(launch.Folder.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        // Reached when execve fails, so 127 means the program could not be run, unless it exits
        // with 127 itself. _exit skips the exit handlers and buffered output inherited from the
        // test.
        _exit(127);
    }
    if (input[0] >= 0) close(input[0]);
    return child;
}

// The fields not named keep their defaults: the test's own user and folder, and no input pipe.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::string& stdinPath,
                   const std::string& outPath, const std::string& errPath) {
    return StartProgram(program, arguments,
                        Launch{.Environment = environment,
                               .StdinPath = stdinPath,
                               .OutPath = outPath,
                               .ErrPath = errPath});
}

int WaitForExit(pid_t pid, std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        // There is no such child to wait for, for instance because it was already collected.
        if (ended < 0 && errno != EINTR) return -1;
        // Checked after waitpid, so a program that has ended is reported as ended even past the
        // deadline.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL can't be caught, so this wait ends, and it leaves no zombie behind.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramCost TimeProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, const std::string& outPath,
                        const std::string& errPath) {
    ProgramCost cost;
    // The clock starts before fork, so Seconds includes starting the program.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = SpawnProgram(program, arguments, environment, "/dev/null", outPath, errPath);
    int status = 0;
    // wait4 reports the usage of this child and the descendants it waited for, not of other
    // programs the test ran.
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    cost.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 1 s and 250000 µs give 1.25.
    auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    cost.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // 51200 KiB gives 50 MiB.
    cost.PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    cost.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return cost;
}

}  // namespace teskaro::testing
