#include "SharedHistory.h"

#include <utility>

namespace teskaro {

void SharedHistory::RecordTo(Record record, Progress progress) {
    std::lock_guard lock(mutex_);
    record_ = std::move(record);
    progress_ = std::move(progress);
}

void SharedHistory::Write(DownloadAttempt& attempt) {
    std::lock_guard lock(mutex_);
    if (record_) record_(attempt);
}

void SharedHistory::WriteProgress(const DownloadAttempt& attempt) {
    std::lock_guard lock(mutex_);
    if (progress_) progress_(attempt);
}

std::unique_ptr<AttemptSink> SharedHistory::DriveSink() {
    return std::make_unique<RecordSink>(
        [this](DownloadAttempt& attempt) { Write(attempt); },
        [this](const DownloadAttempt& attempt) { WriteProgress(attempt); });
}

std::unique_ptr<AttemptSink> SharedHistory::RefusalSink() {
    return std::make_unique<RecordSink>([this](DownloadAttempt& attempt) { Write(attempt); },
                                        [](const DownloadAttempt&) {});
}

}  // namespace teskaro
