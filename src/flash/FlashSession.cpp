#include "FlashSession.h"

#include <chrono>
#include <optional>
#include <utility>

namespace teskaro {
namespace {

// The front end's progress, and the sink told of the commands as they go.
class SessionProgress : public DownloadProgress {
public:
    SessionProgress(DownloadProgress* front, AttemptSink* sink, DownloadAttempt& attempt)
        : front_(front), sink_(sink), attempt_(attempt) {}
    void BlockSent(int number, int count, int status, const CommandDetail& detail) override {
        if (front_ != nullptr) front_->BlockSent(number, count, status, detail);
        attempt_.CommandsSent = number;
        if (sink_ != nullptr) sink_->BlockSent(attempt_, number, status, detail);
    }
    void BlocksSent() override {
        if (front_ != nullptr) front_->BlocksSent();
    }
    void FinalReady() override {
        if (front_ != nullptr) front_->FinalReady();
    }
    void FinalSending() override {
        finalSent_ = std::chrono::steady_clock::now();
        if (front_ != nullptr) front_->FinalSending();
        if (sink_ != nullptr) sink_->FinalSending(attempt_);
    }

    // When the final command went to the drive; nothing when it never went.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> FinalSent() const {
        return finalSent_;
    }

private:
    DownloadProgress* front_;
    AttemptSink* sink_;
    DownloadAttempt& attempt_;
    std::optional<std::chrono::steady_clock::time_point> finalSent_;
};

}  // namespace

DownloadAttempt BeginAttempt(const AttemptDrive& drive, const std::string& imagePath,
                             const AcceptedImage& accepted, std::string revisionInstalled,
                             int commandCount) {
    DownloadAttempt attempt;
    attempt.Started = std::chrono::system_clock::now();
    attempt.Adapter = drive.Adapter;
    attempt.Target = drive.Target;
    attempt.Model = drive.Model;
    attempt.RevisionBefore = drive.RevisionBefore;
    attempt.Serial = drive.Serial;
    attempt.ImagePath = imagePath;
    attempt.ImageSize = accepted.Size();
    attempt.ImageSha256 = accepted.Sha256();
    attempt.RevisionInstalled = std::move(revisionInstalled);
    attempt.CommandCount = commandCount;
    return attempt;
}

void RecordSink::BlockSent(const DownloadAttempt& attempt, int /*number*/, int /*status*/,
                           const CommandDetail& /*detail*/) {
    if (pace_.Due(ProgressPace::Clock::now())) progress_(attempt);
}
void RecordSink::FinalSending(DownloadAttempt& attempt) {
    attempt.CommandsSent = attempt.CommandCount;
    progress_(attempt);
}

SessionEnd RunSession(FlashSession& session) {
    SessionEnd end;
    end.Attempt = std::move(session.Attempt);
    DownloadAttempt& attempt = end.Attempt;
    attempt.Outcome = AttemptOutcome::Interrupted;
    if (session.Sink != nullptr) session.Sink->Begun(attempt);

    SessionProgress progress(session.Progress, session.Sink, attempt);
    DownloadEngine engine(session.Job);
    end.Result = session.Runner ? session.Runner(engine, progress, session.Stop)
                                : engine.Run(progress, session.Stop);
    // The engine gives the result once the drive has answered: the final command's time is
    // taken before anything else is done.
    if (const auto sent = progress.FinalSent(); sent && end.Result.FinalAnswered())
        attempt.FinalCommandMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - *sent)
                                     .count();
    if (session.AfterEngine) session.AfterEngine();

    end.Outcome = OutcomeOf(end.Result, session.Signal ? session.Signal() : std::string());
    TakeResult(attempt, end.Result);
    FinishAttempt(attempt, session.Started);
    if (session.Sink != nullptr) session.Sink->Ended(attempt);
    return end;
}

DownloadAttempt RefuseSession(FlashSession& session, std::string reason) {
    DownloadAttempt attempt = std::move(session.Attempt);
    attempt.Outcome = AttemptOutcome::Refused;
    attempt.CommandsSent = 0;
    attempt.Reason = std::move(reason);
    FinishAttempt(attempt, session.Started);
    if (session.Sink != nullptr) session.Sink->Ended(attempt);
    return attempt;
}

}  // namespace teskaro
