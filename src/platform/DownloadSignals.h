// The signals that would end a front end in the middle of a download (SIGINT, SIGTERM, SIGHUP),
// taken out of the kernel's hands for as long as the watcher lives: no thread is interrupted by
// them, and each one is handed, on a thread of its own, to the code that decides what it means
// at that moment (the command line for one download, the window for its whole run).
#pragma once

#include <functional>
#include <thread>

namespace teskaro {

class DownloadSignals {
public:
    // Blocks the three signals in this thread, and so in every thread it starts afterwards,
    // and tells onSignal of each one that arrives, on the watching thread. They stay blocked in
    // this thread afterwards: one that arrives once the watching has stopped is dropped when the
    // program ends rather than ending it before it has said its outcome.
    explicit DownloadSignals(std::function<void(int signal)> onSignal);
    ~DownloadSignals();
    DownloadSignals(const DownloadSignals&) = delete;
    DownloadSignals& operator=(const DownloadSignals&) = delete;

private:
    void Watch();

    std::function<void(int)> onSignal_;
    int signals_ = -1;  // signalfd
    int stop_ = -1;     // eventfd
    std::thread watcher_;
};

// The signal's name, "SIGINT".
const char* SignalName(int signal);

// Ends the program by signal as if it had never been watched (SIGTERM's default action, exit
// status 128 + 15 to a shell): for a signal that arrives when nothing is under way.
[[noreturn]] void EndBySignal(int signal);

}  // namespace teskaro
