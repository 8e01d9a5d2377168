#include "CliReference.h"

#include <sstream>
#include <string_view>
#include <vector>

#include "CliOptions.h"

namespace teskaro::cli {
namespace {

constexpr std::size_t HelpIndent = 18;  // where the paragraphs start beside their headings
constexpr std::size_t HelpWidth = 95;

constexpr std::string_view EndOfOptionsAbout =
    "End the options, so that an IMAGE whose name starts with - can be named. Options may "
    "otherwise come before or after IMAGE. A long option may be shortened to any beginning of "
    "its name that no other option of the command shares.";

constexpr std::string_view HelpCommandAbout = "this help, or all there is on one command";

// The paragraph of an option: the commands that take it, then what it does.
std::string Paragraph(const CliOptionSpec& option) {
    const std::string commands = CommandsTaking(option);
    if (commands.empty() || option.Alone) return std::string(option.About);
    return commands + ": " + std::string(option.About);
}

// text in lines of at most width characters, every line after the first indented.
std::string Wrapped(std::string_view text, std::size_t firstColumn, std::size_t indent,
                    std::size_t width) {
    std::string out;
    std::size_t column = firstColumn;
    std::istringstream words{std::string(text)};
    bool lineStart = true;
    for (std::string word; words >> word;) {
        if (!lineStart && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineStart = true;
        }
        if (!lineStart) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineStart = false;
    }
    return out + "\n";
}

std::string HelpEntry(const std::string& heading, std::string_view paragraph) {
    std::string line = "  " + heading;
    if (line.size() + 1 >= HelpIndent)
        line += "\n" + std::string(HelpIndent, ' ');
    else
        line += std::string(HelpIndent - line.size(), ' ');
    return line + Wrapped(paragraph, HelpIndent, HelpIndent, HelpWidth);
}

// Text for scdoc: its markup characters taken literally.
std::string ScdocText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '*' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

// Text inside single quotes of a shell script.
std::string ShellQuoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A description inside a zsh _arguments spec or _describe entry: brackets and colons escaped.
std::string ZshDescription(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::vector<const CliOptionSpec*> OptionsOf(CliCommand command) {
    std::vector<const CliOptionSpec*> options;
    for (const CliOptionSpec& option : CliOptions())
        if (Takes(command, option)) options.push_back(&option);
    return options;
}

// The long options that take a value, as "--drive --limit".
std::string ValueOptions() {
    std::string words;
    for (const CliOptionSpec& option : CliOptions())
        if (!option.Value.empty())
            words += (words.empty() ? "--" : " --") + std::string(option.Name);
    return words;
}

}  // namespace

std::string CommandsHelpText() {
    std::string text;
    for (const CliCommandSpec& command : CliCommands()) {
        std::string heading(command.Name);
        if (!command.Operand.empty()) heading += " " + std::string(command.Operand);
        text += HelpEntry(heading, command.Summary);
    }
    return text + HelpEntry("help [COMMAND]", HelpCommandAbout);
}

std::string CommonOptionsHelpText() {
    std::string text;
    for (const CliOptionSpec& option : CliOptions())
        if (!option.Brief.empty()) text += HelpEntry(OptionHeading(option), option.Brief);
    return text;
}

std::string OptionsHelpText(CliCommand command) {
    std::string text;
    for (const CliOptionSpec& option : CliOptions())
        if (option.InUsage && Takes(command, option))
            text += HelpEntry(OptionHeading(option), Paragraph(option));
    return text + HelpEntry("--", EndOfOptionsAbout);
}

std::string ManualOptionsSection() {
    std::string text = "# OPTIONS\n";
    auto entry = [&](const std::string& heading, const std::string& paragraph) {
        text += "\n" + heading + "\n\t" + paragraph + "\n";
    };
    for (const CliOptionSpec& option : CliOptions()) {
        std::string heading = option.Short != 0 ? std::string("*-") + option.Short + "*, " : "";
        heading += "*--" + std::string(option.Name) + "*";
        if (!option.Value.empty())
            heading += " _" + std::string(option.Value) + "_, *--" + std::string(option.Name) +
                       "=*_" + std::string(option.Value) + "_";
        std::string paragraph;
        const std::string commands = CommandsTaking(option);
        if (!commands.empty() && !option.Alone) {
            std::string named;
            for (const CliCommandSpec& command : CliCommands())
                if (Takes(command.Command, option))
                    named += (named.empty() ? "*" : ", *") + std::string(command.Name) + "*";
            paragraph = named + ": ";
        }
        entry(heading, paragraph + ScdocText(option.About));
    }
    entry("*--*", ScdocText(EndOfOptionsAbout));
    return text;
}

std::string BashCompletion() {
    std::string commands;
    for (const CliCommandSpec& command : CliCommands())
        commands += (commands.empty() ? "" : " ") + std::string(command.Name);
    std::string imageCommands;
    for (const CliCommandSpec& command : CliCommands())
        if (!command.Operand.empty())
            imageCommands += (imageCommands.empty() ? "" : " | ") + std::string(command.Name);

    std::ostringstream out;
    out << R"sh(# bash completion for teskaro-cli                                      -*- shell-script -*-
# Written from teskaro-cli's table of options by teskaro-cli-reference: do not edit.
# Commands first; then each command's options (--help only right after the command: with other
# words it is refused), or after help the command to explain; image files (*.bin in any case,
# and folders to walk into) for the commands that take one; the drives' indexes after --drive,
# as list numbers them, from "teskaro-cli __complete-drives", which sends no drive anything.

_teskaro_cli_images() {
    local cur=$1 name path
    local -a names
    mapfile -t names < <(compgen -f -- "$cur")
    for name in "${names[@]}"; do
        # compgen keeps a leading ~ as it was typed; the test needs the folder it names.
        path=$name
        [[ $path == "~" || $path == "~/"* ]] && path=$HOME${path#"~"}
        if [[ -d $path || ${name,,} == *.bin ]]; then
            COMPREPLY+=("$name")
        fi
    done
    compopt -o filenames 2>/dev/null
}

_teskaro_cli() {
    local program=$1 cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W ")sh"
        << commands << R"sh( help --help --version" -- "$cur")
        return
    fi

    local command=${COMP_WORDS[1]}
    if [[ $command == help ]]; then
        if ((COMP_CWORD == 2)); then
            mapfile -t COMPREPLY < <(compgen -W ")sh"
        << commands << R"sh(" -- "$cur")
        fi
        return
    fi

    # The option whose value is being written: "--drive VALUE", and "--drive=VALUE" whether or
    # not bash split the word at its '='.
    local option= prefix=
    if [[ $prev == --* ]]; then
        option=$prev
    elif [[ $prev == = && COMP_CWORD -ge 3 ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        prefix=$option=
        cur=${cur#*=}
    fi
    case $option in
)sh";
    for (const CliOptionSpec& option : CliOptions()) {
        if (option.Value.empty()) continue;
        out << "        --" << option.Name << ")\n";
        if (option.Kind == ValueKind::DriveIndex)
            out << "            mapfile -t COMPREPLY < <(compgen -P \"$prefix\" -W "
                   "\"$(\"$program\" "
                << CompleteDrivesWord << " 2>/dev/null | cut -f1)\" -- \"$cur\")\n";
        out << "            return\n            ;;\n";
    }
    out << R"sh(    esac

    local options
    case $command in
)sh";
    for (const CliCommandSpec& command : CliCommands()) {
        std::string words;
        for (const CliOptionSpec* option : OptionsOf(command.Command))
            words += (words.empty() ? "--" : " --") + std::string(option->Name);
        out << "        " << command.Name << ") options=" << ShellQuoted(words) << " ;;\n";
    }
    out << R"sh(        *) return ;;
    esac
    ((COMP_CWORD == 2)) || options=${options/ --help/}

    # How many operands (IMAGE) are already there, and whether "--" ended the options.
    local i word operands=0 optionsEnded=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((optionsEnded)); then
            ((operands++))
        elif [[ $word == -- ]]; then
            optionsEnded=1
        elif [[ $word == = ]]; then
            ((i++))
        elif [[ $word == -* ]]; then
            case " )sh"
        << ValueOptions() << R"sh( " in
                *" $word "*) ((i++)) ;;
            esac
        else
            ((operands++))
        fi
    done

    if ((!optionsEnded)) && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    case $command in
        )sh"
        << imageCommands << R"sh() ((operands == 0)) && _teskaro_cli_images "$cur" ;;
    esac
}

complete -F _teskaro_cli teskaro-cli
)sh";
    return out.str();
}

