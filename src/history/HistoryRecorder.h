// The flash history as both front ends' sessions tell it: each attempt is recorded as it starts
// sending and again at its outcome. Whatever the database does, the
// download goes on as if there were none; the first failure is said once, in one line. An
// outcome is never held back for long: when another program holds the database or the disk is
// full, it is tried again beside the download, for a while, and what became of it is said.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DownloadAttempt.h"
#include "Error.h"
#include "FlashHistory.h"

namespace teskaro {

inline constexpr std::string_view WindowFrontEnd = "window";
inline constexpr std::string_view CommandLineFrontEnd = "cli";

// How long an outcome that could not be written at once is tried again before it is given up.
inline constexpr std::chrono::seconds OutcomeRetryPeriod{10};
// How long the first try at an outcome waits for another program's lock: the outcome is shown
// after it.
inline constexpr std::chrono::milliseconds OutcomeFirstWait{200};

class HistoryRecorder : public AttemptSink {
public:
    using SayLine = std::function<void(const std::string& line)>;

    // place: where the history is kept, or why none can be (HistoryPath's error): then none is
    // kept, and why is said once at the first attempt when sayWhenNowhere. say: writes one line
    // where the front end's notes go; it may be called from the thread that retries an outcome,
    // never for two lines at once.
    HistoryRecorder(std::string_view frontEnd, Expected<std::filesystem::path> place, SayLine say,
                    bool sayWhenNowhere);
    // Settles first.
    ~HistoryRecorder() override;
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;

    void Begun(DownloadAttempt& attempt) override;
    // The row follows the download: the commands sent so far, at the pace ProgressPace sets,
    // so that a program killed outright leaves a row that says how far the drive got, give or
    // take the last second. The final command counts as sent once it goes to the drive.
    void BlockSent(const DownloadAttempt& attempt, int number, int status,
                   const CommandDetail& detail) override;
    void FinalSending(DownloadAttempt& attempt) override;
    // Writes the outcome; when that can't be done at once it is retried on a thread of its own
    // and this returns (attempt.Id is then the row written as the attempt began, if any).
    void Ended(DownloadAttempt& attempt) override;

    // Records an attempt that no session told it (a front end's own refusal, a drive of several
    // the command line writes at once), stamped with this front end: one that has begun
    // (Interrupted, no row yet) as Begun does, one that has ended as Ended does.
    // Callers take turns: one call at a time.
    void Record(DownloadAttempt& attempt);

    // Writes attempt.CommandsSent into its row (one that has one), for a download still going:
    // never waits for another program's lock, and a write that fails is left to the next one
    // and to the outcome, which says what became of the row. Callers take turns.
    void RecordProgress(const DownloadAttempt& attempt);

    // The machine's boot the downloads are done in (MachineBoot): a download that ends done is
    // recorded as pending in it, to be settled at a scan after a new boot.
    void SetBoot(std::string boot) { boot_ = std::move(boot); }

    // Waits until every outcome being retried is in the history or has been given up on,
    // saying first that it waits when that takes a while.
    void Settle();

    // Attempts told to this recorder so far, recorded or not.
    [[nodiscard]] int AttemptsSeen() const { return seen_; }

private:
    void Stamp(DownloadAttempt& attempt) const;
    // The history's connection for this thread's writes; nothing (said) when it can't be had.
    FlashHistory* Connection();
    void Write(DownloadAttempt& attempt);
    void WriteOutcome(DownloadAttempt& attempt);
    void RetryOutcome(DownloadAttempt attempt, Error failure);
    void SayOnce(const std::string& line);
    // One line to say, one caller at a time: the front end's thread and a retry may both say one.
    void Say(const std::string& line);

    std::string frontEnd_;
    std::string boot_;
    std::optional<std::filesystem::path> path_;
    std::string nowhere_;  // why there is no path_
    SayLine say_;
    bool sayWhenNowhere_;
    std::unique_ptr<FlashHistory> history_;
    int seen_ = 0;
    ProgressPace pace_;  // of the attempt a session tells

    std::mutex saidMutex_;
    bool said_ = false;
    std::mutex sayMutex_;

    // The outcomes being retried, each on a thread of its own.
    std::vector<std::thread> retries_;
    std::atomic<int> retrying_{0};
};

}  // namespace teskaro
