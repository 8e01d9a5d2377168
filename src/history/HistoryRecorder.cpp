#include "HistoryRecorder.h"

#include <system_error>
#include <utility>

#include "Echo.h"
#include "Hex.h"

namespace teskaro {
namespace {

constexpr std::string_view NotKeptHint = ": this download is not recorded; it goes on";
constexpr std::string_view NowhereHint = ", so no history is kept; downloads go on";
constexpr std::string_view WaitingLine =
    ": not written yet (another program holds it, or the disk is full); trying for up to 10 s "
    "more to record this download's outcome";
constexpr auto RetryPause = std::chrono::milliseconds(200);
// An outcome is written within a moment; a wait longer than this is said.
constexpr auto QuietWait = std::chrono::milliseconds(500);

// The line for a failure that leaves this download out of the history.
std::string NotKeptLine(const Error& failure) {
    return "flash history " + failure.Message() + std::string(NotKeptHint);
}

// The outcome in words, for a row that could not be given it.
std::string OutcomeWords(const DownloadAttempt& attempt) {
    const std::string of = " of " + std::to_string(attempt.CommandCount);
    switch (attempt.Outcome) {
        case AttemptOutcome::Done:
            return "the flash succeeded (all " + std::to_string(attempt.CommandCount) +
                   " commands sent, the final one answered good)";
        case AttemptOutcome::Refused:
            return "it was refused before anything was sent";
        case AttemptOutcome::CommandFailed:
            return "the download failed at command " + std::to_string(attempt.FailedCommand) + of +
                   " and the final command was not sent";
        case AttemptOutcome::FinalCommandFailed:
            return "the final command (" + std::to_string(attempt.FailedCommand) + of +
                   ") failed with status " +
                   HexByte(static_cast<std::uint32_t>(attempt.Status.value_or(0)));
        case AttemptOutcome::Interrupted:
            return "it was stopped: " + attempt.Reason;
    }
    return {};
}

}  // namespace

HistoryRecorder::HistoryRecorder(std::string_view frontEnd, Expected<std::filesystem::path> place,
                                 SayLine say, bool sayWhenNowhere)
    : frontEnd_(frontEnd),
      path_(place ? std::optional(std::move(place).Value()) : std::nullopt),
      nowhere_(place ? std::string() : place.Problem().Message()),
      say_(std::move(say)),
      sayWhenNowhere_(sayWhenNowhere) {}

HistoryRecorder::~HistoryRecorder() {
    Settle();
}

void HistoryRecorder::Begun(DownloadAttempt& attempt) {
    Stamp(attempt);
    Write(attempt);
    pace_.Reset();
}

void HistoryRecorder::BlockSent(const DownloadAttempt& attempt, int number, int /*status*/,
                                const CommandDetail& /*detail*/) {
    if (!pace_.Due(ProgressPace::Clock::now())) return;
    DownloadAttempt sent = attempt;
    sent.CommandsSent = number;
    RecordProgress(sent);
}

void HistoryRecorder::FinalSending(DownloadAttempt& attempt) {
    // The drive has every block and now the final command, whatever becomes of this program.
    DownloadAttempt sent = attempt;
    sent.CommandsSent = attempt.CommandCount;
    RecordProgress(sent);
}

void HistoryRecorder::RecordProgress(const DownloadAttempt& attempt) {
    if (attempt.Id == 0 || !attempt.CommandsSent || !history_) return;
    history_->WaitForLocks(std::chrono::milliseconds(0));
    const Expected<bool> written = history_->RecordCommandsSent(attempt.Id, *attempt.CommandsSent);
    history_->WaitForLocks(std::chrono::milliseconds(HistoryBusyTimeoutMs));
    if (!written) history_.reset();  // opened afresh for the outcome
}

void HistoryRecorder::Ended(DownloadAttempt& attempt) {
    ++seen_;
    Stamp(attempt);
    // The drive has the image, and runs it only from its next power-up.
    if (attempt.Outcome == AttemptOutcome::Done && attempt.Activation == ActivationState::None) {
        attempt.Activation = ActivationState::Pending;
        attempt.BootId = boot_;
        attempt.ActivationChanged = std::chrono::system_clock::now();
    }
    WriteOutcome(attempt);
}

void HistoryRecorder::Record(DownloadAttempt& attempt) {
    const bool begun =
        attempt.Outcome == AttemptOutcome::Interrupted && attempt.Reason.empty() && attempt.Id == 0;
    if (begun)
        Begun(attempt);
    else
        Ended(attempt);
}

void HistoryRecorder::Settle() {
    if (retries_.empty()) return;
    const auto quiet = std::chrono::steady_clock::now() + QuietWait;
    while (retrying_ > 0 && std::chrono::steady_clock::now() < quiet)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (retrying_ > 0 && path_)
        Say("flash history " + PrintableText(path_->native(), PathEchoLimit) +
            std::string(WaitingLine));
    for (std::thread& retry : retries_) retry.join();
    retries_.clear();
}

void HistoryRecorder::Stamp(DownloadAttempt& attempt) const {
    attempt.FrontEnd = frontEnd_;
    // A name relative to the folder the program ran in means nothing once it has ended.
    if (!attempt.ImagePath.empty() && attempt.ImagePath.front() != '/') {
        std::error_code error;
        const auto absolute = std::filesystem::absolute(attempt.ImagePath, error);
        if (!error) attempt.ImagePath = absolute.string();
    }
}

FlashHistory* HistoryRecorder::Connection() {
    if (!path_) {
        // Said only for the real drives: the simulated ones keep theirs in the same folders.
        if (sayWhenNowhere_) SayOnce("flash history: " + nowhere_ + std::string(NowhereHint));
        return nullptr;
    }
    if (!history_) {
        auto opened = OpenHistory(*path_);
        if (!opened) {
            SayOnce(NotKeptLine(opened.Problem()));
            return nullptr;
        }
        history_ = std::move(opened).Value();
    }
    return history_.get();
}

void HistoryRecorder::Write(DownloadAttempt& attempt) {
    FlashHistory* history = Connection();
    if (history == nullptr) return;
    const Expected<std::int64_t> written = history->Record(attempt);
    if (!written) {
        // Opened afresh next time: the lock may have gone, or the file been replaced.
        history_.reset();
        return SayOnce(NotKeptLine(written.Problem()));
    }
    attempt.Id = *written;
}

void HistoryRecorder::WriteOutcome(DownloadAttempt& attempt) {
    if (!path_) return Write(attempt);
    // One short try here; the outcome is shown after it.
    Error failure;
    if (!history_) {
        auto opened = OpenHistory(*path_);
        if (opened)
            history_ = std::move(opened).Value();
        else
            failure = opened.Problem();
    }
    if (history_) {
        history_->WaitForLocks(OutcomeFirstWait);
        const Expected<std::int64_t> written = history_->Record(attempt);
        history_->WaitForLocks(std::chrono::milliseconds(HistoryBusyTimeoutMs));
        if (written) {
            attempt.Id = *written;
            return;
        }
        failure = written.Problem();
        history_.reset();
    }
    if (!IsPassingHistoryFailure(failure)) {
        if (attempt.Id != 0) return RetryOutcome(attempt, failure);  // said with the outcome
        return SayOnce(NotKeptLine(failure));
    }
    // Another program's lock or a full disk may pass: tried again beside the download.
    ++retrying_;
    try {
        retries_.emplace_back([this, attempt, failure] {
            RetryOutcome(attempt, failure);
            --retrying_;
        });
    } catch (const std::system_error&) {
        --retrying_;
        RetryOutcome(attempt, failure);
    }
}

void HistoryRecorder::RetryOutcome(DownloadAttempt attempt, Error failure) {
    const auto deadline = std::chrono::steady_clock::now() + OutcomeRetryPeriod;
    MaybeError last = std::move(failure);
    while (last && IsPassingHistoryFailure(*last) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(RetryPause);
        // A connection of this thread's own: the recorder's stays with the front end's thread.
        const auto opened = OpenHistory(*path_);
        last = opened ? (*opened)->Record(attempt).AsMaybeError() : opened.AsMaybeError();
    }
    if (!last || !say_) return;
    // A row that began as "interrupted" and stays so is false: that is said, with the outcome it
    // should have had, whatever was said before. A download that has no row at all is said once.
    if (attempt.Id != 0) {
        {
            std::lock_guard lock(saidMutex_);
            said_ = true;
        }
        Say("flash history " + last->Message() + ": its row " + std::to_string(attempt.Id) +
            " for this download still reads \"interrupted\", although " + OutcomeWords(attempt));
        return;
    }
    SayOnce(NotKeptLine(*last));
}

void HistoryRecorder::SayOnce(const std::string& line) {
    {
        std::lock_guard lock(saidMutex_);
        if (said_) return;
        said_ = true;
    }
    Say(line);
}

void HistoryRecorder::Say(const std::string& line) {
    if (!say_) return;
    const std::lock_guard lock(sayMutex_);
    say_(line);
}

}  // namespace teskaro
