// One press of Download as a value: which drive, which image, how far the commands got and how
// it ended, with the drive's sense. A front end fills it in as the download goes and hands it to
// the observers it was given (the flash history, the lines on stderr); nothing here shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DownloadEngine.h"
#include "Transport.h"

namespace teskaro {

enum class AttemptOutcome {
    Done,                // every command sent and the final one answered good
    Refused,             // refused before the first download command
    CommandFailed,       // stopped at command FailedCommand; the final command was not sent
    FinalCommandFailed,  // the final command answered with Status
    Interrupted,         // the first command was sent and no outcome followed (yet), or the
                         // program was asked to stop before the next command (Reason says why)
};

// The word the history and the command line use for an outcome.
std::string_view OutcomeName(AttemptOutcome outcome);
std::optional<AttemptOutcome> OutcomeFromName(std::string_view name);

// Whether a drive runs what it was given, once it has been powered up again: a drive takes new
// firmware only at its next power-up. The history settles it at the first scan after a new boot
// of the machine that finds the drive.
enum class ActivationState {
    None,      // not a download that ended done, or recorded before activations were kept
    Pending,   // done; the drive has not been seen since a new boot
    Verified,  // seen after a new boot, reporting the image's revision
    NotTaken,  // seen after a new boot, still reporting the revision it had before
    Other,     // seen after a new boot, reporting a third revision (RevisionAfter)
    Unknown,   // seen after a new boot, but the image's revision is the one it had before
};

// The word the history, the command line and its JSON use for an activation ("pending",
// "verified", "not taken", "other", "unknown"); empty for None.
std::string_view ActivationName(ActivationState activation);
ActivationState ActivationFromName(std::string_view name);

// The exit statuses an attempt ends a program with, the same in the window and teskaro-cli.
inline constexpr int AttemptDoneExit = 0;
inline constexpr int AttemptRefusedExit = 1;      // refused before anything was sent
inline constexpr int AttemptBlockFailedExit = 2;  // a failure while the full blocks were sent
inline constexpr int AttemptFinalFailedExit = 3;  // the final command failed
inline constexpr int AttemptInterruptedExit = 4;  // stopped before the final command was sent

struct DownloadAttempt {
    std::int64_t Id = 0;  // the history's row once it has been recorded; 0 before
    std::chrono::system_clock::time_point Started{};
    std::string FrontEnd;  // "window" or "cli", set by the history

    // The drive: nothing when no drive had been chosen.
    std::optional<int> Adapter;
    std::optional<int> Target;
    std::string Model;           // the drive's, as listed
    std::string RevisionBefore;  // the drive's revision when the download was asked for

    // The image.
    std::string ImagePath;
    std::int64_t ImageSize = 0;
    // Lowercase hex, of the accepted copy of the image (the bytes checked and the only ones
    // sent); empty when no image was accepted.
    std::string ImageSha256;
    std::string RevisionInstalled;  // the revision its record carries

    // How far the commands got: sent includes a command that failed. Nothing while not known.
    std::optional<int> CommandsSent;
    int CommandCount = 0;

    AttemptOutcome Outcome = AttemptOutcome::Interrupted;
    int FailedCommand = 0;      // CommandFailed and FinalCommandFailed: 1 for the first command
    std::optional<int> Status;  // the failed or final command's status
    std::string Sense;          // the drive's sense, decoded, when the transport gives it
    std::vector<std::uint8_t> SenseRaw{};  // the same sense as the drive sent its bytes
    std::string Reason;                    // a refusal, or a failure with no status: why, in words
    // A refusal that has advice of its own (a drive that is not the one checked): what to do.
    // Said with the reason, not kept by the history.
    std::string Advice;
    // What the transport said about the failed command, or why the drive could not be held, in
    // one line naming the node; empty when it said nothing.
    std::string Detail;
    std::int64_t DurationMs = 0;  // from the press of Download to the outcome
    // From the final command's sending to the drive's answer; nothing when it was never sent.
    std::optional<std::int64_t> FinalCommandMs;

