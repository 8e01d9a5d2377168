/*
 * Holds back a request to end the program until the download under way has an outcome. The
 * attempt's callbacks move a phase from idle to sending to final and back, and a request acts on
 * the phase it finds. Ask records the reason, which StopBefore returns as the word to stop, while
 * EndNow builds a result itself and ends the attempt on its own thread. AttemptEnded then says the
 * closing line and runs the end callback. One mutex guards the phase, reason, count and answer,
 * since requests may come from another thread.
 */
#include "DownloadEnding.h"

#include <utility>

#include "FlashOutcome.h"
#include "Hex.h"
#include "SteppedSession.h"
#include "Transport.h"

namespace teskaro {
namespace {

constexpr std::string_view HeldLine =
    " while the drive runs the final command: held until the drive answers, so that its outcome "
    "is known";
constexpr std::string_view EndsLine = ": ending now, with no power-off: ";

}  // namespace

// With reason "SIGTERM received", 5 commands sent of 16 and an interrupted attempt, the line
// starts "SIGTERM received: ending now, with no power-off: 5 of 16 download commands were sent". A
// count that was not set reads as 0.
std::string EndingLine(const DownloadAttempt& attempt, std::string_view reason) {
    const std::string of = " of " + std::to_string(attempt.CommandCount);
    const std::string sent = std::to_string(attempt.CommandsSent.value_or(0)) + of;
    std::string outcome;
    switch (attempt.Outcome) {
        case AttemptOutcome::Done:
            outcome = "DOWNLOAD OK: all " + sent +
                      " download commands were sent and the final one answered good";
            break;
        case AttemptOutcome::FinalCommandFailed:
            outcome = "DOWNLOAD FAIL!!: the final command (" +
                      std::to_string(attempt.FailedCommand) + of + ") failed with status " +
                      HexByte(static_cast<std::uint32_t>(attempt.Status.value_or(SS_ERR)));
            break;
        case AttemptOutcome::CommandFailed:
            outcome = "DOWNLOAD FAIL!!: stopped at command " +
                      std::to_string(attempt.FailedCommand) + of +
                      " and the final command was not sent";
            break;
        case AttemptOutcome::Interrupted:
            outcome = sent +
                      " download commands were sent and the final command was not, so the drive "
                      "was not told to program its flash";
            break;
        case AttemptOutcome::Refused:
            outcome = "nothing was sent";
            break;
    }
    return std::string(reason) + std::string(EndsLine) + outcome;
}

void DownloadEnding::Track(AttemptTracker& tracker) {
    tracker_ = &tracker;
    tracker.Observe(*this);
}

bool DownloadEnding::Ask(std::string_view reason) {
    const std::lock_guard lock(mutex_);
    // The reason is not kept here, so a request made while idle can't stop a later download.
    if (phase_ == Phase::Idle) return false;
    if (reason_.empty()) reason_ = std::string(reason);
    if (phase_ == Phase::Final && !heldSaid_) {
        heldSaid_ = true;
        // Said with the mutex held, so the callback must not call back into this class.
        if (say_) say_(std::string(reason) + std::string(HeldLine));
    }
    return true;
}

void DownloadEnding::EndNow(std::string_view reason) {
    std::unique_lock lock(mutex_);
    if (phase_ == Phase::Idle) return;
    if (reason_.empty()) reason_ = std::string(reason);
    if (phase_ == Phase::Sending) {
        // This thread sends the blocks: none follows, as the loop that would send it never
        // comes back.
        DownloadResult stopped;
        stopped.End = DownloadEnd::Interrupted;
        stopped.CommandsSent = sent_;
        stopped.StopReason = reason_;
        // AttemptEnded locks the same mutex, which is not recursive: it has to be free before the
        // attempt is ended.
        lock.unlock();
        Ended(stopped);
        return;
    }
    if (!heldSaid_) {
        heldSaid_ = true;
        if (say_) say_(std::string(reason) + std::string(HeldLine));
    }
    // Waiting frees the mutex so that FinalCommandAnswered can store the answer. One stored before
    // this point satisfies the test at once; there is no timeout.
    answered_.wait(lock, [this] { return answer_.has_value(); });
    // Copied under the lock, because AttemptEnded clears answer_.
    const Answer answer = *answer_;
    lock.unlock();
    DownloadResult answered;
    answered.End = answer.Status == SS_COMP ? DownloadEnd::Done : DownloadEnd::FinalFailed;
    answered.Status = answer.Status;
    answered.Detail = answer.Detail;
    Ended(answered, true);
}

void DownloadEnding::Ended(DownloadResult result, bool everyCommandSent) {
    // The attempt takes the result as the outcome table has it, as when the engine returns it.
    steps::EndAsAsked(tracker_, std::move(result), everyCommandSent);
}

void DownloadEnding::AttemptSending(DownloadAttempt& /*attempt*/) {
    const std::lock_guard lock(mutex_);
    phase_ = Phase::Sending;
    sent_ = 0;
    heldSaid_ = false;
    // An answer left from an earlier attempt would let EndNow return that drive's status without
    // waiting.
    answer_.reset();
}

void DownloadEnding::AttemptEnded(DownloadAttempt& attempt) {
    std::string reason;
    {
        const std::lock_guard lock(mutex_);
        phase_ = Phase::Idle;
        // Kept: an end that was asked for refuses every command from now on, should the
        // program still be there to send one.
        reason = reason_;
        answer_.reset();
    }
    if (reason.empty()) return;
    if (say_) say_(EndingLine(attempt, reason));
    if (end_) end_(attempt);
}

void DownloadEnding::BlockSent(const DownloadAttempt& /*attempt*/, int number, int /*status*/,
                               const CommandDetail& /*detail*/) {
    const std::lock_guard lock(mutex_);
    // The block's number serves as the count: after block 3, EndNow reports 3 commands sent.
    sent_ = number;
}

std::string DownloadEnding::StopBefore(const DownloadAttempt& /*attempt*/, int /*number*/) {
    // Runs before the lock is taken, as the callback may call Ask; a reason it records is returned
    // by this same call.
    if (look_) look_();
    const std::lock_guard lock(mutex_);
    return reason_;
}

void DownloadEnding::FinalCommandSending(const DownloadAttempt& /*attempt*/) {
    const std::lock_guard lock(mutex_);
    phase_ = Phase::Final;
}

void DownloadEnding::FinalCommandAnswered(int status, const CommandDetail& detail) {
    const std::lock_guard lock(mutex_);
    answer_ = Answer{status, detail};
    answered_.notify_all();
}

}  // namespace teskaro
