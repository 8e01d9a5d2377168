// Several flash sessions side by side, each on a thread of its own, and what a signal means
// while they run: from the first signal on, every session stops before its next command, and a
// final command already with its drive is waited for, so that its outcome is known.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DownloadEngine.h"

namespace teskaro {

class DownloadSignals;
struct FlashSession;

class FlashRun {
public:
    // Told once, on the signal's thread, when a signal arrives while finishing sessions (one or
    // more) have their final command with the drive.
    using HeldNote = std::function<void(int signal, int finishing)>;

    // Watches the signals from now until it goes.
    FlashRun(std::size_t sessions, HeldNote held);
    ~FlashRun();
    FlashRun(const FlashRun&) = delete;
    FlashRun& operator=(const FlashRun&) = delete;

    // Session number's stop request: the signal's reason once one has come.
    [[nodiscard]] StopRequest StopFor(std::size_t number);
    // Session number's drive has answered its final command: a signal from now on is held for
    // nothing.
    void FinalAnswered(std::size_t number);
    // Session number's session runs under this run: its stop request, the signal that stopped
    // it, and its final command's mark cleared once its engine has returned (the drive has
    // answered, or the final command never went).
    void Enlist(FlashSession& session, std::size_t number);
    // The first signal received, 0 none.
    [[nodiscard]] int Signal() const;
    // The name of the first signal received, for an outcome's line.
    [[nodiscard]] std::string SignalWord() const;

    // Runs run(number) for every session, each on a thread of its own, and returns when all have
    // ended; noThread(number), on this thread, for a session whose thread could not be started.
    void RunAll(const std::function<void(std::size_t number)>& run,
                const std::function<void(std::size_t number)>& noThread);

private:
    void Arrived(int signal);

    mutable std::mutex mutex_;
    int received_ = 0;
    bool heldNoted_ = false;
    std::vector<bool> finalSent_;  // the session's final command has gone to its drive
    HeldNote held_;
    std::unique_ptr<DownloadSignals> watcher_;
};

}  // namespace teskaro
