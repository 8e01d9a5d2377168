#include "DownloadSignals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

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

struct DownloadSignals::Watcher {
    int Signals = -1;  // signalfd
    int Stop = -1;     // eventfd
    std::thread Thread;

    void Watch() {
        std::array<pollfd, 2> watched{pollfd{Signals, POLLIN, 0}, pollfd{Stop, POLLIN, 0}};
        for (;;) {
            if (poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if ((watched[1].revents & POLLIN) != 0) return;
            if ((watched[0].revents & POLLIN) == 0) continue;
            signalfd_siginfo info{};
            if (read(Signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
            const int signal = static_cast<int>(info.ssi_signo);
            // Under the lock: a watch that goes waits until its handler has finished.
            std::lock_guard lock(watchMutex);
            int none = 0;
            firstSignal.compare_exchange_strong(none, signal);
            if (innermost != nullptr && innermost->onSignal_) innermost->onSignal_(signal);
        }
    }
};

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
    auto watcher = std::make_unique<Watcher>();
    watcher->Signals = signalfd(-1, &set, SFD_CLOEXEC);
    // Non-blocking: the one write that ends the watching can never wait.
    watcher->Stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watcher->Signals >= 0 && watcher->Stop >= 0) {
        try {
            watcher->Thread = std::thread([raw = watcher.get()] { raw->Watch(); });
        } catch (const std::system_error&) {
        }
    }
    watcher_ = std::move(watcher);
}

DownloadSignals::~DownloadSignals() {
    if (watcher_) {
        if (watcher_->Thread.joinable()) {
            const std::uint64_t one = 1;
            while (write(watcher_->Stop, &one, sizeof one) < 0 && errno == EINTR) {
            }
            watcher_->Thread.join();
        }
        if (watcher_->Signals >= 0) close(watcher_->Signals);
        if (watcher_->Stop >= 0) close(watcher_->Stop);
    }
    std::lock_guard lock(watchMutex);
    innermost = outer_;
    // The program's first watch has gone: the next command (a test's) starts afresh.
    if (outer_ == nullptr) firstSignal.store(0);
}

}  // namespace teskaro
