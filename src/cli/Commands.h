// The commands of teskaro-cli.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "Cli.h"
#include "CliArguments.h"
#include "Discovery.h"
#include "DownloadAttempt.h"
#include "DownloadEngine.h"
#include "Error.h"
#include "FlashVerdict.h"
#include "TerminalOutput.h"
#include "Transport.h"
#include "TransportSelection.h"

namespace teskaro::cli {

class FlashReport;

// Where the drives tell a problem they go on after: a notice on stderr, after the program's name.
inline NoticeSink NoticesTo(TerminalOutput& output) {
    return [&output](const Error& problem) { output.Notice(problem.Message()); };
}

int RunList(const CliArguments& arguments, const ProgramSettings& settings, TerminalOutput& output);
int RunInfo(const CliArguments& arguments, TerminalOutput& output);
struct CheckedImage;
// history, when given, is told of the download attempt: the flash history; report of what flash
// accepts, chooses and does. checked, when given, receives the image as flash read and checked it
// (nothing when flash was refused before it looked at the image).
int RunFlash(const CliArguments& arguments, const ProgramSettings& settings, TerminalOutput& output,
             std::FILE* in, bool inIsTerminal, FlashReport& report, AttemptSink* history = nullptr,
             CheckedImage* checked = nullptr);

// What flash works on. The command line takes the drives from TESKARO_DRIVES and makes the rest
// itself; a test gives its own.
struct FlashTarget {
    Transport& Drives;
    bool Simulated = false;          // no shutdown lock, and a power-off is only said
    AttemptSink* History = nullptr;  // told of the download attempt, when given
    FlashReport* Report = nullptr;   // told what flash accepts, chooses and does
    // Starts the final command's worker; nothing: a thread of its own.
    WorkerStart StartWorker{};
    // Runs once the write has been confirmed, before the image file is checked.
    std::function<void()> Confirmed{};
    // With --skip-current: whether a drive has this image already and waits for a power cycle.
    PowerCycleWait Waiting{};
    // How long the final command usually takes on a drive of the model given (the list text's),
    // as the flash history knows it; nothing: not known.
    UsualFinalLookup UsualFinal{};
};
// RunFlash on the drives given.
int RunFlashOn(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               bool inIsTerminal, const FlashTarget& target);
// RunFlash with its attempt recorded in the flash history.
int RunRecordedFlash(const CliArguments& arguments, const ProgramSettings& settings,
                     TerminalOutput& output, std::FILE* in, bool inIsTerminal, FlashReport& report);
// The drives the window would find at its start, in its order; nothing, with the line said, when
// none can be written.
// The adapters are asked side by side, each its targets in order; with inOrder (--verbose, whose
// lines tell each command as it goes) one command after the other, as the window asks them.
// report, when given, takes the failure said as the command's error.
std::optional<std::vector<FoundDrive>> FindDrives(Transport& drives, TerminalOutput& output,
                                                  bool inOrder, FlashReport* report);
int RunHistory(const CliArguments& arguments, const ProgramSettings& settings,
               TerminalOutput& output);
// verify: whether every drive written since its last power cycle runs the image it was given.
int RunVerify(const CliArguments& arguments, const ProgramSettings& settings,
              TerminalOutput& output);
// sim power-cycle: the simulated machine's boot counter one higher.
int RunSimPowerCycle(const CliArguments& arguments, const ProgramSettings& settings,
                     TerminalOutput& output);
// A signal has come before the download began: said as the command's error. False when none.
bool SignalledBefore(TerminalOutput& output, FlashReport* report);

}  // namespace teskaro::cli
