#include "AttemptTracker.h"

#include <optional>

namespace teskaro {

// The steps' access to a tracker.
struct AttemptSteps {
    static AttemptTracker* Current(AttemptTracker* tracker) {
        return tracker != nullptr && tracker->active_ && tracker->Observed() ? tracker : nullptr;
    }

    static void End(AttemptTracker& tracker) {
        DownloadAttempt& attempt = tracker.attempt_;
        attempt.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - tracker.started_)
                                 .count();
        tracker.active_ = false;
        if (tracker.history_ != nullptr) tracker.history_->Ended(attempt);
        for (AttemptObserver* observer : tracker.observers_) observer->AttemptEnded(attempt);
    }

    static void Begin(AttemptTracker& tracker, DownloadAttempt attempt);
    static void Refused(AttemptTracker& tracker, std::string_view reason, std::string_view detail,
                        std::string_view advice);
    static void Sending(AttemptTracker& tracker, int commandCount);
    static void CommandDone(AttemptTracker& tracker, int status, const CommandDetail& detail);
    static std::string StopBefore(AttemptTracker& tracker, int number);
    static void FinalSending(AttemptTracker& tracker) {
        tracker.finalSent_ = std::chrono::steady_clock::now();
        if (tracker.history_ != nullptr) tracker.history_->FinalSending(tracker.attempt_);
        for (AttemptObserver* observer : tracker.observers_)
            observer->FinalCommandSending(tracker.attempt_);
    }
    static void Ended(AttemptTracker& tracker, const std::function<void(DownloadAttempt&)>& take) {
        take(tracker.attempt_);
        DownloadAttempt& attempt = tracker.attempt_;
        // Only a final command the drive answered has a time: it was sent, and the outcome is
        // its answer.
        const bool answered = attempt.Outcome == AttemptOutcome::Done ||
                              attempt.Outcome == AttemptOutcome::FinalCommandFailed;
        if (tracker.finalSent_ && answered)
            attempt.FinalCommandMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    tracker.finalAnswered_.value_or(std::chrono::steady_clock::now()) -
                    *tracker.finalSent_)
                    .count();
        End(tracker);
    }
    static void FinalAnswered(AttemptTracker& tracker, int status, const CommandDetail& detail) {
        tracker.finalAnswered_ = std::chrono::steady_clock::now();
        for (AttemptObserver* observer : tracker.observers_)
            observer->FinalCommandAnswered(status, detail);
    }
};

void AttemptTracker::Forget(AttemptObserver& observer) {
    std::erase(observers_, &observer);
    if (!Observed()) active_ = false;
}

void AttemptSteps::Begin(AttemptTracker& tracker, DownloadAttempt attempt) {
    tracker.active_ = tracker.Observed();
    if (!tracker.active_) return;
    tracker.started_ = std::chrono::steady_clock::now();
    tracker.sent_ = 0;
    tracker.finalSent_.reset();
    tracker.finalAnswered_.reset();
    tracker.attempt_ = std::move(attempt);
}

void AttemptSteps::Refused(AttemptTracker& tracker, std::string_view reason,
                           std::string_view detail, std::string_view advice) {
    tracker.attempt_.Outcome = AttemptOutcome::Refused;
    tracker.attempt_.CommandsSent = 0;
    tracker.attempt_.Reason = std::string(reason);
    tracker.attempt_.Advice = std::string(advice);
    tracker.attempt_.Detail = std::string(detail);
    End(tracker);
}

void AttemptSteps::Sending(AttemptTracker& tracker, int commandCount) {
    tracker.attempt_.CommandCount = commandCount;
    tracker.attempt_.Outcome = AttemptOutcome::Interrupted;
    if (tracker.history_ != nullptr) tracker.history_->Begun(tracker.attempt_);
    for (AttemptObserver* observer : tracker.observers_) observer->AttemptSending(tracker.attempt_);
}

void AttemptSteps::CommandDone(AttemptTracker& tracker, int status, const CommandDetail& detail) {
    ++tracker.sent_;
    tracker.attempt_.CommandsSent = tracker.sent_;
    if (tracker.history_ != nullptr)
        tracker.history_->BlockSent(tracker.attempt_, tracker.sent_, status, detail);
    for (AttemptObserver* observer : tracker.observers_)
        observer->BlockSent(tracker.attempt_, tracker.sent_, status, detail);
}

std::string AttemptSteps::StopBefore(AttemptTracker& tracker, int number) {
    for (AttemptObserver* observer : tracker.observers_)
        if (std::string reason = observer->StopBefore(tracker.attempt_, number); !reason.empty())
            return reason;
    return {};
}

namespace attempt {

bool Observed(const AttemptTracker* tracker) {
    return tracker != nullptr && tracker->Observed();
}
void Begin(AttemptTracker* tracker, DownloadAttempt attempt) {
    if (tracker != nullptr) AttemptSteps::Begin(*tracker, std::move(attempt));
}
void Refused(AttemptTracker* tracker, std::string_view reason, std::string_view detail,
             std::string_view advice) {
    if (AttemptTracker* current = AttemptSteps::Current(tracker))
        AttemptSteps::Refused(*current, reason, detail, advice);
}
void Sending(AttemptTracker* tracker, int commandCount) {
    if (AttemptTracker* current = AttemptSteps::Current(tracker))
        AttemptSteps::Sending(*current, commandCount);
}
void CommandDone(AttemptTracker* tracker, int status, const CommandDetail& detail) {
    if (AttemptTracker* current = AttemptSteps::Current(tracker))
        AttemptSteps::CommandDone(*current, status, detail);
}
std::string StopBefore(AttemptTracker* tracker, int number) {
    AttemptTracker* current = AttemptSteps::Current(tracker);
    return current != nullptr ? AttemptSteps::StopBefore(*current, number) : std::string();
}
void FinalSending(AttemptTracker* tracker) {
    if (AttemptTracker* current = AttemptSteps::Current(tracker))
        AttemptSteps::FinalSending(*current);
}

void FinalAnswered(AttemptTracker* tracker, int status, const CommandDetail& detail) {
    // The observers and the tracker's state were settled before the worker started, and are
    // changed again only after the answer reaches the user-interface thread.
    if (AttemptTracker* current = AttemptSteps::Current(tracker))
        AttemptSteps::FinalAnswered(*current, status, detail);
}

void Ended(AttemptTracker* tracker, const std::function<void(DownloadAttempt&)>& take) {
    if (AttemptTracker* current = AttemptSteps::Current(tracker))
        AttemptSteps::Ended(*current, take);
}

}  // namespace attempt

}  // namespace teskaro
