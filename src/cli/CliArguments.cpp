#include "CliArguments.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "Echo.h"
#include "FlashState.h"

namespace teskaro::cli {
namespace {

constexpr std::string_view HelpHint = ": see teskaro-cli --help";
constexpr std::string_view CommandsHint = "use list, info, flash or history";

CliParseResult Refused(const std::string& error, bool pointToHelp = true) {
    return CliParseResult{std::nullopt, pointToHelp ? error + std::string(HelpHint) : error};
}

// A word from the command line inside a line of ours.
std::string Quoted(std::string_view word) {
    return "\"" + PrintableText(word) + "\"";
}

std::optional<CliCommand> CommandNamed(std::string_view name) {
    if (name == "list") return CliCommand::List;
    if (name == "info") return CliCommand::Info;
    if (name == "flash") return CliCommand::Flash;
    if (name == "history") return CliCommand::History;
    return std::nullopt;
}

bool IsHelpWord(std::string_view word) {
    return word == "--help" || word == "-h";
}

std::optional<int> ParseDriveIndex(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return {};
    if (value < 0 || value >= static_cast<int>(MaxDrives)) return {};
    return value;
}

std::optional<int> ParseLimit(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return {};
    if (value < 1) return {};
    return value;
}

CliParseResult Parse(const std::vector<std::string>& words) {
    if (words.empty()) return Refused("no command given: " + std::string(CommandsHint));

    CliArguments arguments;
    const std::string& command = words.front();
    if (command == "help" || IsHelpWord(command)) {
        if (words.size() == 1) return CliParseResult{arguments, {}};
        if (command != "help")
            return Refused(command + " takes nothing after it, found " + Quoted(words[1]));
        arguments.HelpTopic = CommandNamed(words[1]);
        if (!arguments.HelpTopic)
            return Refused("help for an unknown command " + Quoted(words[1]) + ": " +
                           std::string(CommandsHint));
        if (words.size() > 2)
            return Refused("help takes one COMMAND, found " + Quoted(words[2]) + " too");
        return CliParseResult{arguments, {}};
    }
    const auto named = CommandNamed(command);
    if (!named)
        return Refused("unknown command " + Quoted(command) + ": " + std::string(CommandsHint));
    arguments.Command = *named;

    if (words.size() > 1 && IsHelpWord(words[1])) {
        if (words.size() > 2)
            return Refused(command + " " + words[1] + " takes nothing after it, found " +
                           Quoted(words[2]));
        arguments.HelpTopic = arguments.Command;
        arguments.Command = CliCommand::Help;
        return CliParseResult{arguments, {}};
    }

    const bool takesImage =
        arguments.Command != CliCommand::List && arguments.Command != CliCommand::History;
    const bool isHistory = arguments.Command == CliCommand::History;
    const bool isFlash = arguments.Command == CliCommand::Flash;
    bool limitGiven = false;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (optionsEnded || word == "-" || !word.starts_with("-")) {
            operands.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
        } else if (IsHelpWord(word)) {
            return Refused(word + " takes no other words: teskaro-cli help " + command +
                               " shows the help of " + command,
                           false);
        } else if (word == "--json" && !isFlash) {
            arguments.Json = true;
        } else if ((word == "--limit" || word.starts_with("--limit=")) && isHistory) {
            std::string value;
            if (word == "--limit") {
                if (i + 1 >= words.size()) return Refused("--limit needs a number");
                value = words[++i];
            } else {
                value = word.substr(std::string_view("--limit=").size());
            }
            if (limitGiven) return Refused("--limit given twice");
            limitGiven = true;
            const auto limit = ParseLimit(value);
            if (!limit) return Refused("bad --limit " + Quoted(value) + ": use a number from 1");
            arguments.Limit = *limit;
        } else if (word == "--yes" && isFlash) {
            arguments.Yes = true;
        } else if (word == "--poweroff" && isFlash) {
            arguments.PowerOff = true;
        } else if ((word == "--drive" || word.starts_with("--drive=")) && isFlash) {
            std::string value;
            if (word == "--drive") {
                if (i + 1 >= words.size()) return Refused("--drive needs a drive INDEX");
                value = words[++i];
            } else {
                value = word.substr(std::string_view("--drive=").size());
            }
            if (arguments.Drive) return Refused("--drive given twice");
            arguments.Drive = ParseDriveIndex(value);
            if (!arguments.Drive)
                return Refused("bad drive INDEX " + Quoted(value) + ": use 0 to " +
                               std::to_string(MaxDrives - 1) +
                               " as teskaro-cli list numbers the drives");
        } else {
            return Refused("unknown option " + Quoted(word) + " for " + command);
        }
    }

    if (!takesImage && !operands.empty())
        return Refused(command + " takes no IMAGE, found " + Quoted(operands.front()));
    if (takesImage && operands.empty()) return Refused(command + " needs an IMAGE");
    if (takesImage && operands.size() > 1)
        return Refused(command + " takes one IMAGE, found " + Quoted(operands[1]) + " too");
    if (takesImage) arguments.Image = operands.front();
    return CliParseResult{arguments, {}};
}

}  // namespace

CliParseResult ParseCliArguments(const std::vector<std::string>& words) {
    CliParseResult result = Parse(words);
    const auto end = std::find(words.begin(), words.end(), "--");
    result.Json = std::find(words.begin(), end, "--json") != end;
    return result;
}

}  // namespace teskaro::cli
