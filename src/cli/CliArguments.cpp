#include "CliArguments.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <string_view>

#include "Echo.h"
#include "Transport.h"

namespace teskaro::cli {
namespace {

constexpr std::string_view HelpHint = ": see teskaro-cli --help";
constexpr std::string_view CommandsHint = "use list, info, flash, history, verify or sim";

CliParseResult Refused(const std::string& error, bool pointToHelp = true) {
    return CliParseResult{std::nullopt, pointToHelp ? error + std::string(HelpHint) : error};
}

// A word from the command line inside a line of ours.
std::string Quoted(std::string_view word) {
    return "\"" + PrintableText(word) + "\"";
}

std::optional<CliCommand> CommandNamed(std::string_view name) {
    const CliCommandSpec* command = FindCommand(name);
    if (command == nullptr) return std::nullopt;
    return command->Command;
}

bool IsHelpWord(std::string_view word) {
    return word == "--help" || word == "-h";
}

std::optional<int> ParseDriveIndex(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return {};
    // Any drive a scan can find: list numbers every one, not only the window's eight.
    if (value < 0 || value >= static_cast<int>(MostDrives)) return {};
    return value;
}

// The word --limit takes for every attempt the history holds.
constexpr std::string_view EveryAttemptWord = "all";

// --limit's value: a count from 1, or no limit at all; nothing when it is neither.
std::optional<std::optional<int>> ParseLimit(std::string_view text) {
    if (text == EveryAttemptWord) return std::optional<int>();
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return {};
    if (value < 1) return {};
    return value;
}

// --canary's value: a count of drives from 1; nothing for anything else.
std::optional<int> ParseCanary(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 1)
        return {};
    return value;
}

// getopt_long's table for a command, made from the options' table: each option's code is its
// row there plus OptionCodeBase, so that no code is a character; an option with a short form
// shares its code with it (-h and --help share 'h', -y and --yes 'y').
constexpr int OptionCodeBase = 0x100;

std::vector<option> OptionsOf(CliCommand command) {
    std::vector<option> table;
    const auto options = CliOptions();
    for (std::size_t row = 0; row < options.size(); ++row) {
        const CliOptionSpec& spec = options[row];
        if (!Takes(command, spec)) continue;
        table.push_back(
            option{spec.Name.data(), spec.Value.empty() ? no_argument : required_argument, nullptr,
                   spec.Short != 0 ? spec.Short : OptionCodeBase + static_cast<int>(row)});
    }
    table.push_back(option{nullptr, 0, nullptr, 0});
    return table;
}

// What a missing value should have been, in the line that says so.
std::string ValueWanted(const CliOptionSpec& spec) {
    switch (spec.Kind) {
        case ValueKind::DriveIndex:
            return "a drive " + std::string(spec.Value);
        case ValueKind::Number:
            return "a number";
        case ValueKind::None:
            break;
    }
    return std::string(spec.Value);
}

// getopt_long's short options for a command: '-', so that every word comes back in the order
// given (an operand as code 1) whatever POSIXLY_CORRECT says; ':', so that a missing value is
// told apart from an unknown option; then the short forms of the command's options (-h, -y...).
// The lines are ours: opterr is 0, so getopt_long prints nothing.
std::string ShortOptionsOf(CliCommand command) {
    std::string shorts = "-:";
    for (const CliOptionSpec& spec : CliOptions())
        if (spec.Short != 0 && Takes(command, spec)) shorts += spec.Short;
    return shorts;
}

// The row of the option whose short form is code, for command; nothing for any other code.
std::optional<std::size_t> ShortOptionRow(CliCommand command, int code) {
    const auto options = CliOptions();
    for (std::size_t row = 0; row < options.size(); ++row)
        if (options[row].Short != 0 && options[row].Short == code && Takes(command, options[row]))
            return row;
    return std::nullopt;
}

// getopt_long keeps its place in globals: one parse at a time.
std::mutex& GetoptLock() {
    static std::mutex lock;
    return lock;
}

// Sets what the option named name says; gives the line that refuses its value, or nothing.
std::string Take(CliArguments& arguments, std::string_view name, const std::string& value) {
    if (name == "json") {
        arguments.Json = true;
    } else if (name == "yes") {
        arguments.Yes = true;
    } else if (name == "poweroff") {
        arguments.PowerOff = true;
    } else if (name == "quiet") {
        arguments.Quiet = true;
    } else if (name == "verbose") {
        arguments.Verbose = true;
    } else if (name == "dry-run") {
        arguments.DryRun = true;
    } else if (name == "skip-current") {
        arguments.SkipCurrent = true;
    } else if (name == "all") {
        arguments.All = true;
    } else if (name == "drive") {
        const auto index = ParseDriveIndex(value);
        if (!index)
            return "bad drive INDEX " + Quoted(value) + ": use 0 to " +
                   std::to_string(MostDrives - 1) + " as teskaro-cli list numbers the drives";
        if (std::find(arguments.Drives.begin(), arguments.Drives.end(), *index) !=
            arguments.Drives.end())
            return "--drive " + std::to_string(*index) + " given twice";
        arguments.Drives.push_back(*index);
    } else if (name == "limit") {
        const auto limit = ParseLimit(value);
        if (!limit)
            return "bad --limit " + Quoted(value) + ": use a number from 1, or " +
                   std::string(EveryAttemptWord);
        arguments.Limit = *limit;
    } else if (name == "canary") {
        const auto canary = ParseCanary(value);
        if (!canary)
            return "bad --canary " + Quoted(value) +
                   ": use how many drives to write first, a number from 1";
        arguments.Canary = *canary;
    } else if (name == "check") {
        arguments.Check = true;
    } else if (name == "verify") {
        arguments.Verify = true;
    } else if (name == "sha256") {
        std::string digest;
        for (const char c : value)
            digest += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        if (digest.size() != 64 ||
            digest.find_first_not_of("0123456789abcdef") != std::string::npos)
            return "bad --sha256 " + Quoted(value) + ": use the image's SHA-256 as 64 hex digits";
        arguments.Sha256 = digest;
    } else if (name == "record") {
        if (value.empty()) return "--record needs a FILE to write the recording in";
        arguments.Record = value;
    }
    return {};
}

// When word (--dr, --dr=5) shortens two or more of command's long options, those options
// ("--drive, --dry-run"); otherwise nothing: getopt_long calls both an unknown and an
// ambiguous option '?'.
std::string LongOptionsStartingWith(CliCommand command, std::string_view word) {
    if (!word.starts_with("--") || word.size() < 3) return {};
    const std::string_view name = word.substr(2, word.find('=') - 2);
    std::string meant;
    int count = 0;
    for (const CliOptionSpec& known : CliOptions()) {
        if (!Takes(command, known) || !known.Name.starts_with(name)) continue;
        meant += (count++ == 0 ? "--" : ", --") + std::string(known.Name);
    }
    return count >= 2 ? meant : std::string();
}

CliParseResult ParseOptions(const std::vector<std::string>& words, CliArguments& arguments) {
    const std::string& command = words.front();
    const CliCommandSpec* named = FindCommand(command);
    const std::string_view action = named != nullptr ? named->Action : std::string_view();
    const bool takesImage = arguments.Command != CliCommand::List &&
                            arguments.Command != CliCommand::History &&
                            arguments.Command != CliCommand::Verify && action.empty();
    std::vector<std::string> operands;

    // getopt_long's argv: the command in the place of the program's name, then the rest.
    std::vector<std::string> copies(words);
    std::vector<char*> argv;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());

