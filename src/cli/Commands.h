// The commands of teskaro-cli.
#pragma once

#include <cstdio>

#include "Cli.h"
#include "CliArguments.h"
#include "FlashState.h"
#include "TerminalOutput.h"
#include "TerminalPort.h"
#include "Transport.h"

namespace teskaro::cli {

int RunList(const CliArguments& arguments, TerminalOutput& output);
int RunInfo(const CliArguments& arguments, TerminalOutput& output);
struct ImageReport;
// checked: given, it receives the image as flash read and checked it (nothing when flash was
// refused before it looked at the image).
int RunFlash(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
             bool inIsTerminal, ImageReport* checked = nullptr);

// What flash works on. The command line takes the drives from TESKARO_DRIVES and makes the rest
// itself; a test gives its own.
struct FlashTarget {
    Transport& Drives;
    bool Simulated = false;  // no shutdown lock, and a power-off is only said
    TerminalPort& Port;
    FlashState& State;
};
// RunFlash on the drives and port given.
int RunFlashOn(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               bool inIsTerminal, const FlashTarget& target);
// RunFlash with its attempt recorded in the flash history.
int RunRecordedFlash(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
                     bool inIsTerminal);
int RunHistory(const CliArguments& arguments, TerminalOutput& output);

}  // namespace teskaro::cli
