// teskaro-cli's entry point.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "Cli.h"

int main(int argc, char** argv) {
    // A reader that went away costs its output, never the command: a download goes on to its
    // outcome, and a write that failed shows in the exit code.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    teskaro::cli::CliStreams streams;
    streams.InIsTerminal = isatty(STDIN_FILENO) == 1;
    streams.ErrIsTerminal = isatty(STDERR_FILENO) == 1;
    return teskaro::cli::RunCli(words, streams);
}
