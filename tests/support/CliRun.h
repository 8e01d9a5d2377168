// teskaro-cli (or another of the program's executables) run from a test: its exit code and what
// it wrote, with its output in files of the test's own folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "TempDir.h"

namespace teskaro::testing {

struct CliRun {
    int Exit = -1;  // -2 when it had to be killed (WaitForExit)
    std::string Out;
    std::string Err;
};

// A whole file as text; empty when it can't be read.
std::string ReadText(const std::filesystem::path& path);
// text's lines, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// A program started as launch says, its standard output and error in fresh files of dir unless
// launch names a path or a descriptor for them. Waited for when it goes.
class CliProcess {
public:
    CliProcess(const std::string& program, const TempDir& dir,
               const std::vector<std::string>& arguments, Launch launch);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    [[nodiscard]] pid_t Pid() const { return pid_; }
    [[nodiscard]] const std::string& OutPath() const { return launch_.OutPath; }
    [[nodiscard]] const std::string& ErrPath() const { return launch_.ErrPath; }
    // Still running; one that has ended is reaped here and what it did kept for Wait.
    bool Running();
    // What it has written to its own output file so far.
    [[nodiscard]] std::string OutSoFar() const;
    void Signal(int signal) const;
    // Waits for it to end (killed when the patience runs out) and gives what it did; what it
    // wrote to a path the caller named or to a descriptor is left out.
    CliRun Wait(std::chrono::seconds patience = std::chrono::seconds(120));

private:
    void Collect();

    Launch launch_;
    bool outOwn_ = false;
    bool errOwn_ = false;
    pid_t pid_ = -1;
    CliRun run_;
};

#ifdef TESKARO_CLI_PATH
// teskaro-cli run to its end as launch says.
inline CliRun RunCliWith(const TempDir& dir, const std::vector<std::string>& arguments,
                         const Launch& launch) {
    return CliProcess(TESKARO_CLI_PATH, dir, arguments, launch).Wait();
}
// teskaro-cli run to its end with the environment (exactly this) given.
inline CliRun RunCli(const TempDir& dir, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment) {
    return RunCliWith(dir, arguments, Launch{.Environment = environment});
}
#endif

}  // namespace teskaro::testing
