// The command line's words, read into what the commands need.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CliOptions.h"

namespace teskaro::cli {

struct CliArguments {
    CliCommand Command = CliCommand::Help;
    std::optional<CliCommand> HelpTopic;  // help COMMAND, COMMAND --help: that command's help
    std::string Image;
    std::vector<int> Drives;  // flash: the drives --drive names, in the order given
    bool All = false;         // flash: every listed drive of the image's model
    bool Json = false;
    bool Yes = false;
    bool PowerOff = false;
    bool Quiet = false;             // flash: only the outcome
    bool Verbose = false;           // flash: every command sent and the drive's answer, on stderr
    bool DryRun = false;            // flash: decide and report, send nothing that writes
    bool SkipCurrent = false;       // flash: leave a drive already at the image's revision alone
    std::optional<int> Canary;      // flash, several drives: how many are written before the rest
    std::optional<int> Limit = 20;  // history: how many attempts to show; none: every one
    bool Check = false;             // history: run the database's integrity check instead
    bool Verify = false;            // list: run verify instead, as it is
    std::string Record;             // list, flash: the file the session's commands are recorded in
    std::string Sha256;             // flash: the image's expected SHA-256, lower-case hex
};

struct CliParseResult {
    std::optional<CliArguments> Arguments;  // empty when Error is set
    std::string Error;                      // one line that says what is wrong and what to do
    bool Json = false;  // --json was among the words: a refusal is also a JSON document
};

// Reads the words after the program's name. Options may come before or after IMAGE; "--" ends
// the options, so an image whose name starts with '-' can be named. Every word must be used:
// one too many is refused, with help as with any command.
CliParseResult ParseCliArguments(const std::vector<std::string>& words);

}  // namespace teskaro::cli
