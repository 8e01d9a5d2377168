/*
 * Delivers blocked signals to a handler on a dedicated thread. Watch sleeps in poll on two
 * descriptors, the signalfd for arrivals and the eventfd for the destructor's request to stop. If
 * either descriptor or the thread can't be had, thread_ stays unjoinable and nothing is watched.
 */
#include "SignalThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace teskaro {

SignalThread::SignalThread(const sigset_t& set, std::function<void(int signal)> onSignal)
    : onSignal_(std::move(onSignal)) {
    // Non-blocking: the signals that came together are all read at once, and the one write
    // that ends the watching can never wait.
    signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signals_ < 0 || stop_ < 0) return;
    try {
        thread_ = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
    }
}

SignalThread::~SignalThread() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // Watch never reads the eventfd, so one write keeps it readable until the thread sees it.
        while (write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    // Closed only after the join, since Watch polls and reads these descriptors.
    if (signals_ >= 0) close(signals_);
    if (stop_ >= 0) close(stop_);
}

void SignalThread::Watch() const {
    std::array<pollfd, 2> watched{pollfd{signals_, POLLIN, 0}, pollfd{stop_, POLLIN, 0}};
    for (;;) {
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop is checked first: signals pending at that moment are not handed on.
        if ((watched[1].revents & POLLIN) != 0) return;
        if ((watched[0].revents & POLLIN) == 0) continue;
        signalfd_siginfo info{};
        while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            if (onSignal_) onSignal_(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace teskaro
