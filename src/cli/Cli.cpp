/*
 * Runs one command line from its words to its exit code, and holds the help texts the program
 * prints. RunCli sets up the signals, parses the words, builds the TerminalOutput and then either
 * refuses the words or passes the parsed arguments to RunCommand, which hands them to the chosen
 * command's own function. That one TerminalOutput carries the help, results and errors, and RunCli
 * asks it at the end whether the results got through, since that can turn a success into
 * ExitOutputLost. The order in RunCli matters: signals are settled before any output thread can
 * start, and the parsed arguments are read only once they are known to exist.
 */
#include "Cli.h"

#include <optional>

#include "CliReference.h"
#include "Commands.h"
#include "DownloadSignals.h"
#include "Echo.h"
#include "FlashReport.h"
#include "Json.h"
#include "TerminalOutput.h"
#include "TransportSelection.h"

namespace teskaro::cli {
namespace {

constexpr std::string_view Introduction =
    "teskaro-cli: write firmware into CD-ROM-class drives, on the same core as the TESKARO "
    "window.\n";

// Used by the short help alone: CommandHelpText takes its usage line from the command's row in
// CliCommands.
constexpr std::string_view ShortUsage = "Usage: teskaro-cli COMMAND [OPTION...]\n";

// The raw string opens with a line break, which gives the blank line above "Examples:"; HelpText
// puts no separator of its own before it. The text after each # is a shell comment, so a line
// copied whole still runs.
constexpr std::string_view ShortExamples = R"(
Examples:
  teskaro-cli list
  teskaro-cli flash firmware.bin                # asks before writing
  teskaro-cli flash firmware.bin --all --yes    # every drive of its model at once
)";

// These numbers are typed by hand here and again in Reference, not built from the Exit constants
// in Cli.h. A code that changes there has to be changed in both texts too, and the compiler won't
// point it out.
constexpr std::string_view ShortExitCodes = R"(
Exit codes: 0 done, 1 refused (nothing sent), 2 a download command failed, 3 the final command
failed, 4 interrupted, 5 stdout lost, 6 verify: not taken, 7 verify: not told, 64 wrong words.
In full: teskaro-cli help COMMAND (options, exit codes, JSON errors), and man teskaro-cli.
)";