    const std::vector<option> table = OptionsOf(arguments.Command);
    const std::string shortOptions = ShortOptionsOf(arguments.Command);
    const auto options = CliOptions();
    std::vector<std::string_view> given;  // the options with a value given so far
    const std::scoped_lock lock(GetoptLock());
    optind = 0;  // start over, whatever an earlier parse left behind
    opterr = 0;
    for (;;) {
        // The word getopt_long reads in this call; it stays at optind until all of a group of
        // short options (-xy) has been read.
        const auto at = static_cast<std::size_t>(std::max(optind, 1));
        const int code =
            getopt_long(argc, argv.data(), shortOptions.c_str(), table.data(), nullptr);
        if (code == -1) break;
        const std::string& word = words[std::min(at, words.size() - 1)];
        const std::string value = optarg != nullptr ? optarg : "";
        if (code == 1) {
            operands.push_back(value);
            continue;
        }
        if (code == 'h') {
            if (word != "-h" && !word.starts_with("--"))
                return Refused("unknown option " + Quoted(word) + " for " + command);
            return Refused(word + " takes no other words: teskaro-cli help " + command +
                               " shows the help of " + command,
                           false);
        }
        const auto shortRow = ShortOptionRow(arguments.Command, code);
        const auto row =
            shortRow ? *shortRow
                     : static_cast<std::size_t>((code == ':' ? optopt : code) - OptionCodeBase);
        if ((!shortRow && code != ':' && code < OptionCodeBase) || row >= options.size()) {
            if (const std::string meant = LongOptionsStartingWith(arguments.Command, word);
                !meant.empty())
                return Refused("ambiguous option " + Quoted(word) + " (" + meant + ") for " +
                               command);
            return Refused("unknown option " + Quoted(word) + " for " + command);
        }
        const CliOptionSpec& spec = options[row];
        const std::string name = "--" + std::string(spec.Name);
        if (code == ':') return Refused(name + " needs " + ValueWanted(spec));
        if (!spec.Value.empty() && !spec.Repeats) {
            if (std::find(given.begin(), given.end(), spec.Name) != given.end())
                return Refused(name + " given twice");
            given.push_back(spec.Name);
        }
        if (std::string refused = Take(arguments, spec.Name, value); !refused.empty())
            return Refused(refused);
    }
    // After "--" the rest are operands, an image whose name starts with '-' among them.
    for (auto i = static_cast<std::size_t>(std::max(optind, 1)); i < words.size(); ++i)
        operands.push_back(words[i]);

