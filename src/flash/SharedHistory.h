// The flash history as a command's sessions tell it. The front end says only where the rows go;
// the sink each session tells is built here, and the drives written side by side take turns at
// the history.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "DownloadAttempt.h"
#include "FlashSession.h"

namespace teskaro {

class SharedHistory {
public:
    using Record = std::function<void(DownloadAttempt&)>;
    using Progress = std::function<void(const DownloadAttempt&)>;

    // Where the rows go: record writes an attempt's row as it begins and as it ends (and may set
    // its Id), progress the commands sent so far into a row. Until this is said, none is kept.
    void RecordTo(Record record, Progress progress);

    // One of several drives written at once: its row as the attempt begins and ends, and the
    // commands sent so far at this drive's own pace.
    [[nodiscard]] std::unique_ptr<AttemptSink> DriveSink();
    // A session refused before its first command: its row alone.
    [[nodiscard]] std::unique_ptr<AttemptSink> RefusalSink();

private:
    void Write(DownloadAttempt& attempt);
    void WriteProgress(const DownloadAttempt& attempt);

    std::mutex mutex_;  // one writer at a time: drives written at once end at once
    Record record_;
    Progress progress_;
};

}  // namespace teskaro
