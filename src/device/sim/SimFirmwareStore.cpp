#include "SimFirmwareStore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "Bytes.h"
#include "FlashState.h"
#include "Sha256.h"

namespace teskaro {
namespace {

constexpr auto RecordAtEnd = static_cast<std::size_t>(RecordOffsetFromEnd);
constexpr auto FallbackRecordAtEnd = static_cast<std::size_t>(FallbackRecordOffsetFromEnd);

std::string DriveStem(std::uint8_t adapter, std::uint8_t target) {
    return "drive-a" + std::to_string(adapter) + "-t" + std::to_string(target);
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int Get() const { return fd_; }

private:
    int fd_;
};

// Reads length bytes at offset, all of them or nothing.
bool ReadAt(int fd, std::uintmax_t offset, std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t got = pread(fd, data, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<std::uintmax_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t put = write(fd, data, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

// How often a lock file found replaced between its open and its lock is opened again, and how
// long a waiting lock sleeps between two tries for the drive's name.
constexpr int LockAttempts = 5;
constexpr auto NameRetry = std::chrono::milliseconds(20);

// Binds the abstract socket name that stands for the lock file at path: unlike a file, it can't
// be deleted or replaced while it is bound, and the kernel lets go of it when the holder ends.
// The descriptor, or a negated errno (EADDRINUSE: another program holds the drive).
int BindDriveName(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path place = std::filesystem::weakly_canonical(path, error);
    if (error) place = std::filesystem::absolute(path, error);
    const std::string where = place.string();
    const std::string name =
        "teskaro-sim-drive-" +
        Sha256Hex({reinterpret_cast<const std::uint8_t*>(where.data()), where.size()});
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The leading zero byte puts the name in the abstract namespace: no file is made.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int bindError = errno;
        close(fd);
        return -bindError;
    }
    return fd;
}

Error NotKept(const std::string& what, const std::filesystem::path& path, int error) {
    return Error("simulated drives: can't " + what + " " + path.string() + ": " +
                     std::strerror(error) + "; firmware not kept",
                 error);
}

}  // namespace

bool IsPlainFileOrAbsent(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return true;
    return !error && status.type() == std::filesystem::file_type::regular;
}

std::filesystem::path SimFirmwareStore::ImagePath(std::uint8_t adapter, std::uint8_t target) const {
    return folder_ / (DriveStem(adapter, target) + ".bin");
}

std::filesystem::path SimFirmwareStore::LockPath(std::uint8_t adapter, std::uint8_t target) const {
    return folder_ / (DriveStem(adapter, target) + ".lock");
}

std::optional<std::string> SimFirmwareStore::LoadRevision(std::uint8_t adapter, std::uint8_t target,
                                                          const std::string& model) const {
    // A link, a FIFO or a device node planted at the name is never read.
    const Descriptor file(
        open(ImagePath(adapter, target).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size < RecordAtEnd || size > MaxKeptImageBytes) return {};

    // Where the program finds the record: 48 bytes before the end, or 64 KiB earlier when the
    // usual place starts with 0xFF.
    std::array<std::uint8_t, ModelLength + RevisionLength> record{};
    if (!ReadAt(file.Get(), size - RecordAtEnd, record.data(), record.size())) return {};
    if (record[0] == 0xFF) {
        if (size < FallbackRecordAtEnd ||
            !ReadAt(file.Get(), size - FallbackRecordAtEnd, record.data(), record.size()))
            return {};
    }
    if (!SameBytes(model, std::span(record).first(ModelLength))) return {};
    return std::string(record.begin() + ModelLength, record.end());
}

MaybeError SimFirmwareStore::Save(std::uint8_t adapter, std::uint8_t target,
                                  const SimFirmware& firmware) const {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error)
        return Error("simulated drives: can't make the state folder " + folder_.string() + ": " +
                         error.message() + "; firmware not kept",
                     error.value());
    const std::filesystem::path image = ImagePath(adapter, target);
    // A name of its own, made with O_EXCL: nothing planted in the folder is opened or followed.
    std::string temporary = image.string() + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return NotKept("make a temporary file beside", image, errno);
    bool written = WriteAll(fd, firmware.Image.data(), firmware.Image.size());
    int writeError = errno;
    if (written && fsync(fd) != 0) {
        written = false;
        writeError = errno;
    }
    if (close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written) {
        unlink(temporary.c_str());
        return NotKept("write", temporary, writeError);
    }
    // rename replaces the name itself, whatever it was: a link there is not followed.
    if (rename(temporary.c_str(), image.c_str()) != 0) {
        const int renameError = errno;
        unlink(temporary.c_str());
        return NotKept("rename " + temporary + " to", image, renameError);
    }
    return {};
}

SimDriveLock SimFirmwareStore::Lock(std::uint8_t adapter, std::uint8_t target, bool wait) const {
    SimDriveLock lock;
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) {
        lock.Problem = "can't make the state folder " + folder_.string() + ": " + error.message();
        return lock;
    }
    const std::filesystem::path path = LockPath(adapter, target);

    // The name first: whatever happens to the file, a second writer stops here.
    int name = BindDriveName(path);
    while (name == -EADDRINUSE && wait) {
        std::this_thread::sleep_for(NameRetry);
        name = BindDriveName(path);
    }
    if (name < 0) {
        lock.Busy = name == -EADDRINUSE;
        if (!lock.Busy)
            lock.Problem = "can't take the lock for " + path.string() + ": " + std::strerror(-name);
        return lock;
    }

    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        // O_NOFOLLOW: a link at the name is refused, not followed; O_NONBLOCK: a FIFO there
        // can't hold the open up.
        const int fd =
            open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            lock.Problem = "can't use " + path.string() + " as a lock: " + std::strerror(errno);
            break;
        }
        struct stat info {};
        std::string refusal;
        if (fstat(fd, &info) != 0)
            refusal = std::strerror(errno);
        else if (!S_ISREG(info.st_mode))
            refusal = "it is not a plain file";
        else if (info.st_uid != geteuid())
            refusal = "it belongs to user " + std::to_string(info.st_uid) + ", not to this one";
        if (!refusal.empty()) {
            close(fd);
            lock.Problem = "can't use " + path.string() + " as a lock: " + refusal;
            break;
        }
        // flock belongs to this open of the file: two opens conflict, in one process or two.
        int locked = 0;
        do {
            locked = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            lock.Busy = errno == EWOULDBLOCK;
            if (!lock.Busy)
                lock.Problem = "can't lock " + path.string() + ": " + std::strerror(errno);
            close(fd);
            break;
        }
        // The file locked must still be the one at the name: one deleted or replaced since it
        // was opened locks nothing another program would find.
        struct stat atName {};
        if (lstat(path.c_str(), &atName) == 0 && atName.st_dev == info.st_dev &&
            atName.st_ino == info.st_ino) {
            lock.Fd = fd;
            lock.NameFd = name;
            return lock;
        }
        close(fd);
        lock.Problem =
            "can't use " + path.string() + " as a lock: it was replaced each time it was locked";
    }
    close(name);
    return lock;
}

void SimFirmwareStore::Unlock(SimDriveLock& lock) {
    if (lock.Fd >= 0) close(lock.Fd);
    if (lock.NameFd >= 0) close(lock.NameFd);
    lock.Fd = -1;
    lock.NameFd = -1;
}

}  // namespace teskaro
