#include "CliArguments.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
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

// getopt_long's codes for our long options; -h and --help share 'h'.
enum OptionCode : int {
    JsonCode = 0x100,
    LimitCode,
    YesCode,
    PowerOffCode,
    DriveCode,
    CheckCode,
};

constexpr option HelpOption{"help", no_argument, nullptr, 'h'};
constexpr option JsonOption{"json", no_argument, nullptr, JsonCode};
constexpr option EndOfOptions{nullptr, 0, nullptr, 0};
constexpr std::array<option, 3> ListAndInfoOptions{JsonOption, HelpOption, EndOfOptions};
constexpr std::array<option, 5> FlashOptions{option{"yes", no_argument, nullptr, YesCode},
                                             option{"poweroff", no_argument, nullptr, PowerOffCode},
                                             option{"drive", required_argument, nullptr, DriveCode},
                                             HelpOption, EndOfOptions};
constexpr std::array<option, 5> HistoryOptions{
    JsonOption, option{"limit", required_argument, nullptr, LimitCode},
    option{"check", no_argument, nullptr, CheckCode}, HelpOption, EndOfOptions};

const option* OptionsOf(CliCommand command) {
    switch (command) {
        case CliCommand::Flash:
            return FlashOptions.data();
        case CliCommand::History:
            return HistoryOptions.data();
        default:  // list and info
            return ListAndInfoOptions.data();
    }
}

// '-': every word comes back in the order given (an operand as code 1), whatever
// POSIXLY_CORRECT says; ':': a missing value is told apart from an unknown option. The lines
// are ours: opterr is 0, so getopt_long prints nothing.
constexpr const char* ShortOptions = "-:h";

// getopt_long keeps its place in globals: one parse at a time.
std::mutex& GetoptLock() {
    static std::mutex lock;
    return lock;
}

CliParseResult ParseOptions(const std::vector<std::string>& words, CliArguments& arguments) {
    const std::string& command = words.front();
    const bool takesImage =
        arguments.Command != CliCommand::List && arguments.Command != CliCommand::History;
    bool limitGiven = false;
    std::vector<std::string> operands;

    // getopt_long's argv: the command in the place of the program's name, then the rest.
    std::vector<std::string> copies(words);
    std::vector<char*> argv;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());

    const std::scoped_lock lock(GetoptLock());
    optind = 0;  // start over, whatever an earlier parse left behind
    opterr = 0;
    for (;;) {
        // The word getopt_long reads in this call; it stays at optind until all of a group of
        // short options (-xy) has been read.
        const auto at = static_cast<std::size_t>(std::max(optind, 1));
        const int code =
            getopt_long(argc, argv.data(), ShortOptions, OptionsOf(arguments.Command), nullptr);
        if (code == -1) break;
        const std::string& word = words[std::min(at, words.size() - 1)];
        const std::string value = optarg != nullptr ? optarg : "";
        switch (code) {
            case 1:
                operands.push_back(value);
                break;
            case 'h':
                if (word != "-h" && !word.starts_with("--"))
                    return Refused("unknown option " + Quoted(word) + " for " + command);
                return Refused(word + " takes no other words: teskaro-cli help " + command +
                                   " shows the help of " + command,
                               false);
            case ':':
                if (optopt == LimitCode) return Refused("--limit needs a number");
                return Refused("--drive needs a drive INDEX");
            case JsonCode:
                arguments.Json = true;
                break;
            case LimitCode: {
                if (limitGiven) return Refused("--limit given twice");
                limitGiven = true;
                const auto limit = ParseLimit(value);
                if (!limit)
                    return Refused("bad --limit " + Quoted(value) + ": use a number from 1");
                arguments.Limit = *limit;
                break;
            }
            case CheckCode:
                arguments.Check = true;
                break;
            case YesCode:
                arguments.Yes = true;
                break;
            case PowerOffCode:
                arguments.PowerOff = true;
                break;
            case DriveCode:
                if (arguments.Drive) return Refused("--drive given twice");
                arguments.Drive = ParseDriveIndex(value);
                if (!arguments.Drive)
                    return Refused("bad drive INDEX " + Quoted(value) + ": use 0 to " +
                                   std::to_string(MaxDrives - 1) +
                                   " as teskaro-cli list numbers the drives");
                break;
            default:  // '?': an option this command does not have
                return Refused("unknown option " + Quoted(word) + " for " + command);
        }
    }
    // After "--" the rest are operands, an image whose name starts with '-' among them.
    for (auto i = static_cast<std::size_t>(std::max(optind, 1)); i < words.size(); ++i)
        operands.push_back(words[i]);

    if (!takesImage && !operands.empty())
        return Refused(command + " takes no IMAGE, found " + Quoted(operands.front()));
    if (takesImage && operands.empty()) return Refused(command + " needs an IMAGE");
    if (takesImage && operands.size() > 1)
        return Refused(command + " takes one IMAGE, found " + Quoted(operands[1]) + " too");
    if (takesImage) arguments.Image = operands.front();
    return CliParseResult{arguments, {}};
}

CliParseResult Parse(const std::vector<std::string>& words) {
    CliArguments arguments;
    // With nothing to do, the help says what there is to do.
    if (words.empty()) return CliParseResult{arguments, {}};
    const std::string& command = words.front();
    if (command == "--version") {
        if (words.size() > 1)
            return Refused(command + " takes nothing after it, found " + Quoted(words[1]));
        arguments.Command = CliCommand::Version;
        return CliParseResult{arguments, {}};
    }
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
    return ParseOptions(words, arguments);
}

}  // namespace

namespace {

// Whether word is --json as getopt_long reads it for this command: whole, or shortened to a
// prefix that no other of its long options starts with (--j, --jso).
bool IsJsonWord(std::string_view word, std::optional<CliCommand> command) {
    constexpr std::string_view Json = "--json";
    if (word.size() < 3 || !Json.starts_with(word)) return false;
    if (!command) return word == Json;
    for (const option* known = OptionsOf(*command); known->name != nullptr; ++known) {
        const std::string_view name = known->name;
        if (name != Json.substr(2) && name.starts_with(word.substr(2))) return false;
    }
    return true;
}

}  // namespace

CliParseResult ParseCliArguments(const std::vector<std::string>& words) {
    CliParseResult result = Parse(words);
    // A refusal is a JSON document too when --json was asked for, however it was written.
    const auto end = std::find(words.begin(), words.end(), "--");
    const auto command = words.empty() ? std::nullopt : CommandNamed(words.front());
    result.Json = std::any_of(words.begin(), end,
                              [&](const std::string& word) { return IsJsonWord(word, command); });
    return result;
}

}  // namespace teskaro::cli
