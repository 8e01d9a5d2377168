// Every command and option of teskaro-cli, declared once. The parser takes its options from
// here, and the help text, the manual's options section and the bash, zsh and fish completions
// are written from it. A new option is a row below, a field in CliArguments and its case in
// the parser.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace teskaro::cli {

enum class CliCommand { Help, Version, List, Info, Flash, History, Verify, Sim };

// What an option's value is, for the parser's message when it is missing and for completion.
enum class ValueKind {
    None,        // the option takes no value
    DriveIndex,  // a drive's INDEX as list numbers the drives
    Number,      // a whole number; nothing to offer
};

struct CliCommandSpec {
    CliCommand Command;
    std::string_view Name;     // "flash"
    std::string_view Operand;  // "IMAGE", a file; empty when the command takes none
    std::string_view Summary;  // what it does, in a few words, for the shells' menus
    // The one word that must follow the command ("power-cycle" after sim); empty when none.
    std::string_view Action = {};
};

struct CliOptionSpec {
    std::string_view Name;  // "drive" for --drive
    char Short = 0;         // 'h' for -h; 0 when there is no short form
    std::string_view Value = {};
    ValueKind Kind = ValueKind::None;
    // The commands that take it, as CommandBit gives them; 0: only before any command
    // (--version).
    unsigned Commands = 0;
    // What it does, one paragraph, unwrapped. It names the commands that take it by itself.
    std::string_view About = {};
    bool InUsage = true;   // shown in each command's usage line
    bool Repeats = false;  // may be given more than once, each time with its own value
    bool Alone = false;    // answers by itself (help): no other word goes with it
    // What it does in a few words, for the short top-level help, which lists the options most
    // runs need; empty for the others, which each command's help and the manual describe.
    std::string_view Brief = {};
};

[[nodiscard]] constexpr unsigned CommandBit(CliCommand command) {
    return 1u << static_cast<unsigned>(command);
}

// The commands that do something, in the order help lists them.
std::span<const CliCommandSpec> CliCommands();
// Every option, in the order help and the manual list them.
std::span<const CliOptionSpec> CliOptions();

// The command named name; nothing for any other word.
const CliCommandSpec* FindCommand(std::string_view name);
[[nodiscard]] bool Takes(CliCommand command, const CliOptionSpec& option);

// "list, info, history": the commands that take option, by name.
std::string CommandsTaking(const CliOptionSpec& option);
// "--drive INDEX", "-h, --help": the option as help and the manual head its paragraph.
std::string OptionHeading(const CliOptionSpec& option);
// "teskaro-cli flash IMAGE [--drive INDEX] [--yes] [--poweroff]".
std::string UsageLine(const CliCommandSpec& command);
// The option's paragraph in a few words (up to its first full stop or semicolon), for the shells'
// menus.
std::string OptionSummary(const CliOptionSpec& option);

}  // namespace teskaro::cli
