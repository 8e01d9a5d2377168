// teskaro-cli: the terminal front end. It runs the window's drive scan and image checks and the
// download engine the window's Download command runs on, so the window and the command line send
// the same commands for the same image and drive.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "CliArguments.h"
#include "DownloadAttempt.h"
#include "TransportSelection.h"

namespace teskaro::cli {

// Exit codes, shared with scripts and the kernel tests; an attempt's are the window's too.
inline constexpr int ExitDone = AttemptDoneExit;
inline constexpr int ExitRefused = AttemptRefusedExit;          // refused before anything was sent
inline constexpr int ExitBlockFailed = AttemptBlockFailedExit;  // while the full blocks were sent
inline constexpr int ExitFinalFailed = AttemptFinalFailedExit;  // the final command failed
inline constexpr int ExitInterrupted = AttemptInterruptedExit;  // a signal stopped flash before
                                                                // its final command
inline constexpr int ExitOutputLost = 5;  // all went well, but stdout could not be written
// verify: a drive came back after a power cycle running another revision than the image's.
inline constexpr int ExitNotTaken = 6;
// verify: a drive can't be told yet (no new boot since, not found) or its revision can't tell.
inline constexpr int ExitNotTold = 7;
inline constexpr int ExitUsage = 64;  // the words themselves were wrong (sysexits' EX_USAGE)

// teskaro-cli --help: in a screenful, the commands, the options most runs need, the exit codes,
// and where the rest is.
std::string HelpText();
// teskaro-cli help COMMAND: all of that command: its usage, what it does, its options, the exit
// codes, the JSON errors, the environment and its examples.
std::string CommandHelpText(CliCommand command);

// Where the command line reads and writes, and whether those are terminals.
struct CliStreams {
    std::FILE* Out = stdout;
    std::FILE* Err = stderr;
    std::FILE* In = stdin;
    bool InIsTerminal = false;
    bool ErrIsTerminal = false;
    bool OutLost = false;  // stdout was closed at the start: nothing written to Out is received
};

// How long flash waits, once its outcome is known, for a reader to take the lines still queued
// for it; lines it has not taken by then are lost, and the exit code says so.
inline constexpr std::chrono::seconds OutcomeLinesPatience{5};

// Runs the command the words after the program's name give; returns the exit code.
// settings: the environment as the program read it at its start.
int RunCli(const std::vector<std::string>& words, const CliStreams& streams,
           const ProgramSettings& settings);

}  // namespace teskaro::cli
