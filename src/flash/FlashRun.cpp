#include "FlashRun.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "DownloadSignals.h"
#include "FlashSession.h"

namespace teskaro {

FlashRun::FlashRun(std::size_t sessions, HeldNote held)
    : finalSent_(sessions, false), held_(std::move(held)) {
    watcher_ = std::make_unique<DownloadSignals>([this](int signal) { Arrived(signal); });
}

FlashRun::~FlashRun() = default;

void FlashRun::Arrived(int signal) {
    std::lock_guard lock(mutex_);
    if (received_ == 0) received_ = signal;
    const auto finishing = std::count(finalSent_.begin(), finalSent_.end(), true);
    if (finishing > 0 && !heldNoted_) {
        heldNoted_ = true;
        if (held_) held_(signal, static_cast<int>(finishing));
    }
}

StopRequest FlashRun::StopFor(std::size_t number) {
    return [this, number](int next, int count) {
        std::lock_guard lock(mutex_);
        if (received_ != 0) return std::string(SignalName(received_)) + " received";
        if (next == count) finalSent_[number] = true;
        return std::string();
    };
}

void FlashRun::FinalAnswered(std::size_t number) {
    std::lock_guard lock(mutex_);
    finalSent_[number] = false;
}

void FlashRun::Enlist(FlashSession& session, std::size_t number) {
    session.Stop = StopFor(number);
    session.Signal = [this] { return SignalWord(); };
    session.AfterEngine = [this, number, after = std::move(session.AfterEngine)] {
        FinalAnswered(number);
        if (after) after();
    };
}

int FlashRun::Signal() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::string FlashRun::SignalWord() const {
    return SignalName(Signal());
}

void FlashRun::RunAll(const std::function<void(std::size_t number)>& run,
                      const std::function<void(std::size_t number)>& noThread) {
    std::vector<std::thread> threads;
    for (std::size_t number = 0; number < finalSent_.size(); ++number) {
        try {
            threads.emplace_back(run, number);
        } catch (const std::system_error&) {
            noThread(number);
        }
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace teskaro
