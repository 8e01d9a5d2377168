// The observer both front ends give the Download handlers: it records each attempt in the flash
// history as it starts sending and again at its outcome. Whatever the database does, the
// download goes on as if there were none; the first failure is said once, in one line.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DownloadAttempt.h"
#include "FlashHistory.h"

namespace teskaro {

inline constexpr std::string_view WindowFrontEnd = "window";
inline constexpr std::string_view CommandLineFrontEnd = "cli";

class HistoryRecorder : public AttemptObserver {
public:
    using SayLine = std::function<void(const std::string& line)>;

    // path: where the history is kept, or nothing to keep none (said once at the first attempt
    // when sayWhenNowhere). say: writes one line where the front end's notes go.
    HistoryRecorder(std::string_view frontEnd, std::optional<std::filesystem::path> path,
                    SayLine say, bool sayWhenNowhere);

    void AttemptSending(DownloadAttempt& attempt) override;
    void AttemptEnded(DownloadAttempt& attempt) override;

    // Records an attempt that ended before the Download handlers ran (a front end's own
    // refusal), stamped with this front end.
    void Record(DownloadAttempt& attempt);

    // Attempts told to this recorder so far, recorded or not.
    [[nodiscard]] int AttemptsSeen() const { return seen_; }

private:
    void Write(DownloadAttempt& attempt);
    void SayOnce(const std::string& line);

    std::string frontEnd_;
    std::optional<std::filesystem::path> path_;
    SayLine say_;
    bool sayWhenNowhere_;
    std::unique_ptr<FlashHistory> history_;
    bool said_ = false;
    int seen_ = 0;
};

}  // namespace teskaro
