#include "CliArguments.h"

#include <charconv>
#include <string_view>

#include "FlashState.h"

namespace teskaro::cli {
namespace {

constexpr std::string_view HelpHint = ": see teskaro-cli --help";

CliParseResult Refused(const std::string& error) {
    return CliParseResult{std::nullopt, error + std::string(HelpHint)};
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

}  // namespace

CliParseResult ParseCliArguments(const std::vector<std::string>& words) {
    if (words.empty()) return Refused("no command given");

    CliArguments arguments;
    const std::string& command = words.front();
    if (command == "--help" || command == "-h" || command == "help") {
        if (words.size() > 1) return Refused("--help takes nothing after it");
        return CliParseResult{arguments, {}};
    }
    if (command == "list")
        arguments.Command = CliCommand::List;
    else if (command == "info")
        arguments.Command = CliCommand::Info;
    else if (command == "flash")
        arguments.Command = CliCommand::Flash;
    else if (command == "history")
        arguments.Command = CliCommand::History;
    else
        return Refused("unknown command \"" + command + "\": use list, info, flash or history");

    const bool takesImage =
        arguments.Command != CliCommand::List && arguments.Command != CliCommand::History;
    const bool isHistory = arguments.Command == CliCommand::History;
    const bool isFlash = arguments.Command == CliCommand::Flash;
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
        } else if (word == "--help" || word == "-h") {
            return CliParseResult{CliArguments{}, {}};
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
            const auto limit = ParseLimit(value);
            if (!limit) return Refused("bad --limit \"" + value + "\": use a number from 1");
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
                return Refused("bad drive INDEX \"" + value + "\": use 0 to " +
                               std::to_string(MaxDrives - 1) +
                               " as teskaro-cli list numbers the drives");
        } else {
            return Refused("unknown option \"" + word + "\" for " + command);
        }
    }

    if (!takesImage && !operands.empty())
        return Refused(command + " takes no IMAGE, found \"" + operands.front() + "\"");
    if (takesImage && operands.empty()) return Refused(command + " needs an IMAGE");
    if (takesImage && operands.size() > 1)
        return Refused(command + " takes one IMAGE, found \"" + operands[1] + "\" too");
    if (takesImage) arguments.Image = operands.front();
    return CliParseResult{arguments, {}};
}

}  // namespace teskaro::cli
