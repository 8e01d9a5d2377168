// The answer to flash's question, read from standard input: only a yes writes.
#pragma once

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "DownloadSignals.h"

namespace teskaro::cli {

inline bool IsYes(std::string answer) {
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

// The answer up to the end of its line; nothing once a signal has come, which is looked for every
// tenth of a second while no answer is there: a signal at the question ends the command at once.
inline std::string ReadAnswer(std::FILE* in) {
    if (in == nullptr) return {};
    pollfd ready{fileno(in), POLLIN, 0};
    while (FirstSignal() == 0) {
        const int polled = poll(&ready, 1, 100);
        if (polled > 0 || (polled < 0 && errno != EINTR)) break;
    }
    if (FirstSignal() != 0) return {};
    std::string answer;
    for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in))
        answer += static_cast<char>(c);
    return answer;
}

}  // namespace teskaro::cli
