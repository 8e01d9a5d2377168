// What is written from teskaro-cli's table of commands and options: the commands and options
// parts of its help, the options section of its manual, and its bash, zsh and fish completions. The
// help is written at run time; the rest at build time, by teskaro-cli-reference.
#pragma once

#include <string>

#include "CliOptions.h"

namespace teskaro::cli {

// The short help's lines of the commands, each with its operand and what it does in a few words.
std::string CommandsHelpText();
// The short help's lines of the options most runs need, each in a few words.
std::string CommonOptionsHelpText();
// The lines of the options command takes, for that command's help: each option's paragraph
// wrapped beside its heading, and how the options end.
std::string OptionsHelpText(CliCommand command);
// The manual's "# OPTIONS" section in scdoc, heading included.
std::string ManualOptionsSection();

// The completions. Drive indexes come from "teskaro-cli __complete-drives", which reads what
// the kernel keeps in sysfs (or the simulated set) and sends no drive anything.
std::string BashCompletion();
std::string ZshCompletion();
std::string FishCompletion();

// The hidden word the completions call for the drives' indexes.
inline constexpr char CompleteDrivesWord[] = "__complete-drives";

}  // namespace teskaro::cli
