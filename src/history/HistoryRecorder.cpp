#include "HistoryRecorder.h"

#include <system_error>

#include "HistoryLocation.h"

namespace teskaro {
namespace {

constexpr std::string_view NotKeptHint = ": this download is not recorded; it goes on";
constexpr std::string_view NowhereHint = ", so no history is kept; downloads go on";

}  // namespace

HistoryRecorder::HistoryRecorder(std::string_view frontEnd,
                                 std::optional<std::filesystem::path> path, SayLine say,
                                 bool sayWhenNowhere)
    : frontEnd_(frontEnd),
      path_(std::move(path)),
      say_(std::move(say)),
      sayWhenNowhere_(sayWhenNowhere) {}

void HistoryRecorder::AttemptSending(DownloadAttempt& attempt) {
    Write(attempt);
}

void HistoryRecorder::AttemptEnded(DownloadAttempt& attempt) {
    ++seen_;
    Write(attempt);
}

void HistoryRecorder::Record(DownloadAttempt& attempt) {
    ++seen_;
    Write(attempt);
}

void HistoryRecorder::Write(DownloadAttempt& attempt) {
    attempt.FrontEnd = frontEnd_;
    // A name relative to the folder the program ran in means nothing once it has ended.
    if (!attempt.ImagePath.empty() && attempt.ImagePath.front() != '/') {
        std::error_code error;
        const auto absolute = std::filesystem::absolute(attempt.ImagePath, error);
        if (!error) attempt.ImagePath = absolute.string();
    }
    if (!path_) {
        // Said only for the real drives: the simulated ones keep theirs in the same folders.
        if (sayWhenNowhere_)
            SayOnce("flash history: " + NoHistoryFolderReason(TransportKind::RealDrives) +
                    std::string(NowhereHint));
        return;
    }
    if (!history_) {
        HistoryOpen opened = OpenHistory(*path_);
        if (!opened.History)
            return SayOnce("flash history " + opened.Error + std::string(NotKeptHint));
        history_ = std::move(opened.History);
    }
    const HistoryWrite written = history_->Record(attempt);
    if (!written.Error.empty()) {
        // Opened afresh next time: the lock may have gone, or the file been replaced.
        history_.reset();
        return SayOnce("flash history " + written.Error + std::string(NotKeptHint));
    }
    attempt.Id = written.Id;
}

void HistoryRecorder::SayOnce(const std::string& line) {
    if (said_) return;
    said_ = true;
    if (say_) say_(line);
}

}  // namespace teskaro
