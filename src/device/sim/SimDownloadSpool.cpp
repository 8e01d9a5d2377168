#include "SimDownloadSpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace teskaro {
namespace {

// Staged bytes are written out a megabyte at a time: few writes, and a buffer small enough that
// its pages are set up once and stay in the cache.
constexpr std::size_t StageBytes = std::size_t{1} << 20;

bool WriteAllBuffered(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t put = write(fd, data, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

bool WritePastPageCache(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t direct = 0;
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % ImageBufferAlignment == 0)
        direct = bytes.size() / ImageBufferAlignment * ImageBufferAlignment;
    const int flags = fcntl(fd, F_GETFL);
    std::size_t done = 0;
    if (direct > 0 && flags >= 0 && fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) {
        while (done < direct) {
            const ssize_t put = write(fd, bytes.data() + done, direct - done);
            if (put < 0 && errno == EINTR) continue;
            // A part written is kept; the rest goes through the cache below, where a failure that
            // is not the direct write's own shows again.
            if (put <= 0 || static_cast<std::size_t>(put) % ImageBufferAlignment != 0) {
                if (put > 0) done += static_cast<std::size_t>(put);
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        if (fcntl(fd, F_SETFL, flags) != 0) return false;
    }
    return WriteAllBuffered(fd, bytes.data() + done, bytes.size() - done);
}

SimDownloadSpool::SimDownloadSpool(int fd) : fd_(fd), staged_(StageBytes) {}

std::unique_ptr<SimDownloadSpool> SimDownloadSpool::Open() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return nullptr;
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return std::unique_ptr<SimDownloadSpool>(new SimDownloadSpool(fd));
}

bool SimDownloadSpool::Append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // A full stage is written out before more is taken: what a failed write leaves staged
        // is still there for TakeBack.
        if (stagedBytes_ == staged_.size() && !Finish()) return false;
        const std::size_t taken = std::min(staged_.size() - stagedBytes_, bytes.size());
        std::memcpy(staged_.data() + stagedBytes_, bytes.data(), taken);
        stagedBytes_ += taken;
        size_ += taken;
        bytes = bytes.subspan(taken);
    }
    return true;
}

bool SimDownloadSpool::Finish() {
    if (stagedBytes_ == 0) return true;
    if (!WritePastPageCache(fd_.Get(), std::span(staged_).first(stagedBytes_))) return false;
    written_ += stagedBytes_;
    stagedBytes_ = 0;
    return true;
}

bool SimDownloadSpool::TakeBack(ImageBuffer& into) const {
    into.resize(size_);
    if (!ReadAt(0, std::span(into).first(written_))) return false;
    std::memcpy(into.data() + written_, staged_.data(), stagedBytes_);
    return true;
}

bool SimDownloadSpool::ReadAt(std::size_t offset, std::span<std::uint8_t> into) const {
    std::uint8_t* data = into.data();
    std::size_t length = into.size();
    while (length > 0) {
        const ssize_t got = pread(fd_.Get(), data, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace teskaro
