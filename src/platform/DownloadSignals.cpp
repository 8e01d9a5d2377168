#include "DownloadSignals.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>

namespace teskaro {
namespace {

sigset_t DownloadSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The watch in force and the first signal seen, for the whole program: signals are.
std::mutex watchMutex;
DownloadSignals* innermost = nullptr;
std::atomic<int> firstSignal{0};

}  // namespace

void HoldSignals() {
    const sigset_t set = DownloadSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseSignals() {
    const sigset_t set = DownloadSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int FirstSignal() {
    return firstSignal.load();
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void EndBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    // Raised at this thread, with the signal let through here only: its default action ends the
    // whole program.
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    std::_Exit(128 + signal);
}

DownloadSignals::DownloadSignals(std::function<void(int signal)> onSignal)
    : onSignal_(std::move(onSignal)) {
    std::lock_guard lock(watchMutex);
    outer_ = innermost;
    innermost = this;
    if (outer_ != nullptr) {
        if (const int came = firstSignal.load(); came != 0 && onSignal_) onSignal_(came);
        return;
    }
    const sigset_t set = DownloadSignalSet();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    watcher_ = std::make_unique<SignalThread>(set, [](int signal) {
        // Under the lock: a watch that goes waits until its handler has finished.
        std::lock_guard held(watchMutex);
        int none = 0;
        firstSignal.compare_exchange_strong(none, signal);
        if (innermost != nullptr && innermost->onSignal_) innermost->onSignal_(signal);
    });
}

DownloadSignals::~DownloadSignals() {
    watcher_.reset();
    std::lock_guard lock(watchMutex);
    innermost = outer_;
    // The program's first watch has gone: the next command (a test's) starts afresh.
    if (outer_ == nullptr) firstSignal.store(0);
}

}  // namespace teskaro
