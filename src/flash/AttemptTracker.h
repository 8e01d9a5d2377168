// The attempts of one front end's Download command, told to its history and to the observers it
// was given (the lines on stderr, the recording), and the steps a Download handler takes them
// through.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DownloadAttempt.h"
#include "Transport.h"

namespace teskaro {

// The attempts of one front end's Download command, told to its history as the command line's
// sessions tell theirs, then to the observers it was given (the lines on stderr, the recording).
// The front end's owner makes it and hands it to the handlers; nothing else keeps it. Only the
// user-interface thread touches it, between the press of Download and the outcome.
class AttemptTracker {
public:
    // Where each attempt is recorded, told before any observer; none: nowhere. Said between
    // attempts.
    void RecordTo(AttemptSink* history) { history_ = history; }
    // Observers are told in the order they began to observe; they begin and end between
    // attempts.
    void Observe(AttemptObserver& observer) { observers_.push_back(&observer); }
    void Forget(AttemptObserver& observer);
    [[nodiscard]] bool Observed() const { return history_ != nullptr || !observers_.empty(); }

private:
    friend struct AttemptSteps;
    AttemptSink* history_ = nullptr;
    std::vector<AttemptObserver*> observers_;
    bool active_ = false;
    DownloadAttempt attempt_;
    std::chrono::steady_clock::time_point started_{};
    int sent_ = 0;
    // The final command's sending and the drive's answer: the answer is told on the final
    // command's worker, and read on the user-interface thread only once it has been handed there.
    std::optional<std::chrono::steady_clock::time_point> finalSent_;
    std::optional<std::chrono::steady_clock::time_point> finalAnswered_;
};

// Tells tracker's observers of observer too for as long as it lives.
class ObservedAttempts {
public:
    ObservedAttempts(AttemptTracker& tracker, AttemptObserver& observer)
        : tracker_(tracker), observer_(observer) {
        tracker_.Observe(observer_);
    }
    ~ObservedAttempts() { tracker_.Forget(observer_); }
    ObservedAttempts(const ObservedAttempts&) = delete;
    ObservedAttempts& operator=(const ObservedAttempts&) = delete;

private:
    AttemptTracker& tracker_;
    AttemptObserver& observer_;
};

// For the Download handlers: the steps of one attempt, all on the user-interface thread. Each
// does nothing when there is no tracker, it has neither history nor observer, or no attempt has
// begun.
namespace attempt {

// Whether an attempt begun now would be told to anyone: only then is the image's digest wanted.
[[nodiscard]] bool Observed(const AttemptTracker* tracker);
// Download was pressed: attempt is what the front end holds now, nothing sent yet.
void Begin(AttemptTracker* tracker, DownloadAttempt attempt);
// The attempt is refused before anything was sent, for reason, with advice when the refusal has
// its own; detail is the transport's line.
void Refused(AttemptTracker* tracker, std::string_view reason, std::string_view detail = {},
             std::string_view advice = {});
// The first download command is about to be sent.
void Sending(AttemptTracker* tracker, int commandCount);
// A full block's command came back with status.
void CommandDone(AttemptTracker* tracker, int status, const CommandDetail& detail);
// Asks the observers before download command number is sent: a reason to stop, or empty.
std::string StopBefore(AttemptTracker* tracker, int number);
// The final command is about to be sent.
void FinalSending(AttemptTracker* tracker);
// The final command's answer, on its worker, before it is handed to the user-interface thread.
void FinalAnswered(AttemptTracker* tracker, int status, const CommandDetail& detail);
// The download ended as take records it: the engine's result, which the flash session's outcome
// table takes into the attempt, so that the window and the command line record it alike.
void Ended(AttemptTracker* tracker, const std::function<void(DownloadAttempt&)>& take);

}  // namespace attempt

}  // namespace teskaro
