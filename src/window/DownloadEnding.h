// A front end asked to end while a download may be under way (a signal, its window closed, its
// display gone): the download stops before its next command, a final command already with the
// drive is waited for, the attempt is recorded as it ended and said, and only then does the
// program end, with the code its outcome gives. With no download under way the front end ends
// as it always has.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "AttemptTracker.h"
#include "DownloadAttempt.h"
#include "DownloadEngine.h"

namespace teskaro {

// Why the program was asked to end, as the lines on stderr give it.
inline constexpr std::string_view WindowClosedReason = "the window was closed";
inline constexpr std::string_view DisplayLostReason = "the connection to the display was lost";

class DownloadEnding : public AttemptObserver {
public:
    using SayLine = std::function<void(const std::string& line)>;
    // Ends the program after attempt; it does not return.
    using EndProgram = std::function<void(const DownloadAttempt& attempt)>;

    explicit DownloadEnding(SayLine say) : say_(std::move(say)) {}

    // How the program ends once an asked-for end has its attempt; set before the first attempt.
    void SetEnd(EndProgram end) { end_ = std::move(end); }
    // Observes tracker's attempts (after the observers it has, so that the history and the
    // lines on stderr have the outcome first), and ends them itself when the program can't wait.
    void Track(AttemptTracker& tracker);
    // Run on the user-interface thread before each download command: where a window takes a
    // close request that came while the blocks go.
    void SetLook(std::function<void()> look) { look_ = std::move(look); }

    // From any thread: the program is asked to end for reason ("SIGTERM received"). True when
    // a download is under way, which then ends first and the program with it; false when none
    // is, and the caller ends the program itself as it would have.
    bool Ask(std::string_view reason);
    // On the user-interface thread, when it will never run its loop again (the display is
    // gone): the download under way ends here, before its next command, or with the answer of a
    // final command already with the drive, which is waited for; then the program ends. Returns
    // only when no download is under way.
    void EndNow(std::string_view reason);

    // AttemptObserver
    void AttemptSending(DownloadAttempt& attempt) override;
    void AttemptEnded(DownloadAttempt& attempt) override;
    void BlockSent(const DownloadAttempt& attempt, int number, int status,
                   const CommandDetail& detail) override;
    std::string StopBefore(const DownloadAttempt& attempt, int number) override;
    void FinalCommandSending(const DownloadAttempt& attempt) override;
    void FinalCommandAnswered(int status, const CommandDetail& detail) override;

private:
    enum class Phase { Idle, Sending, Final };
    // The attempt ended as result says, which the program's end made up in place of the
    // engine's; everyCommandSent: the final command went too.
    void Ended(DownloadResult result, bool everyCommandSent = false);
    struct Answer {
        int Status = 0;
        CommandDetail Detail;
    };

    SayLine say_;
    EndProgram end_;
    std::function<void()> look_;
    AttemptTracker* tracker_ = nullptr;

    std::mutex mutex_;
    std::condition_variable answered_;
    Phase phase_ = Phase::Idle;
    int sent_ = 0;        // full blocks answered in this attempt
    std::string reason_;  // the first end asked for; empty: none
    bool heldSaid_ = false;
    std::optional<Answer> answer_;
};

// The line said as the program ends after attempt, asked to for reason.
std::string EndingLine(const DownloadAttempt& attempt, std::string_view reason);

}  // namespace teskaro
