// The window records its session from the start, before any image is chosen, so the recording's
// header can't name the image: this observer writes the SHA-256 of each image into the recording
// as its download is about to begin, the accepted copy's (the bytes checked and the only ones
// sent), so that a recording always says which image its download commands carried.
#pragma once

#include "DownloadAttempt.h"
#include "RecordingTransport.h"

namespace teskaro {

class ImageInRecording : public AttemptObserver {
public:
    explicit ImageInRecording(RecordingTransport& recording) : recording_(recording) {}

    void AttemptSending(DownloadAttempt& attempt) override {
        recording_.NoteImage(attempt.ImageSha256);
    }
    void AttemptEnded(DownloadAttempt& /*attempt*/) override {}

private:
    RecordingTransport& recording_;
};

}  // namespace teskaro
