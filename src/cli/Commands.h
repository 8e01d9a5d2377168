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

class FlashReport;

int RunList(const CliArguments& arguments, TerminalOutput& output);
int RunInfo(const CliArguments& arguments, TerminalOutput& output);
// flash, telling report what it accepts, chooses and does.
int RunFlash(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
             bool inIsTerminal, FlashReport& report);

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
                     bool inIsTerminal, FlashReport& report);
int RunHistory(const CliArguments& arguments, TerminalOutput& output);

}  // namespace teskaro::cli