    // The drive's unit serial number, its padding cut off; empty when it gave none.
    std::string Serial;
    // What became of the firmware at the drive's next power-up, kept by the history.
    ActivationState Activation = ActivationState::None;
    std::string BootId;  // the machine's boot the download was done in
    std::optional<std::chrono::system_clock::time_point> ActivationChanged;
    std::string RevisionAfter;  // what the drive reported at the check after the new boot
};

// Told of one attempt as it goes, on the thread that runs it: the history is one.
class AttemptSink {
public:
    virtual ~AttemptSink() = default;
    // The first command is about to be sent: the attempt's row opens. May set attempt.Id.
    virtual void Begun(DownloadAttempt& attempt) = 0;
    // Full block number came back with status; attempt.CommandsSent is number.
    virtual void BlockSent(const DownloadAttempt& /*attempt*/, int /*number*/, int /*status*/,
                           const CommandDetail& /*detail*/) {}
    // The final command goes to the drive now.
    virtual void FinalSending(DownloadAttempt& /*attempt*/) {}
    // The outcome is known: the row closes with it. May set attempt.Id.
    virtual void Ended(DownloadAttempt& attempt) = 0;
};

// Told of each attempt, on the user-interface thread.
class AttemptObserver {
public:
    virtual ~AttemptObserver() = default;
    // The first download command is about to be sent; the outcome is not known yet, so a program
    // that ends before it is known leaves the attempt as it is now. May set attempt.Id.
    virtual void AttemptSending(DownloadAttempt& attempt) = 0;
    // The outcome is known. Called once per attempt, before the outcome is shown.
    virtual void AttemptEnded(DownloadAttempt& attempt) = 0;

    // Progress: full block number (1 for the first) came back with status and the transport's
    // detail. The final command's answer ends the attempt instead.
    virtual void BlockSent(const DownloadAttempt& /*attempt*/, int /*number*/, int /*status*/,
                           const CommandDetail& /*detail*/) {}
    // Asked before download command number (the last of attempt.CommandCount is the final
    // command) is sent: an answer that is not empty stops the download there, for that reason,
    // and nothing more is sent.
    virtual std::string StopBefore(const DownloadAttempt& /*attempt*/, int /*number*/) {
        return {};
    }
    // The final command is about to go to the drive; its answer ends the attempt.
    virtual void FinalCommandSending(const DownloadAttempt& /*attempt*/) {}
    // The drive answered the final command with status: told on the final command's worker,
    // once the drive has been given back and before the answer is handed to the user-interface
    // thread, where AttemptEnded follows. An observer that overrides this looks after its own
    // locking.
    virtual void FinalCommandAnswered(int /*status*/, const CommandDetail& /*detail*/) {}
};

// When the commands sent so far are worth writing down as a download goes: at the first block,
// and then at the first block at least a second after the last write, so that blocks slower
// than that are each written and fast ones once a second. One pace per attempt.
class ProgressPace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds Interval{1};

    // A block came back at now: true when it is to be written (and counted as written).
    bool Due(Clock::time_point now) {
        if (last_ && now - *last_ < Interval) return false;
        last_ = now;
        return true;
    }
    void Reset() { last_.reset(); }

private:
    std::optional<Clock::time_point> last_;
};

// Why an attempt was refused or stopped, in one line for stderr: empty when it went through or
// has no reason in words (a drive's failure is said by the transport's detail).
std::string WhyNotDone(const DownloadAttempt& attempt);

// Why an attempt that was not refused by the checks before it ended as it did, in words.
inline constexpr std::string_view DriveHeldReason =
    "the drive could not be had for this program alone (another program is using it)";
inline constexpr std::string_view ShortReadReason =
    "the image file changed after it was checked, or could not be read in full";
inline constexpr std::string_view NoWorkerReason = "the final command could not be started";

// The attempt's last fact once it has ended: how long it took since started.
void FinishAttempt(DownloadAttempt& attempt, std::chrono::steady_clock::time_point started);

}  // namespace teskaro
