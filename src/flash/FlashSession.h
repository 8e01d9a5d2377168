// One drive's flash, end to end, the same for every way the command line writes drives: the
// attempt begun and told to its sink (the history), the engine run on the accepted image with
// the front end's progress and stop request, the engine's result taken as the attempt's outcome
// and the sink told of it. The front end says the outcome; nothing here prints.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "AcceptedImage.h"
#include "DownloadAttempt.h"
#include "DownloadEngine.h"
#include "FlashOutcome.h"

namespace teskaro {

// One of several drives written at once, recorded through a history their owner shares: the
// row written as the attempt begins and ends, and the commands sent so far at this drive's own
// pace as it goes. record and progress may be called from any drive's thread: their owner makes
// them take turns.
class RecordSink : public AttemptSink {
public:
    RecordSink(std::function<void(DownloadAttempt&)> record,
               std::function<void(const DownloadAttempt&)> progress)
        : record_(std::move(record)), progress_(std::move(progress)) {}
    void Begun(DownloadAttempt& attempt) override { record_(attempt); }
    void BlockSent(const DownloadAttempt& attempt, int number, int status,
                   const CommandDetail& detail) override;
    void FinalSending(DownloadAttempt& attempt) override;
    void Ended(DownloadAttempt& attempt) override { record_(attempt); }

private:
    std::function<void(DownloadAttempt&)> record_;
    std::function<void(const DownloadAttempt&)> progress_;
    ProgressPace pace_;
};

// Runs the engine to its end: on this thread by default; a front end may hand the final command
// to a worker and wait for its answer.
using EngineRunner = std::function<DownloadResult(
    DownloadEngine& engine, DownloadProgress& progress, const StopRequest& stop)>;

// The drive an attempt is for, as the scan listed it.
struct AttemptDrive {
    int Adapter = 0;
    int Target = 0;
    std::string Model;           // as listed
    std::string RevisionBefore;  // as listed when the download was asked for
    std::string Serial;          // as the scan read it; empty: none, or not asked
};

// An attempt as it stands before the first command: the drive, the accepted image (its path as
// named, its size and digest, the revision its record installs and its command count), nothing
// sent yet.
DownloadAttempt BeginAttempt(const AttemptDrive& drive, const std::string& imagePath,
                             const AcceptedImage& accepted, std::string revisionInstalled,
                             int commandCount);

struct FlashSession {
    DownloadJob Job;          // the drive and its checked identity, the accepted image and plan
    DownloadAttempt Attempt;  // as it stands before the first command
    std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
    AttemptSink* Sink = nullptr;
    DownloadProgress* Progress = nullptr;  // the front end's lines; nothing: none
    StopRequest Stop;
    EngineRunner Runner;  // nothing: the whole download on this thread
    // Once the engine has given the drive back, before the outcome is taken (the shutdown lock
    // given back).
    std::function<void()> AfterEngine;
    // The signal that stopped the download, by name, asked once the engine has returned.
    std::function<std::string()> Signal;
};

struct SessionEnd {
    DownloadAttempt Attempt;  // recorded as it ended
    DownloadResult Result;
    FlashOutcome Outcome;
};

// The session's drive written, from the first command to the outcome.
[[nodiscard]] SessionEnd RunSession(FlashSession& session);

// The session refused before its first command, for reason: nothing was sent, and the sink is
// told of the outcome alone.
[[nodiscard]] DownloadAttempt RefuseSession(FlashSession& session, std::string reason);

}  // namespace teskaro