    // A command with an action takes that word and nothing else.
    if (!action.empty()) {
        if (operands.empty() || operands.front() != action)
            return Refused(
                command + " needs " + std::string(action) +
                (operands.empty() ? std::string() : ", found " + Quoted(operands.front())));
        operands.erase(operands.begin());
        if (!operands.empty())
            return Refused(command + " " + std::string(action) + " takes nothing after it, found " +
                           Quoted(operands.front()));
    }
    if (arguments.Quiet && arguments.Verbose)
        return Refused("--quiet and --verbose ask for opposite things: use one of them");
    // verify's check tells no command it sends: a --verbose it would leave unheard is refused.
    if (arguments.Verify && arguments.Verbose)
        return Refused("--verify runs verify, which does not take --verbose: leave one out");
    if (!takesImage && !operands.empty())
        return Refused(command + " takes no IMAGE, found " + Quoted(operands.front()));
    if (takesImage && operands.empty()) return Refused(command + " needs an IMAGE");
    if (takesImage && operands.size() > 1)
        return Refused(command + " takes one IMAGE, found " + Quoted(operands[1]) + " too");
    if (takesImage) arguments.Image = operands.front();
    if (arguments.All && !arguments.Drives.empty())
        return Refused(
            "--all takes every drive of the image's model, --drive the drives it "
            "names: leave one out");
    // The canaries are some of several drives: one drive alone has no rest to hold back.
    if (arguments.Canary && !arguments.All && arguments.Drives.size() < 2)
        return Refused(
            "--canary writes some of several drives before the others: use it with --all or "
            "with --drive given more than once");
    if (arguments.DryRun && arguments.PowerOff)
        return Refused(
            "--dry-run writes nothing, so --poweroff has nothing to follow: leave one "
            "out");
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
    for (const CliOptionSpec& known : CliOptions()) {
        if (!Takes(*command, known)) continue;
        if (known.Name != Json.substr(2) && known.Name.starts_with(word.substr(2))) return false;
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
