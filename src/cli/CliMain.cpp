// teskaro-cli's entry point.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "Cli.h"
#include "DownloadSignals.h"
#include "Settings.h"
#include "StandardStreams.h"
#include "TransportSelection.h"

int main(int argc, char** argv) {
    // Before anything is opened: a closed stdout or stderr must not become the next file.
    const teskaro::ClosedStandardStreams closed = teskaro::OpenClosedStandardStreams();
    // A signal from now on waits for the command to say what it means.
    teskaro::HoldSignals();
    if (closed.Unfilled) return teskaro::cli::ExitRefused;
    // The environment, read here once: every command takes what it needs from these.
    const teskaro::ProgramSettings settings =
        teskaro::ParseSettings(teskaro::SettingsFromEnvironment());
    // A reader that went away costs its output, never the command: a download goes on to its
    // outcome, and a write that failed shows in the exit code.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    teskaro::cli::CliStreams streams;
    streams.InIsTerminal = isatty(STDIN_FILENO) == 1;
    streams.ErrIsTerminal = isatty(STDERR_FILENO) == 1;
    streams.OutLost = closed.Out;
    return teskaro::cli::RunCli(words, streams, settings);
}
