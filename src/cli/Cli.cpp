#include "Cli.h"

#include "CliArguments.h"
#include "Commands.h"
#include "TerminalOutput.h"

namespace teskaro::cli {

const std::string_view HelpText =
    R"(teskaro-cli: write firmware into CD-ROM-class drives from a terminal, on the same core as
the TESKARO window: the same discovery, the same checks of the image, the same commands.

Usage:
  teskaro-cli list [--json]
  teskaro-cli info IMAGE [--json]
  teskaro-cli flash IMAGE [--drive INDEX] [--yes] [--poweroff]
  teskaro-cli history [--json] [--limit N]
  teskaro-cli --help
  teskaro-cli --version

Commands:
  list    Scan every host adapter for CD-ROM-class drives and list them as the window does,
          one line a drive: INDEX  adapter A target T  VENDOR PRODUCT REVISION (the drive's
          28 INQUIRY characters, unchanged).
  info    Show IMAGE's identification record (model, revision, block size, command count),
          where it was found (offset; usual place or the fallback 64 KiB earlier), the sizes
          derived from it, and whether the download would be refused and why. Sends nothing
          to any drive.
  flash   Write IMAGE into a drive: the first listed drive whose model equals the image's, or
          the one --drive names. Says what it will write where and asks for confirmation,
          sends the full blocks with a progress bar, then the final command (its time shown
          while the drive programs its flash), and reports the outcome.
  history Show the download attempts recorded in the flash history, newest first: when,
          from the window or the command line, the drive, the image (size, SHA-256, the
          revision it installs), the commands sent, the outcome and its status, and how
          long it took. Every flash, from the window or from here, is recorded.

Options:
  --json          list, info, history: print one JSON document on stdout. Texts are the drive's and
                  the image's bytes: control characters and bytes above 0x7F appear as \u00XX.
  --drive INDEX   flash: use the drive that list shows at INDEX; refused when its model
                  differs from the image's.
  --yes           flash: write without asking. Needed when standard input is not a terminal.
  --poweroff      flash: once the download has succeeded, ask the system to power off
                  (through systemd-logind, never forced). After a failure, or when a signal
                  asked the program to stop, the machine stays on so that flash can be run
                  again. Without it teskaro-cli just ends.
  --limit N       history: show the N newest attempts (20 when not given).
  -h, --help      show this text.
  --version       show the program's name and version.

Exit codes:
  0  done: list found a drive; info found the image would be downloaded; flash succeeded;
     history was read (even when it holds nothing yet)
  1  refused before anything was sent: bad arguments, an image that can't be opened, has
     no identification record or would be refused for download, a model mismatch, no drive
     or no command path, TESKARO_DRIVES unusable, no confirmation; history can't be read
  2  a download command failed while the full blocks were sent; the final command was not
     sent
  3  the final command failed
  4  flash was interrupted (SIGINT, SIGTERM or SIGHUP) while the full blocks were sent: it
     stopped before the next command and the final command was not sent. A signal that
     arrives during the final command is held until the drive answers, and the outcome is
     reported as usual (0 or 3).
  5  everything else went as for 0, but standard output could not be written (a closed pipe,
     a full disk); for flash, the download itself succeeded
Errors go to stderr, one line each, saying what to do. A closed pipe or a full disk on stdout
or stderr never stops a download.

Environment:
  TESKARO_DRIVES     which drives: unset or "scsi" the real drives (the kernel's SCSI generic
                     driver, /dev/sg*); "sim" the built-in simulated drives; "sim:FILE" the
                     simulated drives that FILE describes.
  TESKARO_SIM_STATE  simulated drives: the folder that keeps the firmware flashed into them.
  TESKARO_SIM_TRACE  simulated drives: a file that records every command they receive.
  XDG_STATE_HOME     the flash history of real drives is $XDG_STATE_HOME/teskaro/history.db
                     (~/.local/state/teskaro/history.db when unset); simulated drives keep
                     theirs as simulated-history.db in their state folder.

Examples:
  teskaro-cli list
  teskaro-cli info firmware.bin --json
  teskaro-cli flash firmware.bin                 # asks before writing
  teskaro-cli flash firmware.bin --drive 1 --yes --poweroff
  TESKARO_DRIVES=sim teskaro-cli flash firmware.bin --yes
)";

namespace {

int RunCommand(const CliArguments& arguments, TerminalOutput& output, const CliStreams& streams) {
    switch (arguments.Command) {
        case CliCommand::Help:
            output.Text(HelpText);
            return ExitDone;
        case CliCommand::List:
            return RunList(arguments, output);
        case CliCommand::Info:
            return RunInfo(arguments, output);
        case CliCommand::Flash:
            return RunRecordedFlash(arguments, output, streams.In, streams.InIsTerminal);
        case CliCommand::History:
            return RunHistory(arguments, output);
    }
    return ExitRefused;
}

}  // namespace

int RunCli(const std::vector<std::string>& words, const CliStreams& streams) {
    TerminalOutput output(streams.Out, streams.Err, streams.ErrIsTerminal);
    const CliParseResult parsed = ParseCliArguments(words);
    if (!parsed.Arguments) {
        output.Error(parsed.Error);
        return ExitRefused;
    }
    const CliArguments& arguments = *parsed.Arguments;
    const int code = RunCommand(arguments, output, streams);
    // A result nobody received is no success: the caller learns it from the exit code.
    if (code == ExitDone && !output.ResultsWritten()) return ExitOutputLost;
    return code;
}

}  // namespace teskaro::cli
