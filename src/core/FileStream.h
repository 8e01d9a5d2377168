// A file opened for reading in mode "rb", closed when the owner lets go of it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "Error.h"

namespace teskaro {

// What tells a file's content apart without reading it: which file it is, its size, and when it
// was last written and changed, to the nanosecond.
struct FileIdentity {
    unsigned long long Device = 0;
    unsigned long long Inode = 0;
    long long Size = 0;
    long long ModifiedNs = 0;
    long long ChangedNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

// A file as it was when its bytes were read: its identity, and the moment the reading began.
struct ReadFileMark {
    FileIdentity Identity;
    long long ReadAtNs = 0;  // the system clock, in nanoseconds since 1970

    // No write can have left the file's identity as it was once its bytes had been read: its
    // last change lies well before the reading, further than any file system's clock step.
    [[nodiscard]] bool Settled() const {
        constexpr long long Margin = 1'000'000'000;
        return Identity.ChangedNs < ReadAtNs - Margin;
    }
};

// The identity of the file at path (following links); nothing when it can't be had.
std::optional<FileIdentity> IdentityOfPath(const std::string& path);
// The identity of the open descriptor fd; nothing when it can't be had.
std::optional<FileIdentity> IdentityOfDescriptor(int fd);
// The system clock now, in nanoseconds since 1970.
long long RealTimeNowNs();

class FileStream {
public:
    FileStream() = default;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    FileStream(FileStream&& other) noexcept : file_(other.file_), lastError_(other.lastError_) {
        other.file_ = nullptr;
    }
    FileStream& operator=(FileStream&& other) noexcept;
    ~FileStream() { Close(); }

    // Opens path for reading in mode "rb". Nothing when it is open; otherwise (holding no file)
    // why not, its code the error number LastError gives too, when the path can't be opened or
    // is not a regular file: a directory, a FIFO or a device is refused at once, without waiting
    // for a writer.
    [[nodiscard]] MaybeError Open(const std::string& path);
    void Close();
    [[nodiscard]] bool IsOpen() const { return file_ != nullptr; }
    [[nodiscard]] std::FILE* Handle() const { return file_; }
    // The open file's identity; nothing when no file is open or it can't be had.
    [[nodiscard]] std::optional<FileIdentity> Identity() const;
    // The error number (errno) of the last open, seek or read that failed, kept after Close so
    // that a caller can say why; 0 when none has failed since the last Open.
    [[nodiscard]] int LastError() const { return lastError_; }

    // The size of the open file in bytes, found by seeking to its end; -1 when that fails.
    [[nodiscard]] long long SizeBySeekingToEnd();
    // Reads up to count bytes from offset into destination; returns how many arrived.
    std::size_t ReadAt(long long offset, void* destination, std::size_t count);
    // Reads up to count bytes at the current position; returns how many arrived.
    std::size_t Read(void* destination, std::size_t count);

private:
    std::FILE* file_ = nullptr;
    int lastError_ = 0;
};

}  // namespace teskaro
