#include "DownloadAttempt.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "Hex.h"
#include "OpenCommand.h"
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
    std::optional<Sha256> Digest;
    std::int64_t Digested = 0;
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
    // The digest of the bytes that were sent when the whole image went through; otherwise the
    // file as it stands, so a refused or stopped image can still be told apart from others.
    if (tracker.Digest && !tracker.ReadFailed && tracker.Digested == attempt.ImageSize &&
        attempt.ImageSize > 0) {
        attempt.ImageSha256 = HexBytes(tracker.Digest->Finish());
    } else if (!attempt.ImagePath.empty()) {
        attempt.ImageSha256 = Sha256OfFile(ResolveCaseInsensitive(attempt.ImagePath));
    }
    tracker.Active = false;
    tracker.Digest.reset();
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

std::string Sha256OfFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    Sha256 digest;
    std::vector<char> chunk(1 << 16);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        digest.Update({reinterpret_cast<const std::uint8_t*>(chunk.data()), got});
    }
    if (in.bad()) return {};
    return HexBytes(digest.Finish());
}

void TakeResult(DownloadAttempt& attempt, const DownloadResult& result) {
    attempt.CommandCount = result.CommandCount;
    attempt.CommandsSent = result.CommandsSent;
    attempt.Status = result.Status;
    attempt.Sense = result.Detail.Sense;
    attempt.Detail = result.Detail.Line;
    switch (result.End) {
        case DownloadEnd::DriveBusy:
            attempt.Outcome = AttemptOutcome::Refused;
            attempt.Reason = std::string(DriveHeldReason);
            attempt.Sense.clear();
            break;
        case DownloadEnd::BlockFailed:
            attempt.Outcome = AttemptOutcome::CommandFailed;
            attempt.FailedCommand = result.CommandsSent;
            break;
        case DownloadEnd::FileChanged:
        case DownloadEnd::WorkerNotStarted:
            attempt.Outcome = AttemptOutcome::CommandFailed;
            attempt.FailedCommand = result.CommandsSent + 1;
            attempt.Reason = std::string(result.End == DownloadEnd::FileChanged ? ShortReadReason
                                                                                : NoWorkerReason);
            break;
        case DownloadEnd::Interrupted:
        case DownloadEnd::HandedOver:
            attempt.Outcome = AttemptOutcome::Interrupted;
            if (!result.StopReason.empty())
                attempt.Reason = result.StopReason + ": stopped before command " +
                                 std::to_string(result.CommandsSent + 1) + " of " +
                                 std::to_string(result.CommandCount);
            break;
        case DownloadEnd::Done:
            attempt.Outcome = AttemptOutcome::Done;
            break;
        case DownloadEnd::FinalFailed:
            attempt.Outcome = AttemptOutcome::FinalCommandFailed;
            attempt.FailedCommand = result.CommandsSent;
            break;
    }
}

void FinishAttempt(DownloadAttempt& attempt, std::chrono::steady_clock::time_point started,
                   std::span<const std::uint8_t> image, bool wholeImage, const std::string& path) {
    attempt.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    if (wholeImage && !image.empty()) {
        Sha256 digest;
        digest.Update(image);
        attempt.ImageSha256 = HexBytes(digest.Finish());
    } else if (!path.empty()) {
        attempt.ImageSha256 = Sha256OfFile(path);
    }
}

namespace attempt {

void Begin(const FlashState& state) {
    Tracker& tracker = TheTracker();
    tracker.Active = !tracker.Observers.empty();
    if (!tracker.Active) return;
    tracker.Started = std::chrono::steady_clock::now();
    tracker.Digest.reset();
    tracker.Digested = 0;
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
    tracker->Digest.emplace();
    for (AttemptObserver* observer : tracker->Observers) observer->AttemptSending(tracker->Attempt);
}

void Read(std::span<const std::uint8_t> bytes) {
    Tracker* tracker = Current();
    if (tracker == nullptr || !tracker->Digest) return;
    tracker->Digest->Update(bytes);
    tracker->Digested += static_cast<std::int64_t>(bytes.size());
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
