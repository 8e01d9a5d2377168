#include "CliFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ProgramRun.h"

namespace teskaro::testing {

namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& holds, std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// LiveCli

LiveCli::LiveCli(const TempDir& folder, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, bool pipeOut, bool pipeErr) {
    static int starts = 0;
    const std::string tag = std::to_string(++starts);
    outPath_ = folder.File("async-out" + tag);
    errPath_ = folder.File("async-err" + tag);
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (pipeOut && pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (pipeErr && pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    try {
        pid_ = StartProgram(TESKARO_CLI_PATH, arguments,
                            Launch{.Environment = environment,
                                   .OutPath = outPath_,
                                   .ErrPath = errPath_,
                                   .OutFd = outPipe[1],
                                   .ErrFd = errPipe[1]});
    } catch (...) {
        for (const int end : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (end >= 0) close(end);
        throw;
    }
    for (const int end : {outPipe[1], errPipe[1]})
        if (end >= 0) close(end);
    outPipe_ = outPipe[0];
    errPipe_ = errPipe[0];
    for (const int end : {outPipe_, errPipe_})
        if (end >= 0) fcntl(end, F_SETFL, O_NONBLOCK);
}

LiveCli::~LiveCli() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait();
    }
    CloseOut();
    CloseErr();
}

std::string LiveCli::Err() {
    if (errPipe_ < 0) return errClosed_ ? errText_ : ReadText(errPath_);
    Drain(errPipe_, errText_);
    return errText_;
}

std::string LiveCli::Out() {
    if (outPipe_ < 0) return outClosed_ ? outText_ : ReadText(outPath_);
    Drain(outPipe_, outText_);
    return outText_;
}

void LiveCli::Signal(int signal) const {
    kill(pid_, signal);
}

int LiveCli::Wait() {
    if (pid_ <= 0) return exit_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_;
}

void LiveCli::Close(int& fd, std::string& text, bool& closed) {
    if (fd < 0) return;
    Drain(fd, text);
    close(fd);
    fd = -1;
    closed = true;
}

void LiveCli::Drain(int fd, std::string& text) {
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
}

// ---------------------------------------------------------------------------------------------
// The simulated drives and their trace

namespace {

std::string FieldOf(const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\":\"";
    const auto at = line.find(marker);
    if (at == std::string::npos) return {};
    const auto start = at + marker.size();
    return line.substr(start, line.find('"', start) - start);
}

}  // namespace

std::vector<TracedCommand> ReadTrace(const std::string& path) {
    std::vector<TracedCommand> commands;
    for (const auto& line : Lines(ReadText(path))) commands.push_back({FieldOf(line, "cdb"), line});
    return commands;
}

int CountStartingWith(const std::vector<TracedCommand>& trace, const std::string& prefix) {
    int count = 0;
    for (const auto& command : trace) count += command.Cdb.starts_with(prefix) ? 1 : 0;
    return count;
}

std::string DriveSet(int failAt) {
    return "drive adapter=0 target=0 type=0 vendor=TESKARO product=SIMDISK revision=1.00\n"
           "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
           "final_ms=20 fail_at=" +
           std::to_string(failAt) +
           "\n"
           "drive adapter=0 target=3 vendor=OTHER product=CDR-X9 revision=3.10 block_kib=60 "
           "final_ms=20\n";
}

SampleImageSpec CdrS2Image() {
    return SampleImageSpec{};
}

SampleImageSpec Spec(std::int64_t size, int blockKiB, int commandCount, bool fallback) {
    SampleImageSpec spec;
    spec.Size = size;
    spec.BlockKiB = blockKiB;
    spec.CommandCount = commandCount;
    spec.FallbackPlace = fallback;
    return spec;
}

SimEnvironment MakeSim(const TempDir& folder, const std::string& set, const std::string& tag) {
    SimEnvironment sim{folder.WriteBytes("set" + tag + ".txt", set), folder.File("state" + tag),
                       folder.File("trace" + tag)};
    fs::create_directories(sim.State);
    return sim;
}

// ---------------------------------------------------------------------------------------------
// On a terminal

std::vector<std::vector<std::string>> Frames(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    for (const std::string& line : Lines(text)) {
        std::vector<std::string> frames;
        std::istringstream in(line);
        for (std::string frame; std::getline(in, frame, '\r');) {
            while (!frame.empty() && frame.back() == ' ') frame.pop_back();
            if (!frame.empty()) frames.push_back(frame);
        }
        lines.push_back(frames);
    }
    return lines;
}

CliRun RunCliOnATerminal(const TempDir& folder, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, unsigned short columns,
                         const TerminalWatch& watch) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const std::string terminal = ptsname(master);
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    if (columns != 0) {
        const winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
        ioctl(slave, TIOCSWINSZ, &size);
    }
    const std::string outPath = folder.File("terminal-out");
    const pid_t child =
        SpawnProgram(TESKARO_CLI_PATH, arguments, environment, "/dev/null", outPath, terminal);
    close(slave);
    CliRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (bool ended = false;;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN) != 0) {
            char chunk[4096];
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got > 0) {
                run.Err.append(chunk, static_cast<std::size_t>(got));
                if (watch) watch(run.Err, master, child);
                continue;
            }
        }
        if (ended) break;  // one more look once it has ended, for what it wrote last
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            ended = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            run.Exit = -2;
            break;
        }
    }
    close(master);
    run.Out = ReadText(outPath);
    return run;
}

}  // namespace teskaro::testing
