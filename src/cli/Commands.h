// The commands of teskaro-cli.
#pragma once

#include <cstdio>

#include "Cli.h"
#include "CliArguments.h"
#include "TerminalOutput.h"

namespace teskaro::cli {

int RunList(const CliArguments& arguments, TerminalOutput& output);
int RunInfo(const CliArguments& arguments, TerminalOutput& output);
int RunFlash(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
             bool inIsTerminal);
// RunFlash with its attempt recorded in the flash history.
int RunRecordedFlash(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
                     bool inIsTerminal);
int RunHistory(const CliArguments& arguments, TerminalOutput& output);

}  // namespace teskaro::cli
