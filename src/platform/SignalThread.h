// A thread of its own that takes signals from a signalfd and tells each to a handler, until it
// goes. The signals must be blocked in every thread before one arrives (pthread_sigmask), or the
// program takes them the usual way instead: a thread that takes signals this way never
// interrupts a thread that is in the middle of a command to a drive.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

namespace teskaro {

class SignalThread {
public:
    // Starts taking the signals in set; Running() says whether it could.
    SignalThread(const sigset_t& set, std::function<void(int signal)> onSignal);
    // Stops the thread and waits for it: a handler that runs has finished when this returns.
    ~SignalThread();
    SignalThread(const SignalThread&) = delete;
    SignalThread& operator=(const SignalThread&) = delete;

    [[nodiscard]] bool Running() const { return thread_.joinable(); }

private:
    void Watch() const;

    std::function<void(int)> onSignal_;
    int signals_ = -1;  // signalfd
    int stop_ = -1;     // eventfd
    std::thread thread_;
};

}  // namespace teskaro
