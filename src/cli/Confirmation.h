// The answer to flash's question, read from standard input: only a yes writes.
#pragma once

#include <cstdio>
#include <string>

namespace teskaro::cli {

inline bool IsYes(std::string answer) {
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

inline std::string ReadAnswer(std::FILE* in) {
    std::string answer;
    for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in))
        answer += static_cast<char>(c);
    return answer;
}

}  // namespace teskaro::cli
