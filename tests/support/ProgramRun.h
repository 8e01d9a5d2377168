// Starting one of the program's executables from a test, with exactly the arguments and
// environment given and its standard streams where the test says, and waiting for it to end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace teskaro::testing {

// The char* array that exec takes (argv or envp): a pointer to each of words, then a null. The
// words must outlive it.
std::vector<char*> ExecArray(std::vector<std::string>& words);

// How a program is started: its environment (exactly this), its standard streams, and where and
// as whom it runs.
struct Launch {
    std::vector<std::string> Environment{};
    std::string StdinPath = "/dev/null";
    std::optional<std::string> StdinBytes{};  // through a pipe instead, written whole before it
                                              // starts (small enough for the pipe's buffer)
    std::string OutPath{};                    // created or emptied; empty: /dev/null
    std::string ErrPath{};
    int OutFd = -1;  // an open descriptor (a pipe's writing end) instead of OutPath
    int ErrFd = -1;
    std::string Folder{};   // its working folder; empty: the test's own
    bool AsNobody = false;  // as the user nobody when the test runs as root, so permissions bite
};

// Starts program with arguments (argv[0] is program) as launch says. Throws when it can't be
// started; a child that can't set up its streams, user or folder ends with 125 or 126.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const Launch& launch);

// StartProgram with standard input from stdinPath and output and error into outPath and errPath.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::string& stdinPath,
                   const std::string& outPath, const std::string& errPath);

// Waits for pid to end and gives its exit code, -1 when a signal ended it. One still running
// when the patience runs out is killed, waited for and reported as -2, so that a test of
// something that must never hang fails rather than hangs.
int WaitForExit(pid_t pid, std::chrono::seconds patience = std::chrono::seconds(120));

// What a program run to its end cost, for the benchmarks: wall and CPU time, peak resident memory
// and exit code (-1 when a signal ended it).
struct ProgramCost {
    double Seconds = 0;
    double CpuSeconds = 0;  // user and system time, of every thread
    double PeakMiB = 0;
    int Exit = -1;
};

// Runs program with standard input from /dev/null and output and error into outPath and errPath
// (/dev/null when empty), and waits for it without polling, so that a run of a few milliseconds
// is timed as it is (WaitForExit's steps would round it up).
ProgramCost TimeProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment,
                        const std::string& outPath = "/dev/null",
                        const std::string& errPath = "/dev/null");

}  // namespace teskaro::testing
