/*
 * Writes result lines, messages and download progress to two C streams, and keeps them from
 * running into each other. One mutex guards the streams' use and the state behind them: public
 * methods take it, while Draw and the methods ending in Locked expect it held. A line drawn in
 * place stays open, without a line break, until the next line of output or EndProgress closes it.
 * The texts themselves come from free functions that hold no state. BlocksStarting must come
 * before BlockSent, and FinalCommandStarted before its ticks and answer, since they set the start
 * times that the others measure from.
 */
#include "TerminalOutput.h"

#include <algorithm>
#include <cmath>

namespace teskaro::cli {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view ProgramPrefix = "teskaro-cli: ";
constexpr std::string_view FinalCommandWaitLine =
    "final command sent: waiting for the drive to program its flash";
constexpr int BarWidth = 30;

// Whole seconds as a person reads them: "7 s", "2 min 05 s".
std::string WholeSecondsText(long long seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    const long long rest = seconds % 60;
    // The rest is padded to two digits: 125 seconds give 125 / 60 = 2 and 125 % 60 = 5, shown as
    // "2 min 05 s".
    return std::to_string(seconds / 60) + " min " + (rest < 10 ? "0" : "") + std::to_string(rest) +
           " s";
}

}  // namespace

std::string RateText(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond < 1024.0)
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    else if (bytesPerSecond < 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.0f KiB/s", bytesPerSecond / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
    return text;
}

std::string DurationText(milliseconds duration) {
    // A negative duration counts as zero.
    const long long ms = std::max<long long>(duration.count(), 0);
    if (ms < 10'000) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
        return text;
    }
    // Rounded to the nearest second: 12,499 ms gives 12 s and 12,500 ms gives 13 s.
    return WholeSecondsText((ms + 500) / 1000);
}

std::string BlocksLine(int sent, int count, std::int64_t blockBytes, milliseconds elapsed) {
    std::string line = "blocks " + ProgressBarText(sent, count, BarWidth) + " " +
                       std::to_string(sent) + "/" + std::to_string(count);
    // Besides having nothing to tell yet, a zero must not get as far as the division by sent
    // below.
    if (sent <= 0) return line;
    // At least 1 ms, so that a first block sent within the clock's millisecond doesn't divide the
    // rate by zero.
    const long long ms = std::max<long long>(elapsed.count(), 1);
    if (blockBytes > 0) {
        const double bytes = static_cast<double>(blockBytes) * sent;
        line += ", " + RateText(bytes * 1000.0 / static_cast<double>(ms));
    }
    if (sent >= count) return line + ", took " + DurationText(elapsed);
    // The blocks left at the pace of those sent, rounded up: "0 s left" is never said early.
    const long long leftMs = ms * (count - sent) / sent;
    return line + ", " + WholeSecondsText((leftMs + 999) / 1000) + " left";
}

std::string FinalCommandLine(milliseconds elapsed, bool answered) {
    const long long seconds = (std::max<long long>(elapsed.count(), 0) + 500) / 1000;
    return answered ? "final command: answered after " + WholeSecondsText(seconds)
                    : "final command: the drive is programming its flash, " +
                          WholeSecondsText(seconds) + " so far";
}

TerminalOutput::TerminalOutput(std::FILE* out, std::FILE* err, ProgressStyle style)
    : out_(out), err_(err), style_(style) {}

std::string ProgressBarText(long done, long total, int width) {
    // Integer division rounds down, so the bar is full only when done reaches total: 7 of 8 at
    // width 30 fills 26. A total of zero or less counts as complete, and a done beyond total is
    // held to the width.
    const long filled = total <= 0 ? width : std::min<long>(width, done * width / total);
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(std::max<long>(filled, 0)), '#');
    bar.append(static_cast<std::size_t>(width - std::max<long>(filled, 0)), ' ');
    return bar + "]";
}

void TerminalOutput::EndProgressLocked() {
    // Does nothing when no line is open, so every writer can call it first without leaving blank
    // lines.
    if (!drawing_) return;
    std::fputc('\n', err_);
    std::fflush(err_);
    drawing_ = false;
    // The next drawn line starts on an empty row and has no earlier text to blank out.
    drawnLength_ = 0;
}

void TerminalOutput::EndProgress() {
    std::lock_guard lock(mutex_);
    EndProgressLocked();
}

void TerminalOutput::Result(std::string_view line) {
    std::lock_guard lock(mutex_);
    EndProgressLocked();
    // Failures on this path are not recorded: outFailed_ speaks for stdout alone.
    if (resultsAside_) {
        std::fwrite(ProgramPrefix.data(), 1, ProgramPrefix.size(), err_);
        std::fwrite(line.data(), 1, line.size(), err_);
        std::fputc('\n', err_);
        std::fflush(err_);
        return;
    }
    // Flushing each line brings a full disk or closed pipe to light here rather than at exit.
    // outFailed_ is never cleared, so one lost line makes ResultsWritten false for good.
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() ||
        std::fputc('\n', out_) == EOF || std::fflush(out_) != 0)
        outFailed_ = true;
}

void TerminalOutput::SetResultsAside() {
    std::lock_guard lock(mutex_);
    resultsAside_ = true;
}

// Goes to stdout even when results are set aside, which is what keeps the document alone there.
void TerminalOutput::Document(std::string_view text) {
    std::lock_guard lock(mutex_);
    EndProgressLocked();
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() ||
        std::fputc('\n', out_) == EOF || std::fflush(out_) != 0)
        outFailed_ = true;
}