std::string ZshCompletion() {
    std::ostringstream out;
    out << R"sh(#compdef teskaro-cli
# zsh completion for teskaro-cli. Written from teskaro-cli's table of options by
# teskaro-cli-reference: do not edit. The drives' indexes after --drive come from
# "teskaro-cli __complete-drives", which sends no drive anything.

_teskaro-cli_drives() {
    local -a drives
    local line
    for line in ${(f)"$(_call_program drives ${(q)_teskaro_cli_program} )sh"
        << CompleteDrivesWord << R"sh( 2>/dev/null)"}; do
        drives+=("${line%%$'\t'*}:${${line#*$'\t'}//:/\\:}")
    done
    _describe -t drives 'drive' drives
}

_teskaro-cli_images() {
    _files -g '*.(#i)bin(-.)'
}

_teskaro-cli() {
    local -a commands
    commands=(
)sh";
    for (const CliCommandSpec& command : CliCommands())
        out << "        "
            << ShellQuoted(std::string(command.Name) + ":" + ZshDescription(command.Summary))
            << "\n";
    out << R"sh(    )
    if (( CURRENT == 2 )); then
        _describe -t commands 'command' commands
        compadd -- help --help -h --version
        return
    fi
    local command=$words[2]
    if [[ $command == help ]]; then
        (( CURRENT == 3 )) && _describe -t commands 'command' commands
        return
    fi
    # The command's own words, as _arguments reads them; the drives are asked of the program
    # that was typed.
    local _teskaro_cli_program=$words[1]
    shift words
    (( CURRENT-- ))
    case $command in
)sh";
    for (const CliCommandSpec& command : CliCommands()) {
        out << "        " << command.Name << ")\n            _arguments -S";
        for (const CliOptionSpec* option : OptionsOf(command.Command)) {
            const std::string about = ZshDescription(OptionSummary(*option));
            if (option->Alone) {
                out << " \\\n                '(- *)'{-" << option->Short << ",--" << option->Name
                    << "}" << ShellQuoted("[" + about + "]");
                continue;
            }
            if (option->Short != 0) {
                out << " \\\n                '(-" << option->Short << " --" << option->Name
                    << ")'{-" << option->Short << ",--" << option->Name << "}"
                    << ShellQuoted("[" + about + "]");
                continue;
            }
            std::string spec = "--" + std::string(option->Name);
            if (!option->Value.empty()) {
                spec += "=[" + about + "]:" + std::string(option->Value) + ":";
                spec += option->Kind == ValueKind::DriveIndex ? "_teskaro-cli_drives" : " ";
            } else {
                spec += "[" + about + "]";
            }
            out << " \\\n                " << ShellQuoted(spec);
        }
        if (!command.Operand.empty())
            out << " \\\n                '1:" << command.Operand << ":_teskaro-cli_images'";
        out << "\n            ;;\n";
    }
    out << R"sh(    esac
}

