// What the tests of teskaro-cli share: the program run beside a test or on a terminal, the
// simulated drives it is given and the trace they keep, and the images written for them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CliRun.h"
#include "SampleImage.h"
#include "TempDir.h"

namespace teskaro::testing {

// Waits until holds() or the patience runs out; true when it holds.
bool WaitFor(const std::function<bool()>& holds,
             std::chrono::seconds patience = std::chrono::seconds(60));

// teskaro-cli running beside the test: its standard output and error go to files, or to pipes
// the test reads (and may close) while it runs.
class LiveCli {
public:
    LiveCli(const TempDir& folder, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, bool pipeOut, bool pipeErr);
    ~LiveCli();
    LiveCli(const LiveCli&) = delete;
    LiveCli& operator=(const LiveCli&) = delete;

    // What it has written so far on stderr (or stdout).
    std::string Err();
    std::string Out();
    // The reader goes away: the program's next write to that stream meets a closed pipe.
    void CloseOut() { Close(outPipe_, outText_, outClosed_); }
    void CloseErr() { Close(errPipe_, errText_, errClosed_); }
    void Signal(int signal) const;
    // Its exit code; 128 + the signal that ended it.
    int Wait();

private:
    static void Close(int& fd, std::string& text, bool& closed);
    static void Drain(int fd, std::string& text);

    pid_t pid_ = -1;
    int exit_ = -1;
    std::string outPath_;
    std::string errPath_;
    int outPipe_ = -1;
    int errPipe_ = -1;
    bool outClosed_ = false;
    bool errClosed_ = false;
    std::string outText_;
    std::string errText_;
};

// The trace of the simulated drives: one command a line.
struct TracedCommand {
    std::string Cdb;
    std::string Line;
};

std::vector<TracedCommand> ReadTrace(const std::string& path);
int CountStartingWith(const std::vector<TracedCommand>& trace, const std::string& prefix);

inline constexpr const char* InquiryCdb = "120000002400";
inline constexpr const char* PagesCdb = "12010000ff00";   // the list of vital product data pages
inline constexpr const char* SerialCdb = "12018000ff00";  // the unit serial number page
inline constexpr const char* DownloadPrefix = "ff";

// A disk at target 0 and a TESKARO CDR-S2 at target 1, and a drive of another model at target 3.
std::string DriveSet(int failAt);

// The sample image for the CDR-S2: 524288 bytes, 60 KiB blocks, 9 commands, revision 2.00.
SampleImageSpec CdrS2Image();

// A sample image of this size, block and command count, its record at the fallback place or not.
SampleImageSpec Spec(std::int64_t size, int blockKiB, int commandCount, bool fallback = false);

struct SimEnvironment {
    std::string SetFile;
    std::string State;
    std::string Trace;
    [[nodiscard]] std::vector<std::string> Variables() const {
        return {"TESKARO_DRIVES=sim:" + SetFile, "TESKARO_SIM_STATE=" + State,
                "TESKARO_SIM_TRACE=" + Trace};
    }
};

// The drive set written into folder, with a state folder and a trace of its own (tag tells
// several apart).
SimEnvironment MakeSim(const TempDir& folder, const std::string& set, const std::string& tag = "");

// The parts of a text drawn on a terminal: one entry a line, each the frames drawn over one
// another in it with carriage returns, their trailing blanks (left to clear a longer frame)
// taken off.
std::vector<std::vector<std::string>> Frames(const std::string& text);

// What a test does to the terminal while the program runs, told what it has read so far.
using TerminalWatch = std::function<void(const std::string& soFar, int terminal, pid_t program)>;

// teskaro-cli with its standard error on a terminal (a pseudo-terminal the test reads, in raw
// mode so that what it receives is what the program wrote).
CliRun RunCliOnATerminal(const TempDir& folder, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, unsigned short columns = 0,
                         const TerminalWatch& watch = {});

}  // namespace teskaro::testing
