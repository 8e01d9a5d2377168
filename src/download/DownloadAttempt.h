// One press of Download as a value: which drive, which image, how far the commands got and how
// it ended, with the drive's sense. The Download handlers fill it in as they go and hand it to
// the observers each front end sets (the flash history, the command line's progress and exit
// code); nothing here stores it or shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "FlashState.h"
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

struct DownloadAttempt {
    std::int64_t Id = 0;  // the history's row once it has been recorded; 0 before
    std::chrono::system_clock::time_point Started{};
    std::string FrontEnd;  // "window" or "cli", set by the observer

    // The drive: nothing when no drive had been chosen.
    std::optional<int> Adapter;
    std::optional<int> Target;
    std::string Model;           // the drive's, as listed
    std::string RevisionBefore;  // the drive's revision when the download was asked for

    // The image.
    std::string ImagePath;
    std::int64_t ImageSize = 0;
    // Lowercase hex, of the accepted copy of the image (the bytes checked and sent); empty when
    // no image was accepted.
    std::string ImageSha256;
    std::string RevisionInstalled;  // the revision its record carries

    // How far the commands got: sent includes a command that failed. Nothing while not known.
    std::optional<int> CommandsSent;
    int CommandCount = 0;

    AttemptOutcome Outcome = AttemptOutcome::Interrupted;
    int FailedCommand = 0;      // CommandFailed and FinalCommandFailed: 1 for the first command
    std::optional<int> Status;  // the failed or final command's status
    std::string Sense;          // the drive's sense, decoded, when the transport gives it
    std::string Reason;         // a refusal, or a failure with no status: why, in words
    // What the transport said about the failed command, or why the drive could not be held, in
    // one line naming the node; empty when it said nothing.
    std::string Detail;
    std::int64_t DurationMs = 0;  // from the press of Download to the outcome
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
};

// Tells observer of every attempt for as long as it lives. Observers are told in the order they
// began to observe; they begin and end between attempts.
class ObservedAttempts {
public:
    explicit ObservedAttempts(AttemptObserver& observer);
    ~ObservedAttempts();
    ObservedAttempts(const ObservedAttempts&) = delete;
    ObservedAttempts& operator=(const ObservedAttempts&) = delete;

private:
    AttemptObserver* observer_;
};

// For the Download handlers: the steps of one attempt, all on the user-interface thread. Each
// does nothing when no observer is set or no attempt has begun.
namespace attempt {

// Download was pressed: the drive and image as state holds them now.
void Begin(const FlashState& state);
// The attempt is refused before anything was sent, for reason; detail is the transport's line.
void Refused(std::string_view reason, std::string_view detail = {});
// The first download command is about to be sent.
void Sending(int commandCount);
// A read of the image came short: the next command can't be sent.
void ReadFailed();
// A full block's command came back with status.
void CommandDone(int status, const CommandDetail& detail);
// Asks the observers before download command number is sent: a reason to stop, or empty.
std::string StopBefore(int number);
// The download stopped before command number for reason, as an observer asked.
void Interrupted(int number, std::string_view reason);
// The final command is about to be sent.
void FinalSending();
// The download stopped before the final command: after a bad status, a short read, or a final
// command that could not be started.
void Stopped();
// The final command came back with status.
void FinalDone(int status, const CommandDetail& detail);

}  // namespace attempt

}  // namespace teskaro
