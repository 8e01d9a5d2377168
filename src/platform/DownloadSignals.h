// The signals that would end a front end in the middle of a download (SIGINT, SIGTERM, SIGHUP),
// taken out of the kernel's hands: teskaro-cli's main blocks them first thing (HoldSignals), so
// that none ends the program before a command has decided what it means, and flash watches them
// from its start to its end; the window watches them for its whole run. No thread is interrupted
// by them; each one is handed, on a thread of its own, to the watch in force at that moment, and
// so to the code that decides what it means then.
#pragma once

#include <functional>
#include <memory>

#include "SignalThread.h"

namespace teskaro {

// Blocks the three signals in the calling thread, and so in every thread it starts afterwards.
void HoldSignals();
// Unblocks them again: a command that gives them their usual meaning (to end the program) ends
// at once for one that arrived while they were held.
void ReleaseSignals();

class DownloadSignals {
public:
    // The first watch made blocks the three signals and starts the watching thread, which tells
    // onSignal (which may be empty) of each one. A watch made while another lives takes the
    // signals over until it goes, and is told at once of a signal that came before it: one that
    // came between the start and the download stops the download before its first command.
    // Signals stay blocked afterwards: one that arrives once the watching has stopped is dropped
    // when the program ends rather than ending it before it has said its outcome.
    explicit DownloadSignals(std::function<void(int signal)> onSignal);
    ~DownloadSignals();
    DownloadSignals(const DownloadSignals&) = delete;
    DownloadSignals& operator=(const DownloadSignals&) = delete;

private:
    std::function<void(int)> onSignal_;
    DownloadSignals* outer_ = nullptr;
    std::unique_ptr<SignalThread> watcher_;  // the first watch's
};

// The first signal that arrived while a watch lived; 0 none.
int FirstSignal();

// The signal's name, "SIGINT".
const char* SignalName(int signal);

// Ends the program by signal as if it had never been watched (SIGTERM's default action, exit
// status 128 + 15 to a shell): for a signal that arrives when nothing is under way.
[[noreturn]] void EndBySignal(int signal);

}  // namespace teskaro
