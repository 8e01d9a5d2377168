#include "TerminalOutput.h"

#include <algorithm>

namespace teskaro::cli {
namespace {

constexpr std::string_view ProgramPrefix = "teskaro-cli: ";
constexpr std::string_view FinalCommandWaitLine =
    "final command sent: waiting for the drive to program its flash";
constexpr int BarWidth = 30;

}  // namespace

TerminalOutput::TerminalOutput(std::FILE* out, std::FILE* err, bool barInPlace)
    : out_(out), err_(err), barInPlace_(barInPlace) {}

std::string ProgressBarText(long done, long total, int width) {
    const long filled = total <= 0 ? width : std::min<long>(width, done * width / total);
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(std::max<long>(filled, 0)), '#');
    bar.append(static_cast<std::size_t>(width - std::max<long>(filled, 0)), ' ');
    return bar + "]";
}

void TerminalOutput::EndProgressLocked() {
    if (!drawing_) return;
    std::fputc('\n', err_);
    std::fflush(err_);
    drawing_ = false;
    drawnLength_ = 0;
}

void TerminalOutput::EndProgress() {
    std::lock_guard lock(mutex_);
    EndProgressLocked();
}

void TerminalOutput::Result(std::string_view line) {
    std::lock_guard lock(mutex_);
    EndProgressLocked();
    if (resultsAside_) {
        std::fwrite(ProgramPrefix.data(), 1, ProgramPrefix.size(), err_);
        std::fwrite(line.data(), 1, line.size(), err_);
        std::fputc('\n', err_);
        std::fflush(err_);
        return;
    }
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() ||
        std::fputc('\n', out_) == EOF || std::fflush(out_) != 0)
        outFailed_ = true;
}

void TerminalOutput::SetResultsAside() {
    std::lock_guard lock(mutex_);
    resultsAside_ = true;
}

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
    if (std::fflush(out_) != 0 || std::ferror(out_) != 0) outFailed_ = true;
    return !outFailed_;
}

void TerminalOutput::Error(std::string_view line, std::string_view code, std::string_view cause) {
    std::lock_guard lock(mutex_);
    EndProgressLocked();
    std::fwrite(ProgramPrefix.data(), 1, ProgramPrefix.size(), err_);
    std::fwrite(line.data(), 1, line.size(), err_);
    std::fputc('\n', err_);
    std::fflush(err_);
    lastError_ = std::string(line);
    if (!code.empty()) lastCoded_ = {std::string(code), std::string(cause), std::string(line)};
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

void TerminalOutput::Draw(const std::string& line) {
    if (!barInPlace_) {
        std::fprintf(err_, "%s\n", line.c_str());
        std::fflush(err_);
        return;
    }
    // Blanks over whatever a longer earlier line left on the terminal.
    const std::size_t blanks = drawnLength_ > line.size() ? drawnLength_ - line.size() : 0;
    std::fprintf(err_, "\r%s%s", line.c_str(), std::string(blanks, ' ').c_str());
    std::fflush(err_);
    drawing_ = true;
    drawnLength_ = line.size();
}

void TerminalOutput::Progress(std::string_view line) {
    std::lock_guard lock(mutex_);
    EndProgressLocked();
    std::fwrite(line.data(), 1, line.size(), err_);
    std::fputc('\n', err_);
    std::fflush(err_);
}

void TerminalOutput::BlockSent(int number, int count) {
    std::lock_guard lock(mutex_);
    if (barInPlace_)
        Draw("blocks " + ProgressBarText(number, count, BarWidth) + " " + std::to_string(number) +
             "/" + std::to_string(count));
    else
        Draw("block " + std::to_string(number) + " of " + std::to_string(count) + " sent");
}

void TerminalOutput::FinalCommandStarted() {
    std::lock_guard lock(mutex_);
    finalStart_ = std::chrono::steady_clock::now();
    if (barInPlace_) {
        EndProgressLocked();
        Draw("final  " + ProgressBarText(0, 100, BarWidth) + " 0% 0 s");
    } else {
        Draw(std::string(FinalCommandWaitLine));
    }
}

void TerminalOutput::FinalCommandProgress(int position) {
    std::lock_guard lock(mutex_);
    // Without a terminal one line a second would flood a log: the outcome line follows instead.
    if (!barInPlace_) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - finalStart_)
                             .count();
    Draw("final  " + ProgressBarText(position, 100, BarWidth) + " " + std::to_string(position) +
         "% " + std::to_string(seconds) + " s");
}

}  // namespace teskaro::cli
