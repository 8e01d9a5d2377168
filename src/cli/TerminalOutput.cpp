#include "TerminalOutput.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <system_error>
#include <thread>

namespace teskaro::cli {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view ProgramPrefix = "teskaro-cli: ";
constexpr std::string_view FinalCommandWaitLine =
    "final command sent: waiting for the drive to program its flash";
constexpr std::string_view UsualPrefix = "usually ";
constexpr std::string_view UsualSuffix = " on this model";
constexpr std::string_view UnusualFinalFormat =
    "the final command has taken %s, over %d times the %s it takes at most on this model: "
    "unusually long, but the drive may still be writing its flash, so it is waited for and "
    "never stopped";
constexpr int BarWidth = 30;
constexpr std::size_t MinimumBarWidth = 5;  // a narrower bar shows too little to be worth its room

// A frame that is the same at any width.
std::function<std::string(std::size_t)> Fixed(std::string line) {
    return [line = std::move(line)](std::size_t) { return line; };
}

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

std::string BlocksLine(int sent, int count, std::int64_t blockBytes, milliseconds elapsed,
                       std::size_t room) {
    std::string tail = " " + std::to_string(sent) + "/" + std::to_string(count);
    if (sent > 0) {
        const long long ms = std::max<long long>(elapsed.count(), 1);
        if (blockBytes > 0) {
            const double bytes = static_cast<double>(blockBytes) * sent;
            tail += ", " + RateText(bytes * 1000.0 / static_cast<double>(ms));
        }
        if (sent >= count) {
            tail += ", took " + DurationText(elapsed);
        } else {
            // The blocks left at the pace of those sent, rounded up: "0 s left" is never said
            // early.
            const long long leftMs = ms * (count - sent) / sent;
            tail += ", " + WholeSecondsText((leftMs + 999) / 1000) + " left";
        }
    }
    // On a narrow terminal the bar gives way before the numbers do: it shrinks, and goes when
    // too little of it would be left to show anything.
    constexpr std::string_view Head = "blocks ";
    const std::size_t barFrame = Head.size() + 2;  // the head and the brackets
    std::size_t width = BarWidth;
    if (room != 0 && barFrame + BarWidth + tail.size() > room) {
        width = room > barFrame + tail.size() ? room - barFrame - tail.size() : 0;
        if (width < MinimumBarWidth) return std::string(Head) + tail.substr(1);
    }
    return std::string(Head) + ProgressBarText(sent, count, static_cast<int>(width)) + tail;
}

std::string UsualRangeText(UsualRange usual) {
    const long long low = std::max<long long>(usual.Low.count(), 0);
    const long long high = std::max<long long>(usual.High.count(), low);
    std::string range;
    char text[64];
    if (high < 10'000) {
        // Tenths: a range of fast answers would read "0-0 s" in whole seconds.
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(low) / 1000.0);
        std::string from = text;
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(high) / 1000.0);
        range = from == text ? from + " s" : from + "-" + text + " s";
    } else if (high < 60'000) {
        const long long from = (low + 500) / 1000;
        const long long to = (high + 500) / 1000;
        range =
            from == to ? WholeSecondsText(to) : std::to_string(from) + "-" + WholeSecondsText(to);
    } else {
        range =
            WholeSecondsText((low + 500) / 1000) + " to " + WholeSecondsText((high + 500) / 1000);
    }
    return std::string(UsualPrefix) + range + std::string(UsualSuffix);
}

std::string FinalCommandWaitText(std::optional<UsualRange> usual) {
    return std::string(FinalCommandWaitLine) +
           (usual ? ", " + UsualRangeText(*usual) : std::string());
}

bool FinalUnusuallyLong(milliseconds elapsed, UsualRange usual) {
    return elapsed > UnusualFinalFactor * usual.High;
}

std::string UnusualFinalLine(milliseconds elapsed, UsualRange usual) {
    char text[512];
    std::snprintf(text, sizeof text, std::string(UnusualFinalFormat).c_str(),
                  WholeSecondsText((std::max<long long>(elapsed.count(), 0) + 500) / 1000).c_str(),
                  UnusualFinalFactor, DurationText(usual.High).c_str());
    return text;
}

