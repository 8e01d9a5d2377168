#include "DownloadAttempt.h"

#include <array>
#include <optional>
#include <vector>

#include "Sha256.h"
#include "Transport.h"

namespace teskaro {
namespace {

constexpr std::string_view ShortReadReason =
    "the image file changed after it was checked, or could not be read in full";
constexpr std::string_view NoWorkerReason = "the final command could not be started";

struct OutcomeWord {
    AttemptOutcome Outcome;
    std::string_view Name;
};
constexpr std::array<OutcomeWord, 5> OutcomeWords{{
    {AttemptOutcome::Done, "done"},
    {AttemptOutcome::Refused, "refused"},
    {AttemptOutcome::CommandFailed, "command-failed"},
    {AttemptOutcome::FinalCommandFailed, "final-command-failed"},
    {AttemptOutcome::Interrupted, "interrupted"},
}};

// The attempt under way. Only the user-interface thread touches it, between the press of
// Download and the outcome; observers begin and end between attempts.
struct Tracker {
    std::vector<AttemptObserver*> Observers;
    bool Active = false;
    DownloadAttempt Attempt;
    std::chrono::steady_clock::time_point Started{};
    bool ReadFailed = false;
    int Sent = 0;
    std::optional<int> LastStatus;
    CommandDetail LastDetail;
};

Tracker& TheTracker() {
    static Tracker tracker;
    return tracker;
}

void End(Tracker& tracker) {
    DownloadAttempt& attempt = tracker.Attempt;
    attempt.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - tracker.Started)
                             .count();
    if (attempt.Outcome != AttemptOutcome::Refused) attempt.CommandsSent = tracker.Sent;
    tracker.Active = false;
    for (AttemptObserver* observer : tracker.Observers) observer->AttemptEnded(attempt);
}

Tracker* Current() {
    Tracker& tracker = TheTracker();
    return tracker.Active && !tracker.Observers.empty() ? &tracker : nullptr;
}

}  // namespace

std::string_view OutcomeName(AttemptOutcome outcome) {
    for (const auto& word : OutcomeWords)
        if (word.Outcome == outcome) return word.Name;
    return "interrupted";
}

std::optional<AttemptOutcome> OutcomeFromName(std::string_view name) {
    for (const auto& word : OutcomeWords)
        if (word.Name == name) return word.Outcome;
    return {};
}

ObservedAttempts::ObservedAttempts(AttemptObserver& observer) : observer_(&observer) {
    TheTracker().Observers.push_back(observer_);
}

ObservedAttempts::~ObservedAttempts() {
    Tracker& tracker = TheTracker();
    std::erase(tracker.Observers, observer_);
    if (tracker.Observers.empty()) tracker.Active = false;
}

