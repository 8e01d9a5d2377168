#include "SteppedSession.h"

#include <string>

#include "AcceptedImage.h"
#include "Transport.h"

namespace teskaro::steps {

void Begin(AttemptTracker* tracker, const FlashState& state) {
    attempt::Begin(tracker, state,
                   attempt::Observed(tracker) ? AcceptedImageDigest(attempt::AcceptedBytes(state))
                                              : std::string());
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
    return [tracker](int number, int /*count*/) { return attempt::StopBefore(tracker, number); };
}

void FinalAnswered(AttemptTracker* tracker, const DownloadResult& answer) {
    attempt::FinalAnswered(tracker, answer.Status.value_or(SS_ERR), answer.Detail);
}

FlashOutcome End(AttemptTracker* tracker, const DownloadResult& result) {
    attempt::Ended(tracker, [&result](DownloadAttempt& attempt) { TakeResult(attempt, result); });
    return OutcomeOf(result, {});
}

void EndAsAsked(AttemptTracker* tracker, DownloadResult result, bool everyCommandSent) {
    attempt::Ended(tracker, [&result, everyCommandSent](DownloadAttempt& attempt) {
        result.CommandCount = attempt.CommandCount;
        if (everyCommandSent) result.CommandsSent = attempt.CommandCount;
        TakeResult(attempt, result);
    });
}

}  // namespace teskaro::steps
