#include "FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "FileFailure.h"

namespace teskaro {
namespace {

FileIdentity IdentityOf(const struct stat& info) {
    return {static_cast<unsigned long long>(info.st_dev),
            static_cast<unsigned long long>(info.st_ino), static_cast<long long>(info.st_size),
            static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            static_cast<long long>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

}  // namespace

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return IdentityOf(info);
}

std::optional<FileIdentity> IdentityOfDescriptor(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) return std::nullopt;
    return IdentityOf(info);
}

long long RealTimeNowNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::optional<FileIdentity> FileStream::Identity() const {
    if (file_ == nullptr) return std::nullopt;
    return IdentityOfDescriptor(fileno(file_));
}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        Close();
        file_ = other.file_;
        lastError_ = other.lastError_;
        other.file_ = nullptr;
    }
    return *this;
}

MaybeError FileStream::Open(const std::string& path) {
    // What went wrong, kept for LastError too: "can't open PATH: CAUSE; ADVICE".
    auto failed = [&](int error) -> MaybeError {
        lastError_ = error;
        return Error(FileFailureLine(path, DescribeFileFailure(path, error)), error);
    };
    Close();
    lastError_ = 0;
    // Opened without blocking: opening a FIFO for reading would otherwise wait for a writer for
    // ever, and a device node must never be read as an image. Only a regular file is kept.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    if (!S_ISREG(info.st_mode)) {
        // The cause is told from the path itself when it exists but is no regular file.
        ::close(fd);
        return failed(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    // Reads of a regular file never block; the flag is dropped so that the stream reads as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    file_ = file;
    return std::nullopt;
}

void FileStream::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

long long FileStream::SizeBySeekingToEnd() {
    if (file_ == nullptr) return -1;
    if (fseeko(file_, 0, SEEK_END) != 0) {
        lastError_ = errno;
        return -1;
    }
    const off_t size = ftello(file_);
    if (size < 0) lastError_ = errno;
    return static_cast<long long>(size);
}

std::size_t FileStream::ReadAt(long long offset, void* destination, std::size_t count) {
    if (file_ == nullptr || offset < 0) return 0;
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
        lastError_ = errno;
        return 0;
    }
    return Read(destination, count);
}

std::size_t FileStream::Read(void* destination, std::size_t count) {
    if (file_ == nullptr) return 0;
    const std::size_t read = std::fread(destination, 1, count, file_);
    if (read < count && std::ferror(file_) != 0) lastError_ = errno;
    return read;
}

}  // namespace teskaro
