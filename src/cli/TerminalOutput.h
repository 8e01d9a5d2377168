// What the command line writes: results on stdout, errors and notes on stderr, and the progress
// of a download, drawn in place when stderr is a terminal and one line a step otherwise.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace teskaro::cli {

class TerminalOutput {
public:
    // barInPlace: redraw the progress line with carriage returns (stderr is a terminal).
    TerminalOutput(std::FILE* out, std::FILE* err, bool barInPlace);

    // One line of result on stdout; a note on stderr once results are set aside.
    void Result(std::string_view line);
    // From now on stdout holds only what Document writes: a command that ends with one JSON
    // document says its other results as notes on stderr.
    void SetResultsAside();
    // The command's one document on stdout, as a line.
    void Document(std::string_view text);
    // Text on stdout as it stands.
    void Text(std::string_view text);
    // Everything meant for stdout has reached it. A write that failed (a closed pipe, a full
    // disk) is noted and never stops the command.
    [[nodiscard]] bool ResultsWritten();
    // One line on stderr, after the program's name: an error that says what to do, or a note.
    // code, when given, is the error's stable code for a JSON document (cause its detail).
    void Error(std::string_view line, std::string_view code = {}, std::string_view cause = {});
    // The last line Error wrote, without the program's name; empty when none.
    [[nodiscard]] std::string LastError();
    // The last line Error wrote with a code, with that code and cause; empty when none.
    struct CodedError {
        std::string Code;
        std::string Cause;
        std::string Line;
    };
    [[nodiscard]] CodedError LastCodedError();
    // Text on stderr with no line break, for a question.
    void Prompt(std::string_view text);

    // One line of progress on stderr as it stands, not drawn in place: several drives' steps
    // interleave.
    void Progress(std::string_view line);
    // A full block has been sent: number of count.
    void BlockSent(int number, int count);
    // The final command is with the drive; its time is counted from now.
    void FinalCommandStarted();
    // The progress bar's new position (0 to 100) while the final command runs.
    void FinalCommandProgress(int position);
    // Ends a progress line drawn in place, so that the next output starts on a line of its own.
    void EndProgress();

private:
    void Draw(const std::string& line);
    void EndProgressLocked();

    std::mutex mutex_;
    bool outFailed_ = false;
    std::FILE* out_;
    std::FILE* err_;
    bool barInPlace_;
    std::string lastError_;
    CodedError lastCoded_;
    bool resultsAside_ = false;
    bool drawing_ = false;  // a progress line stands unfinished on stderr
    std::size_t drawnLength_ = 0;
    std::chrono::steady_clock::time_point finalStart_{};
};

// "[#####     ]" for done of total, width characters between the brackets.
std::string ProgressBarText(long done, long total, int width);

}  // namespace teskaro::cli
