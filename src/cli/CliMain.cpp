// teskaro-cli's entry point.
#include <unistd.h>

#include "Cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    teskaro::cli::CliStreams streams;
    streams.InIsTerminal = isatty(STDIN_FILENO) == 1;
    streams.ErrIsTerminal = isatty(STDERR_FILENO) == 1;
    return teskaro::cli::RunCli(words, streams);
}
