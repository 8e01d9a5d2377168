// What the command line writes: results on stdout, errors and notes on stderr, and the progress
// of a download, drawn in place when stderr is a terminal and one line a step otherwise.
//
// Nothing that calls it ever waits for a reader: every line goes into a queue that one writing
// thread of its own empties into the streams, in the order the lines were said. A reader that
// does not read holds back that thread alone, never a drive's. While the queue holds more
// progress than ProgressBacklog, a drive's newest line of progress takes the place of its
// line still waiting; results, errors, notes and the document are never dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "SignalThread.h"

namespace teskaro::cli {

// How long a model's final command usually takes: its median and 95th percentile.
struct UsualRange {
    std::chrono::milliseconds Low{0};
    std::chrono::milliseconds High{0};
};
// How long the final command usually takes on a drive of the model given (the list text's), as
// the flash history knows it; nothing: not known.
using UsualFinalLookup = std::function<std::optional<UsualRange>(std::string_view model)>;
// A final command is unusually long once it has taken more than this many times the top of its
// usual range.
inline constexpr int UnusualFinalFactor = 3;

// How a download's progress is shown.
enum class ProgressStyle {
    Lines,    // one plain line a step, for logs and pipes
    InPlace,  // one line a phase, redrawn with carriage returns (stderr is a terminal)
    Quiet,    // none, and no steps: only the outcome, errors and what asks something of the user
};

// Bytes of progress the queue holds before a drive's lines of progress are coalesced.
inline constexpr std::size_t ProgressBacklog = 16 * 1024;

// Who writes the lines: a thread of the output's own, so that no caller (a download) ever waits
// for a reader; or the caller itself, as a plain program does, for a command that holds no
// drive (a thread of its own would only cost its start).
enum class OutputWriter { OwnThread, Caller };

// Blocks SIGWINCH, the terminal's word that its size changed, in the calling thread and so in
// every thread it starts afterwards: teskaro-cli calls it before it starts any, so that the
// output alone takes the signal, read from a file of its own, and no handler ever interrupts a
// command on its way to a drive (an interrupted SG_IO that is restarted would send it again).
void HoldResizeSignal();

class TerminalOutput {
public:
    // outLost: stdout was closed when the program started (it now writes to /dev/null), so
    // nothing meant for it can reach anyone.
    TerminalOutput(std::FILE* out, std::FILE* err, ProgressStyle style, bool outLost = false,
                   OutputWriter writer = OutputWriter::OwnThread);
    // Waits for the lines still queued as WaitAtMost allows, then leaves a writer that is stuck
    // to the end of the program.
    ~TerminalOutput();
    TerminalOutput(const TerminalOutput&) = delete;
    TerminalOutput& operator=(const TerminalOutput&) = delete;

    // From now on ResultsWritten and the end wait at most patience for the lines still queued
    // (none given: as long as the reader takes).
    void WaitAtMost(std::optional<std::chrono::milliseconds> patience);

    // One line of result on stdout; a note on stderr once results are set aside.
    void Result(std::string_view line);
    // From now on stdout holds only what Document writes: a command that ends with one JSON
    // document says its other results as notes on stderr.
    void SetResultsAside();
    // The command's one document on stdout, as a line.
    void Document(std::string_view text);
    // Text on stdout as it stands.
    void Text(std::string_view text);
    // Everything meant for stdout has reached it, waited for as WaitAtMost says. A write that
    // failed (a closed pipe, a full disk) is noted and never stops the command; lines the reader
    // did not take in time count as not written.
    [[nodiscard]] bool ResultsWritten();
    // One line on stderr, after the program's name: an error that says what to do, or a note.
    // code, when given, is the error's stable code for a JSON document (cause its detail).
    void Error(std::string_view line, std::string_view code = {}, std::string_view cause = {});
    // A line from a layer below that goes on after a problem, on stderr as Error writes it,
    // quiet or not; it is no error of the command's, so LastError stays as it was.
    void Notice(std::string_view line);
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
    // A result that only tells how the command goes: on stdout unless quiet.
    void Step(std::string_view line);
    // From now on notes are written (--verbose); until then they are left out.
    void ShowNotes();
    // A note on how the program goes about its work, which nobody needs to act on (a sum of
    // what was checked, a lock that is not needed): on stderr, as Error writes it, only once
    // ShowNotes was called and never when quiet. It is no error: LastError stays as it was.
    void Note(std::string_view line);

