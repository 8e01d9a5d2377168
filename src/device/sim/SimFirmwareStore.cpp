#include "SimFirmwareStore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <system_error>
#include <thread>

#include "Bytes.h"
#include "Descriptor.h"
#include "FlashState.h"

namespace teskaro {
namespace {

constexpr auto RecordAtEnd = static_cast<std::size_t>(RecordOffsetFromEnd);
constexpr auto FallbackRecordAtEnd = static_cast<std::size_t>(FallbackRecordOffsetFromEnd);

std::string DriveStem(std::uint8_t adapter, std::uint8_t target) {
    return "drive-a" + std::to_string(adapter) + "-t" + std::to_string(target);
}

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

// Whether the folder already keeps exactly this image at name, in a plain file of this user's:
// a drive given the image it holds again has nothing to write.
bool AlreadyKept(int folder, const std::string& name, std::span<const std::uint8_t> image) {
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                static_cast<std::uintmax_t>(info.st_size) == image.size();
    std::vector<std::uint8_t> kept;
    if (same) {
        kept.resize(image.size());
        same = ReadAt(fd, 0, kept.data(), kept.size()) &&
               std::equal(kept.begin(), kept.end(), image.begin());
    }
    close(fd);
    return same;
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

// Writes an image to fd, a new empty file, and reaches the disk before returning (fsync). Its
// whole pages go past the page cache (O_DIRECT) where the file system takes them so: a kept image
// is read again only when the drive is next given one, and filling the cache with it would set up
// and copy into as many fresh pages as the image has, costing the program flashing this drive
// several times what hashing the image does. The rest, and everything when the file system or the
// buffer's place refuses a direct write, goes through the cache as usual.
bool WriteKept(int fd, std::span<const std::uint8_t> image) {
    std::size_t direct = 0;
    if (reinterpret_cast<std::uintptr_t>(image.data()) % ImageBufferAlignment == 0)
        direct = image.size() / ImageBufferAlignment * ImageBufferAlignment;
    const int flags = fcntl(fd, F_GETFL);
    std::size_t done = 0;
    if (direct > 0 && flags >= 0 && fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) {
        while (done < direct) {
            const ssize_t put = write(fd, image.data() + done, direct - done);
            if (put < 0 && errno == EINTR) continue;
            // A part written is kept; the rest goes through the cache below, and a failure that
            // is not the direct write's own shows there again.
            if (put <= 0 || static_cast<std::size_t>(put) % ImageBufferAlignment != 0) {
                if (put > 0) done += static_cast<std::size_t>(put);
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        if (fcntl(fd, F_SETFL, flags) != 0) return false;
    }
    return WriteAll(fd, image.data() + done, image.size() - done) && fsync(fd) == 0;
}

// How long a waiting lock sleeps between two looks at the drive's place, and how long a look
// waits for the folder's flock.
constexpr auto LockRetry = std::chrono::milliseconds(20);
constexpr auto FolderFlockPatience = std::chrono::seconds(2);

// A drive's place in its state folder's lock ranges: one byte of its own for each adapter and
// target, so that the folder's drives are held each on its own.
off_t LockPlace(std::uint8_t adapter, std::uint8_t target) {
    return static_cast<off_t>(adapter) * 256 + target;
}

struct flock DriveRange(short type, std::uint8_t adapter, std::uint8_t target) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = LockPlace(adapter, target);
    range.l_len = 1;
    return range;
}

int Retried(const std::function<int()>& call) {
    int result = 0;
    do {
        result = call();
    } while (result != 0 && errno == EINTR);
    return result;
}

// Holds the drive's place for this open of the folder, unless another open holds it: true when
// taken, false when another holds it, errno when neither could be found out. A folder can be
// opened for reading only, which gives shared (read) locks and no exclusive one: so each holder
// keeps a shared lock at the drive's place, and a newcomer looks for another's there, under
// the folder's flock, which makes the look and the taking one step for all of them. Locks of
// both kinds belong to the open of the folder, not to a process: two opens conflict, in one
// process or two, and closing the open lets go of them; the kernel does so when a holder ends.
int ClaimPlace(int folder, std::uint8_t adapter, std::uint8_t target, bool& taken) {
    taken = false;
    // The folder's flock is held for a moment by a newcomer alone: one held longer is another
    // program's doing (flock(1) on the folder), and the drive is then as good as busy.
    const auto deadline = std::chrono::steady_clock::now() + FolderFlockPatience;
    while (Retried([folder] { return flock(folder, LOCK_EX | LOCK_NB); }) != 0) {
        if (errno != EWOULDBLOCK) return errno;
        if (std::chrono::steady_clock::now() > deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    struct flock other = DriveRange(F_WRLCK, adapter, target);
    int failure = 0;
    if (fcntl(folder, F_OFD_GETLK, &other) != 0) {
        failure = errno;
    } else if (other.l_type == F_UNLCK) {
        struct flock mine = DriveRange(F_RDLCK, adapter, target);
        if (fcntl(folder, F_OFD_SETLK, &mine) == 0)
            taken = true;
        else
            failure = errno;
    }
    flock(folder, LOCK_UN);
    return failure;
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

std::optional<std::string> SimFirmwareStore::LoadRevision(std::uint8_t adapter, std::uint8_t target,
                                                          const std::string& model) const {
    // Nothing another user could have put there is taken: not from a folder others may write
    // in, nor a file of theirs.
    const Descriptor folder(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (folder.Get() < 0 || fstat(folder.Get(), &info) != 0 ||
        UnsafeStateFolderReason(info, folder_))
        return {};
    // A link, a FIFO or a device node planted at the name is never read.
    const std::string name = ImagePath(adapter, target).filename().string();
    const Descriptor file(
        openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ForeignStateFileReason(info))
        return {};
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

MaybeError SimFirmwareStore::Save(const SimDriveLock& held, std::uint8_t adapter,
                                  std::uint8_t target, const SimFirmware& firmware) const {
    const std::filesystem::path image = ImagePath(adapter, target);
    const std::string name = image.filename().string();
    if (AlreadyKept(held.Fd, name, firmware.Image)) return {};
    // A name of its own, made with O_EXCL: nothing planted in the folder is opened or followed.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::uint32_t random = 0;
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            random = static_cast<std::uint32_t>(attempt) * 2654435761u ^
                     static_cast<std::uint32_t>(getpid());
        temporary = name + "." + std::to_string(random);
        fd = openat(held.Fd, temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return NotKept("make a temporary file beside", image, errno);
    bool written = WriteKept(fd, firmware.Image);
    int writeError = errno;
    if (close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    const std::string shownTemporary = (folder_ / temporary).string();
    if (!written) {
        unlinkat(held.Fd, temporary.c_str(), 0);
        return NotKept("write", shownTemporary, writeError);
    }
    // rename replaces the name itself, whatever it was: a link there is not followed.
    if (renameat(held.Fd, temporary.c_str(), held.Fd, name.c_str()) != 0) {
        const int renameError = errno;
        unlinkat(held.Fd, temporary.c_str(), 0);
        return NotKept("rename " + shownTemporary + " to", image, renameError);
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
    // Opened once, and the drive's state then reached through this descriptor alone: a folder
    // renamed away or put in its place afterwards is not the one held, and this writer keeps to
    // the one it holds.
    const int folder = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        lock.Problem =
            "can't open the state folder " + folder_.string() + ": " + std::strerror(errno);
        return lock;
    }
    struct stat info {};
    if (fstat(folder, &info) != 0) {
        lock.Problem =
            "can't look at the state folder " + folder_.string() + ": " + std::strerror(errno);
        close(folder);
        return lock;
    }
    if (const auto unsafe = UnsafeStateFolderReason(info, folder_)) {
        lock.Problem = "refusing the state of the drive at adapter " + std::to_string(adapter) +
                       " target " + std::to_string(target) + ": " + *unsafe;
        close(folder);
        return lock;
    }
    for (;;) {
        bool taken = false;
        if (const int failure = ClaimPlace(folder, adapter, target, taken); failure != 0) {
            lock.Problem =
                "can't lock the state folder " + folder_.string() + ": " + std::strerror(failure);
            break;
        }
        if (taken) {
            lock.Fd = folder;
            return lock;
        }
        if (!wait) {
            lock.Busy = true;
            break;
        }
        std::this_thread::sleep_for(LockRetry);
    }
    close(folder);
    return lock;
}

void SimFirmwareStore::Unlock(SimDriveLock& lock) {
    if (lock.Fd >= 0) close(lock.Fd);
    lock.Fd = -1;
}

}  // namespace teskaro