std::string FinalCommandLine(milliseconds elapsed, bool answered, std::size_t room,
                             std::optional<UsualRange> usual) {
    const long long seconds = (std::max<long long>(elapsed.count(), 0) + 500) / 1000;
    const std::string usually = usual ? ", " + UsualRangeText(*usual) : std::string();
    if (answered) return "final command: answered after " + WholeSecondsText(seconds) + usually;
    std::string line = "final command: the drive is programming its flash, " +
                       WholeSecondsText(seconds) + " so far" + usually;
    // Narrow, the seconds still show: they are the one thing the line tells; then the range.
    if (room != 0 && line.size() > room)
        line = "final command: programming, " + WholeSecondsText(seconds) + " so far" + usually;
    if (room != 0 && line.size() > room)
        line = "final command: programming, " + WholeSecondsText(seconds) + " so far";
    return line;
}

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

// The queue and the thread that empties it into the two streams. The thread holds it by a
// shared pointer: a thread stuck in a write to a reader that never reads is left behind at the
// end, and must find what it uses still there.
struct TerminalOutput::Writer {
    struct Entry {
        bool ToOut = false;
        bool IsProgress = false;
        std::string Key;  // the drive a line of progress is of
        std::string Text;
    };

    int OutFd = -1;
    int ErrFd = -1;
    std::mutex Mutex;
    std::condition_variable Work;  // something to write, or the end
    std::condition_variable Idle;  // the queue has emptied
    std::deque<Entry> Queue;
    std::size_t ProgressBytes = 0;  // of the progress in Queue
    bool Writing = false;           // the thread is writing what it took from Queue
    bool Stop = false;
    bool Threaded = false;
    bool OutFailed = false;
    bool ErrFailed = false;

    // All of text on fd; false at the first failure.
    static bool WriteAll(int fd, std::string_view text) {
        while (!text.empty()) {
            const ssize_t wrote = write(fd, text.data(), text.size());
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(wrote));
        }
        return true;
    }

    // Writes text to its stream unless that stream has failed already; the thread calls it
    // without the lock.
    void Emit(bool toOut, std::string_view text, bool& failed) const {
        if (failed) return;
        if (!WriteAll(toOut ? OutFd : ErrFd, text)) failed = true;
    }

    void Push(Entry entry) {
        std::unique_lock lock(Mutex);
        if (!Threaded) {
            // No thread to write for the caller: it writes itself, as a plain program does.
            bool& failed = entry.ToOut ? OutFailed : ErrFailed;
            Emit(entry.ToOut, entry.Text, failed);
            return;
        }
        if (entry.IsProgress && ProgressBytes >= ProgressBacklog) {
            // The reader is behind: the drive's newest step replaces its step still waiting.
            for (auto it = Queue.rbegin(); it != Queue.rend(); ++it) {
                if (!it->IsProgress || it->Key != entry.Key) continue;
                ProgressBytes = ProgressBytes - it->Text.size() + entry.Text.size();
                it->Text = std::move(entry.Text);
                return;
            }
        }
        if (entry.IsProgress) ProgressBytes += entry.Text.size();
        Queue.push_back(std::move(entry));
        Work.notify_one();
    }

    void Run() {
        std::unique_lock lock(Mutex);
        for (;;) {
            Work.wait(lock, [this] { return Stop || !Queue.empty(); });
            if (Queue.empty()) return;
            // What is queued for one stream, in one write.
            const bool toOut = Queue.front().ToOut;
            std::string text;
            while (!Queue.empty() && Queue.front().ToOut == toOut) {
                if (Queue.front().IsProgress) ProgressBytes -= Queue.front().Text.size();
                text += Queue.front().Text;
                Queue.pop_front();
            }
            Writing = true;
            bool failed = toOut ? OutFailed : ErrFailed;
            lock.unlock();
            Emit(toOut, text, failed);
            lock.lock();
            (toOut ? OutFailed : ErrFailed) = failed;
            Writing = false;
            if (Queue.empty()) Idle.notify_all();
        }
    }

    // Waits until the queue is written out, until the deadline when one is given; false when
    // lines are still waiting.
    bool Drain(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock lock(Mutex);
        const auto done = [this] { return Queue.empty() && !Writing; };
        if (!deadline) {
            Idle.wait(lock, done);
            return true;
        }
        return Idle.wait_until(lock, *deadline, done);
    }
};

void HoldResizeSignal() {
    sigset_t resized;
    sigemptyset(&resized);
    sigaddset(&resized, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &resized, nullptr);
}