// As with the other About texts, the line breaks and the indentation are printed exactly as they
// stand. The text ends with one line break, and CommandHelpText adds a second before "Options:" to
// leave a blank line there.
constexpr std::string_view ListAbout =
    R"(  list    Scan targets 0 to 7 of every host adapter for CD-ROM-class drives and list every
          one found, in the window's order (its drive list shows the first eight), one line a
          drive: INDEX  adapter A target T  VENDOR PRODUCT REVISION (the drive's 28 INQUIRY
          characters, unchanged), then "serial SERIAL" for a drive that gives its unit serial
          number. When a flash history exists, the check verify makes runs first, and a
          drive whose last download is pending or not taken is marked so, in brackets.
)";
// RunCommand passes RunInfo no ProgramSettings, unlike the other commands that have an About text,
// so the drive settings play no part in what is described here.
constexpr std::string_view InfoAbout =
    R"(  info    Show IMAGE's identification record (model, revision, block size, command count),
          where it was found (offset; usual place or the fallback 64 KiB earlier), the sizes
          derived from it, and whether the download would be refused and why. Sends nothing
          to any drive.
)";
// The member names and outcome words are what scripts read from the --json document. Reference
// promises that "version" rises when a member is taken away or changes its meaning, so an edit
// here has to agree with the code that writes the document and with that promise.
constexpr std::string_view FlashAbout =
    R"(  flash   Write IMAGE into a drive: the first listed drive whose model equals the image's, or
          the one --drive names. Says what it will write where and asks for confirmation,
          sends the full blocks, then the final command, and reports the outcome. On a
          terminal one line a phase is redrawn in place: the blocks sent with their rate and
          the time left, then the time the drive has spent on the final command (it tells
          no share of its work done, so none is shown). Otherwise, and with several drives,
          one line a block and one when the final command is sent. --all writes every
          drive of the image's model at once; --dry-run decides and writes nothing;
          --skip-current leaves a drive already at the image's revision alone, and one
          that the flash history says was written with this very image in this boot and
          waits for its power cycle ("written, waiting for a power cycle").
          With --json, one document at the end: "dry_run", "image" (path, sha256, model,
          revision, block_kib, command_count, final_kib, final_bytes), "drives" (one entry
          a drive chosen: index, adapter, target, vendor, product, revision before,
          serial (the held drive's, else the scan's, or null), verdict write/current/
          refused, outcome done/command-failed/final-command-failed/interrupted/refused/
          current or null in a dry run, commands_sent, command_count, status, sense,
          sense_raw (its bytes in hex), message, code when it failed, history_id),
          "history_id" (the flash history's row when one drive was written, or null),
          and "error" when it failed. Notes and outcome lines then go to stderr.
)";
// The activation words are only named here and explained in VerifyAbout; a state added or renamed
// has to be changed in both.
constexpr std::string_view HistoryAbout =
    R"(  history Show the download attempts recorded in the flash history, newest first: when,
          from the window or the command line, the drive, the image (size, SHA-256, the
          revision it installs), the commands sent, the outcome and its status, and how
          long it took. Every flash, from the window or from here, is recorded. A download
          that ended done shows its activation (pending, verified, not taken, other,
          unknown: see verify) and when it last changed.
)";
// This holds for list --verify as well, because RunCommand sends it to RunVerify and returns that
// exit code. Codes 6 and 7 are ExitNotTaken and ExitNotTold in Cli.h.
constexpr std::string_view VerifyAbout =
    R"(  verify  Scan the drives as list does and check every download the flash history holds as
          "pending" (done, the drive not seen since a new boot of the machine): a drive found
          after a new boot is "verified" when it reports the image's revision, "not taken"
          when it still reports the one it had (a warm reboot may not power a drive down; a
          full power-off settles it), "other" when it reports a third one, and "unknown"
          when the image's revision is the one it had, so the revision can't tell. One line
          for each drive found whose last download has such a state (settled now or by an
          earlier list or verify), and one for each pending download whose drive was not
          found: the drive, the history row and its state now. The drive is
          known by its serial, or by its address and model when it gives none. With --json:
          "attempts" (history_id, adapter, target, model, serial, revision_before,
          revision_installed, revision_now, activation, found, new_boot, message).
          Exit codes: 0 every pending drive came back on its new revision (or none was
          pending), 6 a drive came back on another revision (not taken, other), 7 a drive
          can't be told yet (no new boot since, not found, unknown), 1 the drives or the
          history could not be read.
)";
// The action word is part of the text because sim does not stand alone: ParseOptions refuses a
// command with an action when that word is missing, different or followed by another.
constexpr std::string_view SimAbout =
    R"(  sim power-cycle
          Simulated drives only (TESKARO_DRIVES=sim or sim:FILE): a power cycle of the
          simulated machine, which advances the boot counter in their state folder
          (TESKARO_SIM_STATE). A drive with activate=power-cycle runs the firmware it took
          only from then on; one with refuse_activation=1 keeps its old firmware. Sends no
          drive anything.
)";

// What every command's help ends with: the exit codes, the errors, JSON's and the environment.
constexpr std::string_view Reference =
    R"(
