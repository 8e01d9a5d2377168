// The observer both front ends give the Download handlers: it records each attempt in the flash
// history as it starts sending and again at its outcome. Whatever the database does, the
// download goes on as if there were none; the first failure is said once, in one line. An
// outcome is never held back for the history: it is written beside the download, and tried
// again for a while when another program holds the database or the disk is full.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "DownloadAttempt.h"
#include "FlashHistory.h"

namespace teskaro {

inline constexpr std::string_view WindowFrontEnd = "window";
inline constexpr std::string_view CommandLineFrontEnd = "cli";

// How long an outcome that could not be written at once is tried again before it is given up.
inline constexpr std::chrono::seconds OutcomeRetryPeriod{10};

class HistoryRecorder : public AttemptObserver {
public:
    using SayLine = std::function<void(const std::string& line)>;

    // path: where the history is kept, or nothing to keep none (said once at the first attempt
    // when sayWhenNowhere). say: writes one line where the front end's notes go; it may be
    // called from the thread that writes an outcome, so it must be safe from any thread.
    HistoryRecorder(std::string_view frontEnd, std::optional<std::filesystem::path> path,
                    SayLine say, bool sayWhenNowhere);
    // Settles first.
    ~HistoryRecorder() override;
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;

    void AttemptSending(DownloadAttempt& attempt) override;
    // Writes the outcome on a thread of its own and returns at once.
    void AttemptEnded(DownloadAttempt& attempt) override;

    // Records an attempt that ended before the Download handlers ran (a front end's own
    // refusal), stamped with this front end, as an outcome is.
    void Record(DownloadAttempt& attempt);

    // Waits until the last outcome is in the history or has been given up on, saying first that
    // it waits when it still has to.
    void Settle();

    // Attempts told to this recorder so far, recorded or not.
    [[nodiscard]] int AttemptsSeen() const { return seen_; }

private:
    void Stamp(DownloadAttempt& attempt) const;
    void Write(DownloadAttempt& attempt);
    void WriteOutcome(DownloadAttempt attempt);
    void SayOnce(const std::string& line);

    std::string frontEnd_;
    std::optional<std::filesystem::path> path_;
    SayLine say_;
    bool sayWhenNowhere_;
    std::unique_ptr<FlashHistory> history_;
    bool said_ = false;
    int seen_ = 0;

    // The outcome being written, and what stands in its way while it is tried again.
    std::thread outcome_;
    std::atomic<bool> outcomeDone_{true};
    std::atomic<bool> outcomeSaid_{false};
};

}  // namespace teskaro