TerminalOutput::TerminalOutput(std::FILE* out, std::FILE* err, ProgressStyle style, bool outLost,
                               OutputWriter writer)
    : writer_(std::make_shared<Writer>()), style_(style) {
    writer_->OutFd = fileno(out);
    writer_->ErrFd = fileno(err);
    writer_->OutFailed = outLost || writer_->OutFd < 0;
    writer_->ErrFailed = writer_->ErrFd < 0;
    if (writer == OutputWriter::Caller) return;
    // The writer takes no signal: each is for the thread that watches them, or, before one
    // watches, for the program as a whole, never for a thread that may be stuck in a write.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        writer_->Threaded = true;
        std::thread([writer = writer_] { writer->Run(); }).detach();
    } catch (const std::system_error&) {
        writer_->Threaded = false;
    }
    // Only a line drawn in place follows the terminal's size, and only when no caller waits on
    // its writes. The signal must be held by every thread for its file to get it: a program
    // that did not call HoldResizeSignal first goes by the width asked at each redraw alone.
    if (style_ == ProgressStyle::InPlace && writer_->Threaded) {
        HoldResizeSignal();
        sigset_t resized;
        sigemptyset(&resized);
        sigaddset(&resized, SIGWINCH);
        // A thread of the output's own has the line drawn in place drawn again at once, rather
        // than at its next step (a block, or the final command's next second): a narrower
        // terminal would otherwise hold a line too wide for it until then.
        resize_ = std::make_unique<SignalThread>(resized, [this](int /*signal*/) { Redraw(); });
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TerminalOutput::~TerminalOutput() {
    // No redraw from here on: the lines end.
    resize_.reset();
    {
        std::lock_guard lock(mutex_);
        EndProgressLocked();
    }
    writer_->Drain(EndDeadline());
    std::lock_guard lock(writer_->Mutex);
    writer_->Stop = true;
    writer_->Work.notify_one();
}

void TerminalOutput::WaitAtMost(std::optional<std::chrono::milliseconds> patience) {
    std::lock_guard lock(mutex_);
    patience_ = patience;
}

void TerminalOutput::Put(bool toOut, std::string text, bool progress, std::string_view key) {
    writer_->Push({toOut, progress, std::string(key), std::move(text)});
}

void TerminalOutput::EndProgressLocked() {
    if (!drawing_) return;
    Put(false, "\n");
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
        Put(false, std::string(ProgramPrefix) + std::string(line) + "\n");
        return;
    }
    Put(true, std::string(line) + "\n");
}

void TerminalOutput::SetResultsAside() {
    std::lock_guard lock(mutex_);
    resultsAside_ = true;
}

void TerminalOutput::Document(std::string_view text) {
    std::lock_guard lock(mutex_);
    EndProgressLocked();
    Put(true, std::string(text) + "\n");
}

void TerminalOutput::Text(std::string_view text) {
    std::lock_guard lock(mutex_);
    Put(true, std::string(text));
}

std::optional<std::chrono::steady_clock::time_point> TerminalOutput::EndDeadline() {
    std::lock_guard lock(mutex_);
    if (!patience_) return std::nullopt;
    // One wait for the end, however many times it is asked for.
    if (!endDeadline_) endDeadline_ = Clock::now() + *patience_;
    return endDeadline_;
}

bool TerminalOutput::ResultsWritten() {
    const bool drained = writer_->Drain(EndDeadline());
    std::lock_guard lock(writer_->Mutex);
    return drained && !writer_->OutFailed;
}

void TerminalOutput::SayLocked(std::string_view line) {
    EndProgressLocked();
    Put(false, std::string(ProgramPrefix) + std::string(line) + "\n");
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
    Put(false, std::string(text));
}

void TerminalOutput::Step(std::string_view line) {
    // Takes no lock itself: Result locks the mutex, which is not recursive, so holding it here
    // would deadlock. The same goes for Note and Error.
    if (style_ != ProgressStyle::Quiet) Result(line);
}

void TerminalOutput::ShowNotes() {
    std::lock_guard lock(mutex_);
    notesShown_ = true;
}

void TerminalOutput::Note(std::string_view line) {
    std::lock_guard lock(mutex_);
    // No error: what a refusal records as its reason never depends on --verbose.
    if (notesShown_ && style_ != ProgressStyle::Quiet) SayLocked(line);
}

