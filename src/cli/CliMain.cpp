// teskaro-cli's entry point.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "Cli.h"

int main(int argc, char** argv) {
    // The name and version alone, as packages, scripts and bug reports ask for them.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("teskaro-cli %s\n", TESKARO_VERSION);
        return teskaro::cli::ExitDone;
    }
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    teskaro::cli::CliStreams streams;
    streams.InIsTerminal = isatty(STDIN_FILENO) == 1;
    streams.ErrIsTerminal = isatty(STDERR_FILENO) == 1;
    return teskaro::cli::RunCli(words, streams);
}
