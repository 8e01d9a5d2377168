#include "RecordingTransport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "Echo.h"

namespace teskaro {
namespace {

constexpr std::string_view UnwritableText = "can't write the recording ";
constexpr std::string_view GoesOnText = "; the commands go on unrecorded";
constexpr const char* NotPlainText = "not a plain file";

// Large enough that a whole download's lines are written in a few calls.
constexpr std::size_t RecordingBufferSize = 1 << 20;
// A command's line with a drive's sense and the program's words for it.
constexpr std::size_t LineCapacity = 1024;

// The file at path, emptied, for writing; nothing, with errno set, when it can't be had, or with
// errno 0 when it is not a plain file. The check is made on what was opened, so a name swapped in
// between can't steer the lines into a device; opening does not wait for a pipe's reader.
std::FILE* OpenPlainFile(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = S_ISREG(status.st_mode) ? errno : 0;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    if ((status.st_size != 0 && ::ftruncate(fd, 0) != 0) || ::fcntl(fd, F_SETFL, 0) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace

RecordingTransport::RecordingTransport(std::unique_ptr<Transport> inner, const std::string& path,
                                       const RecordingHeader& header, NoticeSink notices)
    : inner_(std::move(inner)),
      shownPath_(PrintableText(path, PathEchoLimit)),
      notices_(std::move(notices)),
      buffer_(new char[RecordingBufferSize]) {
    file_ = OpenPlainFile(path);
    if (file_ == nullptr) {
        Fail(errno, errno == 0 ? NotPlainText : nullptr);
        return;
    }
    std::setvbuf(file_, buffer_.get(), _IOFBF, RecordingBufferSize);
    line_.reserve(LineCapacity);
    Write(RecordingHeaderLine(header));
}

RecordingTransport::~RecordingTransport() {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) return;
    if (!failed_) {
        const std::string end = RecordingEndLine(commands_) + "\n";
        if (std::fputs(end.c_str(), file_) < 0 || std::fflush(file_) != 0) Fail(errno);
    }
    if (std::fclose(file_) != 0 && !failed_) Fail(errno);
    file_ = nullptr;
}

void RecordingTransport::Fail(int error, const char* why) const {
    if (failed_) return;
    failed_ = true;
    if (notices_)
        notices_(Error(std::string(UnwritableText) + shownPath_ + ": " +
                           (why != nullptr ? why
                            : error != 0   ? std::strerror(error)
                                           : "write failed") +
                           std::string(GoesOnText),
                       error));
}

void RecordingTransport::Write(const std::string& line, bool flush) const {
    if (file_ == nullptr || failed_) return;
    // The lock held is this transport's own: the file's need not be taken again for each call.
    if (::fwrite_unlocked(line.data(), 1, line.size(), file_) != line.size() ||
        ::fputc_unlocked('\n', file_) == EOF || (flush && ::fflush_unlocked(file_) != 0))
        Fail(errno);
}

bool RecordingTransport::Flush() {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr || failed_) return false;
    if (std::fflush(file_) != 0) Fail(errno);
    return !failed_;
}

void RecordingTransport::NoteImage(const std::string& sha256) {
    if (sha256.empty()) return;
    std::lock_guard lock(mutex_);
    Write(RecordingImageLine(sha256));
}

std::uint32_t RecordingTransport::GetSupportInfo() {
    const std::uint32_t word = inner_->GetSupportInfo();
    std::lock_guard lock(mutex_);
    Write(RecordingSupportLine(word));
    return word;
}

void RecordingTransport::Submit(ScsiRequest& request) {
    ScsiRequest carried;
    carried.Command = request.Command;
    carried.Adapter = request.Adapter;
    carried.Flags = request.Flags;
    carried.Target = request.Target;
    carried.Lun = request.Lun;
    carried.BufferLength = request.BufferLength;
    carried.Buffer = request.Buffer;
    carried.SenseLength = request.SenseLength;
    carried.CdbLength = request.CdbLength;
    carried.Cdb = request.Cdb;
    const auto started = std::chrono::steady_clock::now();
    inner_->Submit(carried);
    carried.Status.wait(SS_PENDING, std::memory_order_acquire);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    const auto status = static_cast<std::uint8_t>(carried.Status.load(std::memory_order_acquire));
    {
        std::lock_guard lock(mutex_);
        if (file_ != nullptr && !failed_) {
            // The data sent is digested once the drive has it, so the drive waits for none of it.
            const bool sends = (carried.Flags & SRB_DIR_IN) == 0 && carried.BufferLength > 0 &&
                               carried.Buffer != nullptr;
            if (sends) RecordingDataDigestInto(carried.Buffer, carried.BufferLength, digest_);
            MakeRecordingCommandLine(
                line_, ++commands_, carried,
                sends ? std::string_view(digest_.data(), digest_.size()) : std::string_view(),
                static_cast<std::uint64_t>(took.count()));
            Write(line_, status != SS_COMP);
        }
    }
    request.Detail = std::move(carried.Detail);
    request.Complete(status);
}

std::string RecordingTransport::NotReadyReason() const {
    std::string reason = inner_->NotReadyReason();
    std::lock_guard lock(mutex_);
    Write(RecordingReasonLine("not_ready_reason", reason));
    return reason;
}

std::string RecordingTransport::NoDriveReason() const {
    std::string reason = inner_->NoDriveReason();
    std::lock_guard lock(mutex_);
    Write(RecordingReasonLine("no_drive_reason", reason));
    return reason;
}

std::string RecordingTransport::NodeName(std::uint8_t adapter, std::uint8_t target) const {
    std::string node = inner_->NodeName(adapter, target);
    std::lock_guard lock(mutex_);
    Write(RecordingNodeLine(adapter, target, node));
    return node;
}

ExclusiveHold RecordingTransport::BeginExclusive(std::uint8_t adapter, std::uint8_t target) {
    ExclusiveHold answer = inner_->BeginExclusive(adapter, target);
    std::lock_guard lock(mutex_);
    Write(RecordingHoldLine(adapter, target, answer));
    return answer;
}

void RecordingTransport::EndExclusive(std::uint8_t adapter, std::uint8_t target) {
    inner_->EndExclusive(adapter, target);
}

}  // namespace teskaro