void TerminalOutput::Text(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fflush(out_) != 0)
        outFailed_ = true;
}

bool TerminalOutput::ResultsWritten() {
    std::lock_guard lock(mutex_);
    // ferror also catches a failure left on the stream by a write made outside this class.
    if (std::fflush(out_) != 0 || std::ferror(out_) != 0) outFailed_ = true;
    return !outFailed_;
}

void TerminalOutput::SayLocked(std::string_view line) {
    EndProgressLocked();
    std::fwrite(ProgramPrefix.data(), 1, ProgramPrefix.size(), err_);
    std::fwrite(line.data(), 1, line.size(), err_);
    std::fputc('\n', err_);
    std::fflush(err_);
}

void TerminalOutput::Error(std::string_view line, std::string_view code, std::string_view cause) {
    std::lock_guard lock(mutex_);
    SayLocked(line);
    lastError_ = std::string(line);
    // A line without a code leaves the last coded error in place, so a later plain message doesn't
    // hide the code and cause a document needs.
    if (!code.empty()) lastCoded_ = {std::string(code), std::string(cause), std::string(line)};
}

void TerminalOutput::Notice(std::string_view line) {
    std::lock_guard lock(mutex_);
    SayLocked(line);
}

std::string TerminalOutput::LastError() {
    std::lock_guard lock(mutex_);
    return lastError_;
}

TerminalOutput::CodedError TerminalOutput::LastCodedError() {
    std::lock_guard lock(mutex_);
    return lastCoded_;
}

void TerminalOutput::Prompt(std::string_view text) {
    std::lock_guard lock(mutex_);
    EndProgressLocked();
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fflush(err_);
}

void TerminalOutput::Step(std::string_view line) {
    // Takes no lock itself: Result locks the mutex, which is not recursive, so holding it here
    // would deadlock. The same goes for Note and Error.
    if (style_ != ProgressStyle::Quiet) Result(line);
}

void TerminalOutput::Note(std::string_view line) {
    if (style_ != ProgressStyle::Quiet) Error(line);
}

// The caller holds mutex_. In the Lines style each call leaves a finished line, so drawing_ stays
// false and there is nothing to end later.
void TerminalOutput::Draw(const std::string& line) {
    if (style_ == ProgressStyle::Quiet) return;
    if (style_ == ProgressStyle::Lines) {
        std::fprintf(err_, "%s\n", line.c_str());
        std::fflush(err_);
        return;
    }
    // Blanks over whatever a longer earlier line left on the terminal.
    const std::size_t blanks = drawnLength_ > line.size() ? drawnLength_ - line.size() : 0;
    // The carriage return goes back to the start of the row and the new text overwrites the old.
    // If 40 bytes stood there and 34 come now, 6 blanks wipe the tail.
    std::fprintf(err_, "\r%s%s", line.c_str(), std::string(blanks, ' ').c_str());
    std::fflush(err_);
    drawing_ = true;
    drawnLength_ = line.size();
}

void TerminalOutput::BlocksStarting(int count, std::int64_t blockBytes) {
    std::lock_guard lock(mutex_);
    // Set in every style, though only the in-place line reads the time and block size.
    blocksStart_ = Clock::now();
    blockBytes_ = blockBytes;
    if (style_ == ProgressStyle::InPlace && count > 0)
        Draw(BlocksLine(0, count, blockBytes_, milliseconds(0)));
}

void TerminalOutput::Progress(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (style_ == ProgressStyle::Quiet) return;
    EndProgressLocked();
    std::fwrite(line.data(), 1, line.size(), err_);
    std::fputc('\n', err_);
    std::fflush(err_);
}

void TerminalOutput::BlockSent(int number, int count) {
    std::lock_guard lock(mutex_);
    // The Quiet style takes the else branch too, and Draw drops the line there.
    if (style_ == ProgressStyle::InPlace)
        Draw(BlocksLine(number, count, blockBytes_,
                        std::chrono::duration_cast<milliseconds>(Clock::now() - blocksStart_)));
    else
        Draw("block " + std::to_string(number) + " of " + std::to_string(count) + " sent");
}

void TerminalOutput::DrawFinalLocked(bool answered) {
    Draw(FinalCommandLine(std::chrono::duration_cast<milliseconds>(Clock::now() - finalStart_),
                          answered));
}

void TerminalOutput::FinalCommandStarted() {
    std::lock_guard lock(mutex_);
    finalStart_ = Clock::now();
    if (style_ == ProgressStyle::InPlace) {
        // Closes the blocks line so that it stays on screen with its final figures, and the final
        // command is drawn on a row of its own.
        EndProgressLocked();
        DrawFinalLocked(false);
    } else {
        Draw(std::string(FinalCommandWaitLine));
    }
}

void TerminalOutput::FinalCommandTick() {
    std::lock_guard lock(mutex_);
    // Without a terminal one line a second would flood a log: the outcome line follows instead.
    if (style_ == ProgressStyle::InPlace) DrawFinalLocked(false);
}

void TerminalOutput::FinalCommandAnswered() {
    std::lock_guard lock(mutex_);
    // Redraws the waiting line with its outcome but leaves it open: the next output or EndProgress
    // adds the line break.
    if (style_ == ProgressStyle::InPlace) DrawFinalLocked(true);
}

}  // namespace teskaro::cli