void TerminalOutput::Draw(FrameText frame) {
    if (style_ == ProgressStyle::Quiet) return;
    if (style_ == ProgressStyle::Lines) {
        Put(false, frame(0) + "\n", true);
        return;
    }
    // A line as wide as the terminal would wrap, and every redraw after it would start a new
    // line: it is made for one column less than the terminal has now, asked at each redraw so
    // that a resized terminal is followed at once, and cut to that when it can't be made so.
    winsize size{};
    const bool sized = ioctl(writer_->ErrFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1;
    const std::size_t room = sized ? size.ws_col - 1u : 0;
    std::string shown = frame(room);
    if (room != 0 && shown.size() > room) shown.resize(room);
    // Blanks over whatever a longer earlier line left on the terminal; a line coalesced away
    // may have been wider than the one before it, so the widest since the line began counts,
    // up to what the terminal can hold.
    const std::size_t drawn =
        std::min(drawnLength_, std::max(room != 0 ? room : drawnLength_, shown.size()));
    const std::size_t blanks = drawn > shown.size() ? drawn - shown.size() : 0;
    Put(false, "\r" + shown + std::string(blanks, ' '), true);
    drawing_ = true;
    drawnLength_ = std::max(drawn, shown.size());
    drawnFrame_ = std::move(frame);
}

void TerminalOutput::Redraw() {
    std::lock_guard lock(mutex_);
    if (drawing_ && style_ == ProgressStyle::InPlace && drawnFrame_) Draw(drawnFrame_);
}

void TerminalOutput::BlocksStarting(int count, std::int64_t blockBytes) {
    std::lock_guard lock(mutex_);
    blocksStart_ = Clock::now();
    blockBytes_ = blockBytes;
    if (style_ == ProgressStyle::InPlace && count > 0)
        Draw([count, bytes = blockBytes_](std::size_t room) {
            return BlocksLine(0, count, bytes, milliseconds(0), room);
        });
}

void TerminalOutput::Progress(std::string_view drive, std::string_view line) {
    std::lock_guard lock(mutex_);
    if (style_ == ProgressStyle::Quiet) return;
    EndProgressLocked();
    Put(false, std::string(drive) + std::string(line) + "\n", true, drive);
}

void TerminalOutput::BlockSent(int number, int count) {
    std::lock_guard lock(mutex_);
    if (style_ == ProgressStyle::InPlace)
        Draw([number, count, bytes = blockBytes_,
              elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - blocksStart_)](
                 std::size_t room) { return BlocksLine(number, count, bytes, elapsed, room); });
    else
        Draw(Fixed("block " + std::to_string(number) + " of " + std::to_string(count) + " sent"));
}

void TerminalOutput::DrawFinalLocked(bool answered) {
    Draw([answered, elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - finalStart_),
          usual = finalUsual_](std::size_t room) {
        return FinalCommandLine(elapsed, answered, room, usual);
    });
}

void TerminalOutput::FinalCommandStarted(std::optional<UsualRange> usual) {
    std::lock_guard lock(mutex_);
    finalStart_ = Clock::now();
    finalUsual_ = usual;
    finalUnusualSaid_ = false;
    if (style_ == ProgressStyle::InPlace) {
        EndProgressLocked();
        DrawFinalLocked(false);
    } else {
        Draw(Fixed(FinalCommandWaitText(usual)));
    }
}

void TerminalOutput::FinalCommandTick() {
    std::lock_guard lock(mutex_);
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - finalStart_);
    if (finalUsual_ && !finalUnusualSaid_ && style_ != ProgressStyle::Quiet &&
        FinalUnusuallyLong(elapsed, *finalUsual_)) {
        finalUnusualSaid_ = true;
        SayLocked(UnusualFinalLine(elapsed, *finalUsual_));
    }
    // Without a terminal one line a second would flood a log: the outcome line follows instead.
    if (style_ == ProgressStyle::InPlace) DrawFinalLocked(false);
}

void TerminalOutput::UnusualFinal(std::string_view drive, milliseconds elapsed, UsualRange usual) {
    std::lock_guard lock(mutex_);
    if (style_ != ProgressStyle::Quiet)
        SayLocked(std::string(drive) + UnusualFinalLine(elapsed, usual));
}

void TerminalOutput::FinalCommandAnswered() {
    std::lock_guard lock(mutex_);
    // Redraws the waiting line with its outcome but leaves it open: the next output or EndProgress
    // adds the line break.
    if (style_ == ProgressStyle::InPlace) DrawFinalLocked(true);
}

}  // namespace teskaro::cli
