/*
 * Tells an attempt's tracker what happens as a download goes. Begin hands it the attempt, and the
 * calls after that report to the same tracker. End or EndAsAsked closes it, both putting the
 * engine's result into the attempt through TakeResult.
 */
#include "SteppedSession.h"

#include <chrono>
#include <string>
#include <utility>

#include "AcceptedImage.h"
#include "Transport.h"

namespace teskaro::steps {

void Begin(AttemptTracker* tracker, const Pressed& pressed) {
    DownloadAttempt attempt;
    // With nobody observing, a blank attempt is still begun, without the cost of the hash.
    if (attempt::Observed(tracker)) {
        attempt.Started = std::chrono::system_clock::now();
        if (pressed.Drive) {
            attempt.Adapter = pressed.Drive->Adapter;
            attempt.Target = pressed.Drive->Target;
            attempt.Model = pressed.Drive->Model;
            attempt.RevisionBefore = pressed.Drive->RevisionBefore;
        }
        attempt.ImagePath = pressed.ImagePath;
        // With no image, the revision and command count keep their defaults, whatever pressed
        // holds.
        if (pressed.ImageSize > 0) {
            attempt.ImageSize = pressed.ImageSize;
            attempt.RevisionInstalled = pressed.RevisionInstalled;
            attempt.CommandCount = pressed.CommandCount;
        }
        // The accepted copy, the only bytes ever sent: never the file read again, which may have
        // changed since (and is then refused, or stopped).
        if (!pressed.Accepted.empty()) attempt.ImageSha256 = AcceptedImageDigest(pressed.Accepted);
    }
    attempt::Begin(tracker, std::move(attempt));
}

void Refuse(AttemptTracker* tracker, std::string_view reason) {
    attempt::Refused(tracker, reason);
}

void Sending(AttemptTracker* tracker, int commandCount) {
    attempt::Sending(tracker, commandCount);
}

void Progress::BlockSent(int number, int count, int status, const CommandDetail& detail) {
    front_.BlockSent(number, count, status, detail);
    attempt::CommandDone(tracker_, status, detail);
}

void Progress::FinalSending() {
    front_.FinalSending();
    attempt::FinalSending(tracker_);
}

StopRequest Stop(AttemptTracker* tracker) {
    // The request holds a copy of the pointer, so the tracker must outlive it.
    return [tracker](int number, int /*count*/) { return attempt::StopBefore(tracker, number); };
}

void FinalAnswered(AttemptTracker* tracker, const DownloadResult& answer) {
    // An answer that carries no status is told as SS_ERR, so it can't pass for a success.
    attempt::FinalAnswered(tracker, answer.Status.value_or(SS_ERR), answer.Detail);
}

FlashOutcome End(AttemptTracker* tracker, const DownloadResult& result) {
    attempt::Ended(tracker, [&result](DownloadAttempt& attempt) { TakeResult(attempt, result); });
    // Worked out from result, not from the attempt, so the front end gets its outcome without a
    // tracker too.
    return OutcomeOf(result, {});
}

void EndAsAsked(AttemptTracker* tracker, DownloadResult result, bool everyCommandSent) {
    attempt::Ended(tracker, [&result, everyCommandSent](DownloadAttempt& attempt) {
        // Counts must be in place before TakeResult reads result: for an attempt of 12 commands,
        // all sent, it sees 12 of 12.
        result.CommandCount = attempt.CommandCount;
        if (everyCommandSent) result.CommandsSent = attempt.CommandCount;
        TakeResult(attempt, result);
    });
}

}  // namespace teskaro::steps
