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
    std::optional<int> Drive;
    bool Json = false;
    bool Yes = false;
    bool PowerOff = false;
    int Limit = 20;      // history: how many attempts to show
    bool Check = false;  // history: run the database's integrity check instead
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
