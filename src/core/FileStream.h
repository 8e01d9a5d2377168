// A file opened for reading in mode "rb", closed when the owner lets go of it.
#pragma once

#include <cstdio>
#include <string>

namespace teskaro {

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

    // Opens path for reading in mode "rb". Returns false (and holds no file) when the path can't
    // be opened or is not a regular file: a directory, a FIFO or a device is refused at once,
    // without waiting for a writer.
    bool Open(const std::string& path);
    void Close();
    [[nodiscard]] bool IsOpen() const { return file_ != nullptr; }
    [[nodiscard]] std::FILE* Handle() const { return file_; }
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