namespace attempt {

void Begin(const FlashState& state) {
    Tracker& tracker = TheTracker();
    tracker.Active = !tracker.Observers.empty();
    if (!tracker.Active) return;
    tracker.Started = std::chrono::steady_clock::now();
    tracker.ReadFailed = false;
    tracker.Sent = 0;
    tracker.LastStatus.reset();
    tracker.LastDetail = {};

    DownloadAttempt attempt;
    attempt.Started = std::chrono::system_clock::now();
    if (state.DriveCount > 0) {
        attempt.Adapter = state.SelectedAdapterId;
        attempt.Target = state.SelectedTargetId;
        attempt.Model = std::string(state.Identity.DriveModel.Shown());
        attempt.RevisionBefore = std::string(state.Identity.DriveRevision.Shown());
    }
    attempt.ImagePath = state.FlashFileName;
    if (state.FlashFileSize > 0) {
        attempt.ImageSize = state.FlashFileSize;
        attempt.RevisionInstalled = std::string(state.Identity.FileRevision.Shown());
        attempt.CommandCount = state.Identity.CommandCount;
    }
    // The digest of the accepted copy: the bytes that were checked and are the only ones ever
    // sent, never the file again, which may have changed since (and is then refused or stopped).
    if (state.FlashFileSize > 0 &&
        state.FlashImage.size() == static_cast<std::size_t>(state.FlashFileSize))
        attempt.ImageSha256 = Sha256Hex(state.FlashImage);
    tracker.Attempt = std::move(attempt);
}

void Refused(std::string_view reason, std::string_view detail) {
    Tracker* tracker = Current();
    if (tracker == nullptr) return;
    tracker->Attempt.Outcome = AttemptOutcome::Refused;
    tracker->Attempt.CommandsSent = 0;
    tracker->Attempt.Reason = std::string(reason);
    tracker->Attempt.Detail = std::string(detail);
    End(*tracker);
}

void Sending(int commandCount) {
    Tracker* tracker = Current();
    if (tracker == nullptr) return;
    tracker->Attempt.CommandCount = commandCount;
    tracker->Attempt.Outcome = AttemptOutcome::Interrupted;
    for (AttemptObserver* observer : tracker->Observers) observer->AttemptSending(tracker->Attempt);
}

void ReadFailed() {
    if (Tracker* tracker = Current()) tracker->ReadFailed = true;
}

void CommandDone(int status, const CommandDetail& detail) {
    Tracker* tracker = Current();
    if (tracker == nullptr) return;
    ++tracker->Sent;
    tracker->LastStatus = status;
    tracker->LastDetail = detail;
    tracker->Attempt.CommandsSent = tracker->Sent;
    for (AttemptObserver* observer : tracker->Observers)
        observer->BlockSent(tracker->Attempt, tracker->Sent, status, detail);
}

std::string StopBefore(int number) {
    Tracker* tracker = Current();
    if (tracker == nullptr) return {};
    for (AttemptObserver* observer : tracker->Observers)
        if (std::string reason = observer->StopBefore(tracker->Attempt, number); !reason.empty())
            return reason;
    return {};
}

void Interrupted(int number, std::string_view reason) {
    Tracker* tracker = Current();
    if (tracker == nullptr) return;
    DownloadAttempt& attempt = tracker->Attempt;
    attempt.Outcome = AttemptOutcome::Interrupted;
    attempt.Reason = std::string(reason) + ": stopped before command " + std::to_string(number) +
                     " of " + std::to_string(attempt.CommandCount);
    End(*tracker);
}

void FinalSending() {
    Tracker* tracker = Current();
    if (tracker == nullptr) return;
    for (AttemptObserver* observer : tracker->Observers)
        observer->FinalCommandSending(tracker->Attempt);
}

void Stopped() {
    Tracker* tracker = Current();
    if (tracker == nullptr) return;
    DownloadAttempt& attempt = tracker->Attempt;
    attempt.Outcome = AttemptOutcome::CommandFailed;
    if (tracker->LastStatus && *tracker->LastStatus != SS_COMP) {
        attempt.FailedCommand = tracker->Sent;
        attempt.Status = tracker->LastStatus;
        attempt.Sense = tracker->LastDetail.Sense;
        attempt.Detail = tracker->LastDetail.Line;
    } else {
        attempt.FailedCommand = tracker->Sent + 1;
        attempt.Reason = std::string(tracker->ReadFailed ? ShortReadReason : NoWorkerReason);
    }
    End(*tracker);
}

void FinalDone(int status, const CommandDetail& detail) {
    Tracker* tracker = Current();
    if (tracker == nullptr) return;
    ++tracker->Sent;
    DownloadAttempt& attempt = tracker->Attempt;
    attempt.Status = status;
    attempt.Sense = detail.Sense;
    attempt.Detail = detail.Line;
    if (status == SS_COMP) {
        attempt.Outcome = AttemptOutcome::Done;
    } else {
        attempt.Outcome = AttemptOutcome::FinalCommandFailed;
        attempt.FailedCommand = tracker->Sent;
    }
    End(*tracker);
}

}  // namespace attempt

}  // namespace teskaro
