// The commands of teskaro-cli.
#pragma once

#include <cstdio>
#include <functional>

#include "Cli.h"
#include "CliArguments.h"
#include "DownloadAttempt.h"
#include "DownloadEngine.h"
#include "TerminalOutput.h"
#include "Transport.h"

namespace teskaro::cli {

int RunList(const CliArguments& arguments, TerminalOutput& output);
int RunInfo(const CliArguments& arguments, TerminalOutput& output);
struct ImageReport;
// observer, when given, is told of the download attempt: the flash history. checked, when given,
// receives the image as flash read and checked it (nothing when flash was refused before it
// looked at the image).
int RunFlash(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
             bool inIsTerminal, AttemptObserver* observer = nullptr,
             ImageReport* checked = nullptr);

// What flash works on. The command line takes the drives from TESKARO_DRIVES and makes the rest
// itself; a test gives its own.
struct FlashTarget {
    Transport& Drives;
    bool Simulated = false;               // no shutdown lock, and a power-off is only said
    AttemptObserver* Observer = nullptr;  // told of the download attempt, when given
    // Starts the final command's worker; nothing: a thread of its own.
    WorkerStart StartWorker{};
    // Runs once the write has been confirmed, before the image file is checked.
    std::function<void()> Confirmed{};
};
// RunFlash on the drives given.
int RunFlashOn(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               bool inIsTerminal, const FlashTarget& target);
// RunFlash with its attempt recorded in the flash history.
int RunRecordedFlash(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
                     bool inIsTerminal);
int RunHistory(const CliArguments& arguments, TerminalOutput& output);

}  // namespace teskaro::cli
