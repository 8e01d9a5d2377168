/*
 * Runs a child program with its output captured in files and keeps its exit code and text. The
 * constructor names the files and starts the child. Running and Wait can both reap it; whichever
 * does so first sets pid_ to -1 and fills run_, so the pid is not waited for or signalled again
 * once the system may have reused it.
 */
#include "CliRun.h"

#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <utility>

namespace teskaro::testing {

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

CliProcess::CliProcess(const std::string& program, const TempDir& dir,
                       const std::vector<std::string>& arguments, Launch launch)
    : launch_(std::move(launch)) {
    // Shared by all objects, so two runs in one folder don't overwrite each other: the first may
    // write out1 and err1, the next out2 and err2.
    static std::atomic<int> runs = 0;
    const std::string tag = std::to_string(++runs);
    if (launch_.OutFd < 0 && launch_.OutPath.empty()) {
        launch_.OutPath = dir.File("out" + tag);
        outOwn_ = true;
    }
    if (launch_.ErrFd < 0 && launch_.ErrPath.empty()) {
        launch_.ErrPath = dir.File("err" + tag);
        errOwn_ = true;
    }
    pid_ = StartProgram(program, arguments, launch_);
}

CliProcess::~CliProcess() {
    // Blocks for up to Wait's default patience if the child still runs; after an earlier Wait it
    // returns at once.
    Wait();
}

bool CliProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    run_.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    // Read only after the child has ended, so that its last output is included.
    Collect();
    return false;
}

std::string CliProcess::OutSoFar() const {
    return outOwn_ ? ReadText(launch_.OutPath) : "";
}

void CliProcess::Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
}

void CliProcess::Collect() {
    if (outOwn_) run_.Out = ReadText(launch_.OutPath);
    if (errOwn_) run_.Err = ReadText(launch_.ErrPath);
}

CliRun CliProcess::Wait(std::chrono::seconds patience) {
    if (pid_ > 0) {
        run_.Exit = WaitForExit(pid_, patience);
        pid_ = -1;
        Collect();
    }
    return run_;
}

}  // namespace teskaro::testing
