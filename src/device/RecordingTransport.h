// A transport that writes down every command it carries, with the drive's answer, into a
// recording (SessionRecording.h), and changes nothing of what a drive receives or of what the
// sender is told. It wraps whichever transport is in use; every other call goes to that one, its
// answer written down too so that a replay can give it. Lines go through a large buffer, flushed
// at the end and after a command that failed; a recording that can't be written is told once to
// the notices and never stops a download.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Error.h"
#include "SessionRecording.h"
#include "Transport.h"

namespace teskaro {

class RecordingTransport : public Transport {
public:
    // Opens path for writing (a plain file or none yet: a device node or a pipe is refused) and
    // writes the header. When it can't, the notice says so and the transport only forwards.
    RecordingTransport(std::unique_ptr<Transport> inner, const std::string& path,
                       const RecordingHeader& header, NoticeSink notices);
    ~RecordingTransport() override;
    RecordingTransport(const RecordingTransport&) = delete;
    RecordingTransport& operator=(const RecordingTransport&) = delete;

    [[nodiscard]] std::uint32_t GetSupportInfo() override;
    // The inner transport carries out a request of its own made from this one; once it has its
    // final status the line is written, and only then is this request completed.
    void Submit(ScsiRequest& request) override;
    [[nodiscard]] std::string NotReadyReason() const override;
    [[nodiscard]] std::string NoDriveReason() const override;
    [[nodiscard]] std::string NodeName(std::uint8_t adapter, std::uint8_t target) const override;
    [[nodiscard]] ExclusiveHold BeginExclusive(std::uint8_t adapter, std::uint8_t target) override;
    void EndExclusive(std::uint8_t adapter, std::uint8_t target) override;

    // An image was accepted and its download is about to begin: its SHA-256 (lowercase hex)
    // goes into the recording before the download's first command. For a session that began
    // before its image was chosen, as the window's does; nothing for an empty digest.
    void NoteImage(const std::string& sha256);

    // Writes what is buffered; true when the recording is whole on disk so far.
    bool Flush();

private:
    void Write(const std::string& line, bool flush = false) const;
    // Says once that the recording stops, with why, or the system's words for error.
    void Fail(int error, const char* why = nullptr) const;

    std::unique_ptr<Transport> inner_;
    std::string shownPath_;
    NoticeSink notices_;
    mutable std::mutex mutex_;
    mutable std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // left unwritten until lines fill it
    mutable bool failed_ = false;
    std::size_t commands_ = 0;
    // Each command's line and digest, made here under the lock so that none is allocated.
    std::string line_;
    RecordingDigestText digest_{};
};

}  // namespace teskaro