    // The full blocks are about to be sent: count of them, blockBytes each. Their rate is
    // counted from now.
    void BlocksStarting(int count, std::int64_t blockBytes);
    // One line of progress of drive (its place, which starts the line) on stderr as it stands,
    // not drawn in place: several drives' steps interleave. Nothing when quiet.
    void Progress(std::string_view drive, std::string_view line);
    // A full block has been sent: number of count.
    void BlockSent(int number, int count);
    // The final command is with the drive; its time is counted from now. usual, when the
    // history knows it for the drive's model, is shown beside it.
    void FinalCommandStarted(std::optional<UsualRange> usual = std::nullopt);
    // Another second of the final command has gone by. Once it has taken more than
    // UnusualFinalFactor times the usual range's top, this is said once, on a line of its own:
    // the drive is still waited for, never stopped.
    void FinalCommandTick();
    // The drive has answered the final command.
    void FinalCommandAnswered();
    // One of several drives (its place, which starts the line) has had its final command
    // unusually long: said on a line of its own, as FinalCommandTick says it for one drive,
    // never dropped for newer progress; nothing when quiet.
    void UnusualFinal(std::string_view drive, std::chrono::milliseconds elapsed, UsualRange usual);
    // Ends a progress line drawn in place, so that the next output starts on a line of its own.
    void EndProgress();

private:
    using Clock = std::chrono::steady_clock;
    struct Writer;
    // The terminal was resized: the line drawn in place, drawn again at its new width.
    void Redraw();
    // When the wait for the queued lines gives up; none: never.
    std::optional<Clock::time_point> EndDeadline();
    // Queued for the writing thread; progress, of the drive key, may be coalesced.
    void Put(bool toOut, std::string text, bool progress = false, std::string_view key = {});
    // A frame of progress made for room columns (0: as wide as it is).
    using FrameText = std::function<std::string(std::size_t room)>;
    void Draw(FrameText frame);
    void DrawFinalLocked(bool answered);
    void EndProgressLocked();
    // One line on stderr after the program's name, any progress line ended first.
    void SayLocked(std::string_view line);

    std::mutex mutex_;
    std::shared_ptr<Writer> writer_;  // shared with its thread, which may outlive this
    std::optional<std::chrono::milliseconds> patience_;
    std::optional<Clock::time_point> endDeadline_;  // from the first wait for the end
    ProgressStyle style_;
    std::string lastError_;
    CodedError lastCoded_;
    bool resultsAside_ = false;
    bool notesShown_ = false;
    bool drawing_ = false;         // a progress line stands unfinished on stderr
    std::size_t drawnLength_ = 0;  // the widest line drawn since the line began
    FrameText drawnFrame_;         // the frame drawn last, to draw again at another width
    Clock::time_point blocksStart_{};
    std::int64_t blockBytes_ = 0;
    Clock::time_point finalStart_{};
    std::optional<UsualRange> finalUsual_;
    bool finalUnusualSaid_ = false;
    std::unique_ptr<SignalThread> resize_;  // while progress is drawn in place on a terminal
};

// "[#####     ]" for done of total, width characters between the brackets.
std::string ProgressBarText(long done, long total, int width);

// The line drawn in place while the full blocks go: "blocks [###   ] 3/8, 180 KiB/s, 2 s left";
// once all have gone, the time they took instead of the time left. No rate or time is told
// before the first block has gone: nothing is known of them yet. Given room (columns), the bar
// shrinks to fit it, and is left out when it would be too short to show anything.
std::string BlocksLine(int sent, int count, std::int64_t blockBytes,
                       std::chrono::milliseconds elapsed, std::size_t room = 0);

// The line drawn in place while the drive runs the final command, and once it has answered:
// the time gone, never a share of the work done, which the drive does not tell. Given room
// (columns) too few for it, it says the same in fewer words.
std::string FinalCommandLine(std::chrono::milliseconds elapsed, bool answered, std::size_t room = 0,
                             std::optional<UsualRange> usual = std::nullopt);
// "usually 8-12 s on this model", "usually 0.3-0.5 s on this model", "usually 9 s on this model".
std::string UsualRangeText(UsualRange usual);
// The step line said as the final command goes to the drive, with its usual range when known.
std::string FinalCommandWaitText(std::optional<UsualRange> usual);
// Whether a final command that has taken elapsed so far is unusually long for its usual range.
bool FinalUnusuallyLong(std::chrono::milliseconds elapsed, UsualRange usual);
// The line said once a final command has taken unusually long.
std::string UnusualFinalLine(std::chrono::milliseconds elapsed, UsualRange usual);

// "950 B/s", "180 KiB/s", "1.4 MiB/s".
std::string RateText(double bytesPerSecond);
// "0.4 s" and "7.2 s" under ten seconds, then "12 s", "2 min 05 s".
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace teskaro::cli