Exit codes:
  0  done: list found a drive; info found the image would be downloaded; flash succeeded
     or, with --skip-current, found the drive already at the image's revision; a dry run
     found nothing to refuse; history was read (even when it holds nothing yet)
  1  refused before anything was sent: an image that can't be opened, has
     no identification record or would be refused for download, a model mismatch, no drive
     or no command path, TESKARO_DRIVES unusable, no confirmation; history can't be read
  2  a download command failed while the full blocks were sent; the final command was not
     sent
  3  the final command failed
  4  flash was interrupted (SIGINT, SIGTERM or SIGHUP) before its final command: while the
     full blocks were sent it stopped before the next command; before the download began
     (from the program's start, at the question) nothing was sent. The final command was
     not sent. A signal that arrives during the final command is held until the drive
     answers, and the outcome is reported as usual (0 or 3).
  With several drives (--all, --drive more than once) the most serious of the drives'
  codes, in this order: 3, 2, 4, 1; 0 when every drive was written or left alone.
  5  everything else went as for 0, but standard output could not be written (a closed pipe,
     a full disk, stdout closed when the program started, or a reader that had not taken it
     all 5 s after flash's outcome); for flash, the download itself succeeded
  6  verify: a drive came back after a power cycle on another revision than the image's
     (not taken, other)
  7  verify: a drive can't be told yet (no new boot since its download, not found) or its
     revision can't tell (unknown)
  64  the words were wrong (an unknown command or option, a missing or bad value, a word
      too many): nothing was done
Errors go to stderr, one line each, saying what went wrong and what to do. A closed pipe, a
full disk or a reader that does not read on stdout or stderr never stops or slows a download,
nor holds back a signal: lines of progress the reader can't take are dropped, the newest of
each drive kept; no other line is. Names, values and
drive or image texts from outside are shown with '"', '\' and every byte that is not printable
ASCII as \xXX, and a long one is cut in the middle with a note of how much was left out.

JSON: with --json every outcome is one document on stdout, bad arguments included. Each
starts with "version":1, the format's version: it rises when a member is taken away or
changes its meaning, never for a member added.
A failure adds "error":{"code":CODE,"message":LINE} to it, LINE being the line on stderr:
  arguments               bad arguments (the document is then the version and this member)
  image_unreadable        IMAGE can't be opened or read; "cause" says why: not_found,
                          not_a_folder, permission_denied, folder_permission_denied,
                          name_too_long, too_many_links, not_a_regular_file, io_error,
                          size_unknown, other
  image_refused           IMAGE has no identification record or would be refused
  image_sha256_mismatch   flash: IMAGE's SHA-256 is not the one --sha256 gives
  drives_setting          TESKARO_DRIVES can't be used
  command_path_not_ready  no command path to the drives (the window's ASPI Not Found!!)
  no_drive                no CD-ROM-class drive (the window's Drive Not Found!!)
  history_unreadable      the flash history can't be read; "cause" says why: a file's
                          causes as for image_unreadable, no_state_folder (nowhere to keep
                          it), unsafe (another user could have written it), damaged (SQLite
                          calls the file corrupt or no database), database (SQLite can't
                          read it otherwise: locked, newer)
  no_such_drive           flash: --drive names an index that list does not show
  different_model         flash: the drive named, or every listed drive, is of another model
  not_confirmed           flash: not confirmed, or no terminal to ask on and no --yes
  drive_busy              flash: another program holds the drive; nothing was sent
  drive_changed           flash: the drive, once held, is not the one found and confirmed
  image_changed           flash: IMAGE changed or vanished after it was checked
  too_many_drives         flash: more drives at once than this program may open files for
Each of them ends the command with exit code 1. These end flash with the exit code shown:
  download_failed         2  a download command failed; the final command was not sent
  final_command_failed    3  the drive answered the final command with a failure
  interrupted             4  a signal stopped the download before its final command
(image_changed while the full blocks were sent ends flash with exit code 2.)
With --canary, a drive left alone because a canary failed has "outcome":"left-alone" and
"code":"canary_failed" in its entry, and nothing was sent to it; the command's error and
exit code are the failed canaries' most serious.

Environment:
  TESKARO_DRIVES     which drives: unset or "scsi" the real drives (the kernel's SCSI generic
                     driver, /dev/sg*); "sim" the built-in simulated drives; "sim:FILE" the
                     simulated drives that FILE describes; "replay:FILE" the answers of
                     a session that --record wrote into FILE, given at once, refusing the
                     first command that differs from the one recorded in its place.
  TESKARO_SIM_STATE  simulated drives: the folder that keeps the firmware flashed into them.
  TESKARO_SIM_TRACE  simulated drives: a file that records every command they receive.
  XDG_STATE_HOME     the flash history of real drives is $XDG_STATE_HOME/teskaro/history.db
                     (~/.local/state/teskaro/history.db when unset); simulated drives keep
                     theirs as simulated-history.db in their state folder.
)";

// Each command's help shows the examples that run it.
constexpr std::string_view Examples[] = {
    "teskaro-cli list",
    "TESKARO_DRIVES=sim teskaro-cli list --json",
    "teskaro-cli info firmware.bin --json",
    "teskaro-cli flash firmware.bin                 # asks before writing",
    "teskaro-cli flash firmware.bin --drive 1 --yes --poweroff",
    "teskaro-cli flash firmware.bin --all --yes     # every drive of its model at once",
    "teskaro-cli flash firmware.bin --dry-run --json",
    "teskaro-cli flash firmware.bin --yes --skip-current --json",
    "TESKARO_DRIVES=sim teskaro-cli flash firmware.bin --yes",
    "teskaro-cli flash firmware.bin --yes --record session.jsonl",
    "TESKARO_DRIVES=replay:session.jsonl teskaro-cli flash firmware.bin --yes",
    "teskaro-cli history --limit 5",
    "teskaro-cli history --check",
    "teskaro-cli verify",
};

// Reference says "5 s" in plain text, which can't follow the constant. Changing
// OutcomeLinesPatience in Cli.h stops the build here until the sentence and this check are brought
// into line with it.
static_assert(OutcomeLinesPatience == std::chrono::seconds(5), "the exit codes above say 5 s");

// One example as a line of the help, indented by two spaces. The view is copied into a string
// first because the + used here joins strings, not a string and a view.
std::string Line(std::string_view text) {
    return "  " + std::string(text) + "\n";
}

// Says why the words were refused, on stderr and, when --json was among them, as a document as
// well. For "teskaro-cli frob --json" the parser finds no command frob, yet still sets Json; the
// caller gets the error line, a document with the same message under ArgumentsError, and exit code
// 64.
int RefuseArguments(const CliParseResult& parsed, TerminalOutput& output) {
    output.Error(parsed.Error);
    // Json is read from the parse result because a refusal leaves no CliArguments to read it from.
    // ParseCliArguments works it out from the words separately, whether or not they parsed.
    if (parsed.Json)
        output.Result(JsonDocument(JsonValue{{"error", JsonError(ArgumentsError, parsed.Error)}}));
    // Kept apart from ExitRefused so that a script can tell wrong words from a refused image or
    // drive. RunCli returns it as it is, without asking whether the document could be written.
    return ExitUsage;
}

}  // namespace

// Joins the fixed texts with the command and option lists that CommandsHelpText and
// CommonOptionsHelpText supply. Introduction already ends its line, so the "\n" after it makes a
// blank one.
std::string HelpText() {
    return std::string(Introduction) + "\n" + std::string(ShortUsage) + "\nCommands:\n" +
           CommandsHelpText() + "\nCommon options:\n" + CommonOptionsHelpText() +
           std::string(ShortExamples) + std::string(ShortExitCodes);
}

// Builds the long help from four sources: the usage line from the command's row in CliCommands,
// the About text chosen by the switch, the options from OptionsHelpText, and the examples that run
// the command. Reference is the same for all of them. A new CliCommand needs a case here: without
// one, about stays empty and the help has a gap where the description belongs.
std::string CommandHelpText(CliCommand command) {
    std::string_view about;
    switch (command) {
        case CliCommand::List:
            about = ListAbout;
            break;
        case CliCommand::Info:
            about = InfoAbout;
            break;
        case CliCommand::Flash:
            about = FlashAbout;
            break;
        case CliCommand::History:
            about = HistoryAbout;
            break;
        case CliCommand::Verify:
            about = VerifyAbout;
            break;
        case CliCommand::Sim:
            about = SimAbout;
            break;
        // These two have no About text, so the short help stands in for theirs and the usage,
        // options and examples below are skipped.
        case CliCommand::Help:
        case CliCommand::Version:
            return HelpText();
    }
    std::string usage;
    std::string examples;
    // Finds the command's own row; if there were none, usage and examples would stay empty.
    for (const CliCommandSpec& spec : CliCommands()) {
        if (spec.Command != command) continue;
        usage = UsageLine(spec);
        const std::string run = "teskaro-cli " + std::string(spec.Name);
        for (const std::string_view example : Examples) {
            // Searches the whole example instead of only its start, because some begin with a
            // TESKARO_DRIVES setting. In "TESKARO_DRIVES=sim teskaro-cli list --json" the 16
            // characters of "teskaro-cli list" are found at 19, so after is 35, the space before
            // --json.
            const std::size_t at = example.find(run);
            const std::size_t after = at + run.size();
            // The command's name must end the example or be followed by a space, so that a name
            // which only begins a longer word doesn't match. The order of the tests matters:
            // without a match, after has wrapped round and means nothing, and example[after] may
            // be read only once after is known not to be the end.
            if (at != std::string_view::npos && (after == example.size() || example[after] == ' '))
                examples += Line(example);
        }
    }
    // No separator is needed between the options and Reference, since Reference opens with a line
    // break of its own.
    return "Usage: " + usage + "\n\n" + std::string(about) + "\nOptions:\n" +
           OptionsHelpText(command) + std::string(Reference) + "\nExamples:\n" + examples;
}

namespace {

// Calls the function of the parsed command and returns its exit code unchanged; whether the
// results reached stdout is left to RunCli. The arguments must come from a successful parse,
// because combinations that make no sense are refused there and not checked again here.
int RunCommand(const CliArguments& arguments, const ProgramSettings& settings,
               TerminalOutput& output, const CliStreams& streams) {
    switch (arguments.Command) {
        case CliCommand::Help:
            // HelpTopic is set for "help flash" and for "flash --help" alike: Parse turns the
            // second into the Help command with flash as its topic. Without a topic the short help
            // is printed.
            output.Text(arguments.HelpTopic ? CommandHelpText(*arguments.HelpTopic) : HelpText());
            return ExitDone;
        case CliCommand::Version:
            output.Text("teskaro-cli " + std::string(TESKARO_VERSION) + "\n");
            return ExitDone;
        case CliCommand::List:
            // One check, verify's: list --verify is verify run on demand.
            return arguments.Verify ? RunVerify(arguments, settings, output)
                                    : RunList(arguments, settings, output);
        case CliCommand::Info:
            return RunInfo(arguments, output);
        // The one command that is given the input stream, and whether it is a terminal: flash asks
        // for confirmation before it writes.
        case CliCommand::Flash:
            return RunReportedFlash(arguments, settings, output, streams.In, streams.InIsTerminal);
        case CliCommand::History:
            return RunHistory(arguments, settings, output);
        case CliCommand::Verify:
            return RunVerify(arguments, settings, output);
        // The action word isn't looked at here, because ParseOptions has already compared it with
        // the command's row and dropped it.
        case CliCommand::Sim:
            return RunSimPowerCycle(arguments, settings, output);
    }
    // Reached only if Command holds a value without a case above; it then counts as a refusal and
    // not as success.
    return ExitRefused;
}

}  // namespace

namespace {

// For the shells' completion: each drive list would show, as "INDEX<tab>MODEL", found without
// sending any drive a command. Says nothing when there is nothing to offer.
int CompleteDrives(const ProgramSettings& settings, TerminalOutput& output) {
    // The position in this vector is printed as the INDEX that --drive takes, so its order has to
    // stay the one list numbers the drives in.
    const auto drives = DrivesWithoutCommands(settings.Drives);
    for (std::size_t index = 0; index < drives.size(); ++index) {
        // The model is the first ModelLength characters of the entry, and the loop strips the
        // spaces and zero bytes that pad it. This has to happen before PrintableText, which would
        // otherwise spell each zero byte out as visible text. An entry that is all padding leaves
        // an empty model, and the empty() test ends the loop there.
        std::string model = drives[index].Entry.substr(0, ModelLength);
        while (!model.empty() && (model.back() == ' ' || model.back() == '\0')) model.pop_back();
        // The tab divides the index from the model: the second drive with a model ABC, padded or
        // not, gives "1", a tab and "ABC".
        output.Result(std::to_string(index) + "\t" + PrintableText(model));
    }
    // Finding no drives is a success too: the loop prints nothing and the shell simply has nothing
    // to offer.
    return ExitDone;
}

// Quiet when asked; one line a step for a log, a pipe, or beside every command's line;
// otherwise drawn in place on the terminal.
ProgressStyle StyleFor(const CliParseResult& parsed, bool errIsTerminal) {
    // Arguments is empty when the words were refused, so it is tested before each use; the style
    // then depends on the terminal alone. Quiet can be looked at first without hiding a Verbose,
    // as ParseOptions refuses the two together.
    if (parsed.Arguments && parsed.Arguments->Quiet) return ProgressStyle::Quiet;
    // Redrawing in place needs a terminal on stderr and no other lines coming between, which is
    // why either condition alone is enough to fall back to whole lines.
    if (!errIsTerminal || (parsed.Arguments && parsed.Arguments->Verbose))
        return ProgressStyle::Lines;
    return ProgressStyle::InPlace;
}

}  // namespace

// Each step relies on the one before: the completion word is dealt with before parsing, the
// signals are settled before the output exists, and the output exists before anything can be
// refused. Commands return their code through here, so this is the one place where lost output
// changes it.
int RunCli(const std::vector<std::string>& words, const CliStreams& streams,
           const ProgramSettings& settings) {
    // Before any thread starts, so that every one holds it.
    HoldResizeSignal();
    // Recognised only when it is the sole word; with anything beside it, the words go to the
    // parser like all others.
    if (words.size() == 1 && words.front() == CompleteDrivesWord) {
        ReleaseSignals();
        // Nothing has been parsed at this point, so StyleFor has nothing to go by and a fixed
        // style is given. The caller's own thread does the writing, as for every command but
        // flash.
        TerminalOutput output(streams.Out, streams.Err, ProgressStyle::Lines, streams.OutLost,
                              OutputWriter::Caller);
        // Returned directly, so lost output does not become ExitOutputLost here as it does for
        // parsed commands.
        return CompleteDrives(settings, output);
    }
    const CliParseResult parsed = ParseCliArguments(words);
    // True only for a flash that will really run. Refused words leave Arguments empty, and "flash
    // --help" has become the Help command, so neither sets up a signal watch or a writer thread.
    const bool flash = parsed.Arguments && parsed.Arguments->Command == CliCommand::Flash;
    // flash owns its signals from its first instruction to its outcome; the other commands
    // write no drive, and a signal ends them at once, as it ends any program.
    std::optional<DownloadSignals> watch;
    // The watch lives in an optional outside this branch so that it lasts until RunCli returns. It
    // is declared before output and therefore destroyed after it, which keeps flash's signals
    // watched while the output is being closed down.
    if (flash)
        watch.emplace(nullptr);
    else if (parsed.Arguments)
        ReleaseSignals();
    // Only flash holds drives that a reader must never hold back; every other command writes as
    // a plain program does.
    TerminalOutput output(streams.Out, streams.Err, StyleFor(parsed, streams.ErrIsTerminal),
                          streams.OutLost, flash ? OutputWriter::OwnThread : OutputWriter::Caller);
    // Can't come any earlier, since the refusal is said through output, and must stay ahead of the
    // next line, which reads Arguments without testing it.
    if (!parsed.Arguments) return RefuseArguments(parsed, output);
    const CliArguments& arguments = *parsed.Arguments;
    if (arguments.Verbose) output.ShowNotes();
    // A reader that never reads holds flash's end only so long: the drives are done with by then.
    if (flash) output.WaitAtMost(OutcomeLinesPatience);
    // Notes and the waiting limit are set on output before this call so that they hold for
    // everything the command writes.
    const int code = RunCommand(arguments, settings, output, streams);
    // A result nobody received is no success: the caller learns it from the exit code.
    if (code == ExitDone && !output.ResultsWritten()) return ExitOutputLost;
    // Only ExitDone gives way to ExitOutputLost. A flash that ended with ExitFinalFailed keeps
    // that code even if stdout was closed, because what happened to the drive matters more to the
    // caller than the lost text.
    return code;
}

}  // namespace teskaro::cli