_teskaro-cli "$@"
)sh";
    return out.str();
}

std::string FishCompletion() {
    std::ostringstream out;
    out << R"sh(# fish completion for teskaro-cli. Written from teskaro-cli's table of options by
# teskaro-cli-reference: do not edit. The drives' indexes after --drive come from
# "teskaro-cli __complete-drives", which sends no drive anything.

# Whether the line runs the command named.
function __teskaro_cli_command_is
    set -l words (commandline -opc)
    test (count $words) -ge 2; and test "$words[2]" = $argv[1]
end

# Whether the command takes an image and none is named yet.
function __teskaro_cli_wants_image
    set -l words (commandline -opc)
    test (count $words) -ge 2; and contains -- $words[2] )sh";
    for (const CliCommandSpec& command : CliCommands())
        if (!command.Operand.empty()) out << command.Name << " ";
    out << R"sh(; or return 1
    set -l skip 0
    set -l ended 0
    for word in $words[3..-1]
        if test $skip = 1
            set skip 0
        else if test $ended = 1
            return 1
        else if test "$word" = --
            set ended 1
        else if contains -- $word )sh"
        << ValueOptions() << R"sh(
            set skip 1
        else if not string match -q -- '-*' $word
            return 1
        end
    end
    return 0
end

# Image files, *.bin in any case, and folders to walk into.
function __teskaro_cli_images
    set -l token (commandline -ct)
    # __fish_complete_path takes ~ as a name: the folder it stands for is looked in, and the
    # answers keep the ~ as it was typed.
    set -l home
    if string match -q -- '~*' $token
        set home $HOME
        set token (string replace -r -- '^~' $HOME $token)
    end
    for path in (__fish_complete_path $token)
        set -l name (string split -f1 \t -- $path)
        if string match -q -- '*/' $name; or string match -qi -- '*.bin' $name
            test -n "$home"; and set name (string replace -- $home '~' $name)
            echo $name
        end
    end
end

function __teskaro_cli_drives
    set -l program (commandline -opc)[1]
    $program )sh"
        << CompleteDrivesWord << R"sh( 2>/dev/null
end

complete -c teskaro-cli -f
complete -c teskaro-cli -n '__fish_use_subcommand' -a help -d 'show the help of a command'
complete -c teskaro-cli -n '__fish_use_subcommand' -s h -l help -d 'show the help'
complete -c teskaro-cli -n '__fish_use_subcommand' -l version -d 'show the name and version'
complete -c teskaro-cli -n '__fish_seen_subcommand_from help; and test (count (commandline -opc)) -eq 2' -a ')sh";
    for (const CliCommandSpec& command : CliCommands()) out << command.Name << " ";
    out << "'\n";
    for (const CliCommandSpec& command : CliCommands())
        out << "complete -c teskaro-cli -n '__fish_use_subcommand' -a " << command.Name << " -d "
            << ShellQuoted(command.Summary) << "\n";
    for (const CliCommandSpec& command : CliCommands()) {
        const std::string when = "'__teskaro_cli_command_is " + std::string(command.Name) + "'";
        for (const CliOptionSpec* option : OptionsOf(command.Command)) {
            out << "complete -c teskaro-cli -n " << when;
            if (option->Short != 0) out << " -s " << option->Short;
            out << " -l " << option->Name;
            if (!option->Value.empty()) out << " -x";
            if (option->Kind == ValueKind::DriveIndex) out << " -a '(__teskaro_cli_drives)'";
            out << " -d " << ShellQuoted(OptionSummary(*option)) << "\n";
        }
    }
    out << "complete -c teskaro-cli -n '__teskaro_cli_wants_image' -a '(__teskaro_cli_images)'\n";
    return out.str();
}

}  // namespace teskaro::cli
