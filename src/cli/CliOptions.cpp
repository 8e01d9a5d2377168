/*
 * Holds the two constant tables that describe the command line, one row per command and one per
 * option, and the small functions that search them and turn rows into text. Each option row
 * carries a bit mask of the commands that take it, and Takes is the one test of that mask:
 * CommandsTaking and UsageLine go through it, as do the help, manual and completion writers in
 * CliReference.cpp. The tables' row order is the order of all generated text, so moving a row
 * changes the output. Nothing here changes after compilation, so the functions need no set-up and
 * can be called in any order.
 */
#include "CliOptions.h"

#include <array>

namespace teskaro::cli {
namespace {

// One bit per command, at the position of its enum value: List is 2, so its bit is 4, and the five
// together give 4 + 8 + 16 + 32 + 64 = 124. Sim, bit 128, is not among them, so Takes answers
// false for sim with the help row. A new command gets --help in its completions only when its bit
// is added here.
constexpr unsigned DoingCommands = CommandBit(CliCommand::List) | CommandBit(CliCommand::Info) |
                                   CommandBit(CliCommand::Flash) | CommandBit(CliCommand::History) |
                                   CommandBit(CliCommand::Verify);

// Help and Version have enum values but no row, so loops over this table never meet them and the
// reference writers add their entries by hand. A row with an Operand is also what makes the
// completions offer image files. Names go unquoted into the shell scripts, as case labels among
// others, so they must stay plain words without spaces or shell characters.
constexpr std::array Commands{
    CliCommandSpec{CliCommand::List, "list", "", "list the CD-ROM-class drives"},
    CliCommandSpec{CliCommand::Info, "info", "IMAGE", "show what an image holds; sends nothing"},
    CliCommandSpec{CliCommand::Flash, "flash", "IMAGE", "write an image into a drive"},
    CliCommandSpec{CliCommand::History, "history", "", "show the flash history"},
    CliCommandSpec{CliCommand::Verify, "verify", "",
                   "check that written drives run their new firmware after a power cycle"},
    CliCommandSpec{CliCommand::Sim, "sim", "", "power-cycle the simulated drives", "power-cycle"},
};

// Designated initializers must follow the field order of CliOptionSpec. Other code leans on some
// properties of the rows. The bash completion drops --help by removing " --help" with its leading
// space, so for each command that takes help another of its options must come earlier. The zsh
// completion prints Short for an Alone row without testing it, so such a row needs a short form.
// An empty Brief keeps a row out of the short top-level help.
constexpr std::array Options{
    CliOptionSpec{
        .Name = "json",
        .Commands = CommandBit(CliCommand::List) | CommandBit(CliCommand::Info) |
                    CommandBit(CliCommand::History) | CommandBit(CliCommand::Flash) |
                    CommandBit(CliCommand::Verify),
        .About = "print one JSON document on stdout, whatever the outcome (flash: at its end). "
                 "Texts are the "
                 "drive's and the image's bytes: control characters and bytes above 0x7F "
                 "appear as \\u00XX. A failure adds an \"error\" member (see JSON).",
        .Brief = "print one JSON document on stdout, whatever the outcome",
    },
    CliOptionSpec{
        .Name = "drive",
        .Value = "INDEX",
        .Kind = ValueKind::DriveIndex,
        .Commands = CommandBit(CliCommand::Flash),
        .About = "use the drive that list shows at INDEX (0 for the first); refused when its model "
                 "differs from the image's. Given more than once, every drive named is written "
                 "at once, as with --all; when one of them is of another model, nothing is "
                 "sent to any.",
        .Repeats = true,
    },
    CliOptionSpec{
        .Name = "all",
        .Commands = CommandBit(CliCommand::Flash),
        .About = "write every listed drive of the image's model at once (a duplicator tower), "
                 "each by a download of its own holding its own drive: one question lists them "
                 "all, every progress and outcome line starts with its drive, a drive that "
                 "fails never stops or changes the others, a signal stops every download before "
                 "its next block and final commands already with a drive are waited for. The "
                 "exit code is the most serious among the drives (3, then 2, 4, 1).",
    },
    CliOptionSpec{
        .Name = "canary",
        .Value = "N",
        .Kind = ValueKind::Number,
        .Commands = CommandBit(CliCommand::Flash),
        .About = "with --all or several --drive, write the first N drives to be written (in the "
                 "order list numbers them) first, and the others only when all N succeeded; "
                 "when one of them fails, nothing is sent to the others, each is said as "
                 "\"left alone: a canary failed\" (\"left-alone\" in JSON, code "
                 "canary_failed), and the exit code is the failed canaries' most serious. N "
                 "from 1; N at least the number of drives makes every drive a canary.",
    },
    CliOptionSpec{
        .Name = "yes",
        .Short = 'y',
        .Commands = CommandBit(CliCommand::Flash),
        .About = "write without asking. Needed when standard input is not a terminal.",
        .Brief = "flash: write without asking",
    },
    CliOptionSpec{
        .Name = "poweroff",
        .Commands = CommandBit(CliCommand::Flash),
        .About = "once the download has succeeded, ask the system to power off (through "
                 "systemd-logind, never forced). After a failure, or when a signal asked the "
                 "program to stop, the machine stays on so that flash can be run again. "
                 "Without it teskaro-cli just ends.",
    },
    CliOptionSpec{
        .Name = "quiet",
        .Short = 'q',
        .Commands = CommandBit(CliCommand::Flash),
        .About = "print only the outcome: no progress and no notes. Errors, warnings and, "
                 "without --yes, the question are still shown. Not with --verbose.",
        .Brief = "flash: print only the outcome",
    },
    CliOptionSpec{
        .Name = "verbose",
        .Short = 'v',
        .Commands = CommandBit(CliCommand::List) | CommandBit(CliCommand::Flash),
        .About = "also print on stderr one line for every command sent to the drives, real or "
                 "simulated, the scan's included: the drive, the command block (CDB) in hex, "
                 "the data's size and direction, the status and how long it took, and for a "
                 "failure the sense, the kernel's host and driver status, the system call's "
                 "error and the device node. flash's progress is then one line a step, and its "
                 "notes on how it goes (the sizes the image is cut into, a shutdown lock that "
                 "simulated drives don't need), otherwise left out, are shown.",
        .Brief = "list, flash: also print every command sent, and the notes",
    },
    CliOptionSpec{
        .Name = "record",
        .Value = "FILE",
        .Commands = CommandBit(CliCommand::List) | CommandBit(CliCommand::Flash) |
                    CommandBit(CliCommand::Verify),
        .About = "write every command sent to the drives into FILE, one JSON line a command: "
                 "the drive, the command block, the data's direction and length, a digest "
                 "(XXH3-128) of the data sent but never the data itself, the data a drive sent "
                 "back in hex, the status, the raw and decoded sense, the kernel's host and "
                 "driver status and how long it took. The first line names the format's "
                 "version, the program's, the drives (TESKARO_DRIVES), the kernel and the "
                 "image's SHA-256. TESKARO_DRIVES=replay:FILE answers from it instead of drives. "
                 "A FILE that can't be written is said once and stops nothing.",
    },
    CliOptionSpec{
        .Name = "dry-run",
        .Commands = CommandBit(CliCommand::Flash),
        .About = "check and decide everything, write nothing: the drives chosen, their identity "
                 "and revision now, the image's revision, command count and last block, and "
                 "each drive's verdict (would write, already at the revision, or refused and "
                 "why). The drives are only asked who they are (INQUIRY), as list asks them. "
                 "Needs no --yes; nothing is recorded in the flash history. Not with --poweroff.",
        .Brief = "flash: check and decide everything, write nothing",
    },
    CliOptionSpec{
        .Name = "skip-current",
        .Commands = CommandBit(CliCommand::Flash),
        .About = "leave a drive alone whose revision already equals the image's, said as "
                 "\"already at REVISION\"; that counts as success. A drive of another model is "
                 "still refused.",
    },
    CliOptionSpec{
        .Name = "sha256",
        .Value = "HEX",
        .Commands = CommandBit(CliCommand::Flash),
        .About = "refuse, before the first command, an image whose bytes (as read for the "
                 "download) have another SHA-256 than HEX, 64 hex digits: the digest the image "
                 "was published or copied with.",
    },
    CliOptionSpec{
        .Name = "limit",
        .Value = "N",
        .Kind = ValueKind::Number,
        .Commands = CommandBit(CliCommand::History),
        .About = "show the N newest attempts (20 when not given); --limit all shows every "
                 "attempt the history holds.",
    },
    CliOptionSpec{
        .Name = "check",
        .Commands = CommandBit(CliCommand::History),
        .About = "run SQLite's integrity check over the whole history instead of listing it; "
                 "exit code 0 when it passes, 1 when the database is damaged.",
    },
    CliOptionSpec{
        .Name = "verify",
        .Commands = CommandBit(CliCommand::List),
        .About = "run verify instead: the same scan, check, lines, JSON and exit code as "
                 "teskaro-cli verify. Not with --verbose.",
    },
    CliOptionSpec{
        .Name = "help",
        .Short = 'h',
        .Commands = DoingCommands,
        .About = "Show a summary of the commands and options; after a command, with nothing "
                 "else, that command's help.",
        .InUsage = false,
        .Alone = true,
        .Brief = "show this help; after a command, its help",
    },
    CliOptionSpec{
        .Name = "version",
        .About = "Show the program's name and version.",
        .InUsage = false,
        .Brief = "show the program's name and version",
    },
};

}  // namespace

// The span views the table itself, which lives as long as the program, so callers may keep it or
// pointers to its rows.
std::span<const CliCommandSpec> CliCommands() {
    return Commands;
}

std::span<const CliOptionSpec> CliOptions() {
    return Options;
}

// The match is exact and case-sensitive: "flash" is found, "Flash" and "fla" are not. The pointer
// leads into the constant table, so the caller never frees it.
const CliCommandSpec* FindCommand(std::string_view name) {
    for (const CliCommandSpec& command : Commands)
        if (command.Name == name) return &command;
    // "help" and "version" end here too, having no row, so a caller must test for null before
    // using the result.
    return nullptr;
}

// For example, verbose has the mask 4 + 16 = 20: flash (16) gives true, info (8) gives false. The
// version row's mask is 0, so it gives false for every command.
bool Takes(CliCommand command, const CliOptionSpec& option) {
    return (option.Commands & CommandBit(command)) != 0;
}

// Names come out in the order of the command table, whatever order the row's mask was written in:
// json names History before Flash, yet the result is "list, info, flash, history, verify". For a
// mask of 0 the result is empty, which the help and manual writers take as the sign to print the
// paragraph without a command prefix.
std::string CommandsTaking(const CliOptionSpec& option) {
    std::string names;
    for (const CliCommandSpec& command : Commands) {
        if (!Takes(command.Command, option)) continue;
        names += (names.empty() ? "" : ", ") + std::string(command.Name);
    }
    return names;
}

std::string OptionHeading(const CliOptionSpec& option) {
    // The std::string around "-" matters: adding a char to the bare literal would move a pointer
    // instead of appending the letter.
    std::string heading = option.Short != 0 ? std::string("-") + option.Short + ", " : "";
    heading += "--" + std::string(option.Name);
    if (!option.Value.empty()) heading += " " + std::string(option.Value);
    return heading;
}

// For sim this gives "teskaro-cli sim power-cycle", and for verify "teskaro-cli verify [--json]
// [--record FILE]". Short forms are not shown.
std::string UsageLine(const CliCommandSpec& command) {
    std::string line = "teskaro-cli " + std::string(command.Name);
    if (!command.Action.empty()) line += " " + std::string(command.Action);
    if (!command.Operand.empty()) line += " " + std::string(command.Operand);
    for (const CliOptionSpec& option : Options) {
        // InUsage is tested besides Takes because help is taken by several commands and would
        // otherwise appear in each of their lines.
        if (!option.InUsage || !Takes(command.Command, option)) continue;
        // A repeatable option has its dots inside the bracket, after the value: "[--drive INDEX
        // ...]".
        line += " [--" + std::string(option.Name) +
                (option.Value.empty() ? "" : " " + std::string(option.Value)) +
                (option.Repeats ? " ...]" : "]");
    }
    return line;
}

std::string OptionSummary(const CliOptionSpec& option) {
    const std::string_view about = option.About;
    // The cut falls at the first '.' or ';' wherever it stands, even inside brackets or a file
    // name, so the opening words of About must read well alone. For limit, "show the N newest
    // attempts (20 when not given); --limit all ..." becomes "show the N newest attempts (20 when
    // not given)". With neither character the whole text is kept.
    const std::size_t end = about.find_first_of(".;");
    std::string summary(about.substr(0, end == std::string_view::npos ? about.size() : end));
    if (summary.ends_with('.')) summary.pop_back();
    return summary;
}

}  // namespace teskaro::cli
