// The signals that would end teskaro-cli in the middle of a download (SIGINT, SIGTERM, SIGHUP),
// taken out of the kernel's hands for as long as a download lasts: no thread is interrupted by
// them, and each one is handed, on a thread of its own, to the command that decides what it
// means at that moment.
#pragma once

#include <functional>
#include <thread>

namespace teskaro::cli {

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

}  // namespace teskaro::cli
