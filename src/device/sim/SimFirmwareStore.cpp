#include "SimFirmwareStore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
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
#include "IdentityText.h"
#include "SimDownloadSpool.h"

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

// How much of a kept image and a spooled one is compared at a time.
constexpr std::size_t CompareBytes = std::size_t{1} << 20;

// Whether the folder already keeps exactly the size bytes that read gives (from offset on, into a
// buffer) at name, in a plain file of this user's: a drive given the image it holds again has
// nothing to write.
bool AlreadyKept(int folder, const std::string& name, std::size_t size,
                 const std::function<bool(std::size_t, std::span<std::uint8_t>)>& read) {
    const Descriptor fd(
        openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) return false;
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
        static_cast<std::uintmax_t>(info.st_size) != size)
        return false;
    std::vector<std::uint8_t> kept(std::min(size, CompareBytes));
    std::vector<std::uint8_t> given(kept.size());
    for (std::size_t at = 0; at < size; at += kept.size()) {
        const std::size_t length = std::min(kept.size(), size - at);
        if (!ReadAt(fd.Get(), at, kept.data(), length) ||
            !read(at, std::span(given).first(length)) ||
            !std::equal(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(length),
                        given.begin()))
            return false;
    }
    return true;
}

// A name of its own beside name in folder, made by make(name) (O_EXCL or alike): nothing planted
// in the folder is opened or followed. The name, or nothing with errno.
std::optional<std::string> OwnTemporaryName(const std::string& name,
                                            const std::function<bool(const std::string&)>& make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint32_t random = 0;
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            random = static_cast<std::uint32_t>(attempt) * 2654435761u ^
                     static_cast<std::uint32_t>(getpid());
        std::string temporary = name + "." + std::to_string(random);
        if (make(temporary)) return temporary;
        if (errno != EEXIST) break;
    }
    return std::nullopt;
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
    if (firmware.Spooled) {
        const SimDownloadSpool& spool = *firmware.Spooled;
        if (AlreadyKept(held.Fd, name, spool.Size(),
                        [&spool](std::size_t at, std::span<std::uint8_t> into) {
                            return spool.ReadAt(at, into);
                        }))
            return {};
        if (fsync(spool.Fd()) != 0) return NotKept("write", image, errno);
        // The unnamed spool is given a name through /proc, which an unprivileged program may
        // link from.
        const std::string spoolPath = "/proc/self/fd/" + std::to_string(spool.Fd());
        const auto linked = OwnTemporaryName(name, [&](const std::string& temporary) {
            return linkat(AT_FDCWD, spoolPath.c_str(), held.Fd, temporary.c_str(),
                          AT_SYMLINK_FOLLOW) == 0;
        });
        if (linked) return Rename(held, *linked, image);
        // Another file system than the temporary folder's, or no /proc: the spool is copied by
        // the kernel (sendfile, which copies between any two files), through no memory of this
        // program's.
        if (errno != EXDEV && errno != ENOENT)
            return NotKept("make a temporary file beside", image, errno);
        return Write(held, name, image, [&spool](int fd) {
            off_t from = 0;
            std::size_t left = spool.Size();
            while (left > 0) {
                const ssize_t copied = sendfile(fd, spool.Fd(), &from, left);
                if (copied < 0 && errno == EINTR) continue;
                if (copied <= 0) return false;
                left -= static_cast<std::size_t>(copied);
            }
            return true;
        });
    }
    if (AlreadyKept(held.Fd, name, firmware.Image.size(),
                    [&firmware](std::size_t at, std::span<std::uint8_t> into) {
                        std::copy_n(firmware.Image.begin() + static_cast<std::ptrdiff_t>(at),
                                    into.size(), into.begin());
                        return true;
                    }))
        return {};
    // The kept image is read again only when the drive is next given one: filling the page cache
    // with it would set up and copy into as many fresh pages as it has, costing the program
    // flashing this drive several times what hashing the image does.
    return Write(held, name, image,
                 [&firmware](int fd) { return WritePastPageCache(fd, firmware.Image); });
}

MaybeError SimFirmwareStore::Write(const SimDriveLock& held, const std::string& name,
                                   const std::filesystem::path& image,
                                   const std::function<bool(int)>& fill) const {
    int fd = -1;
    const auto temporary = OwnTemporaryName(name, [&](const std::string& candidate) {
        fd = openat(held.Fd, candidate.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd >= 0;
    });
    if (!temporary) return NotKept("make a temporary file beside", image, errno);
    bool written = fill(fd);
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
        unlinkat(held.Fd, temporary->c_str(), 0);
        return NotKept("write", (folder_ / *temporary).string(), writeError);
    }
    return Rename(held, *temporary, image);
}

MaybeError SimFirmwareStore::Rename(const SimDriveLock& held, const std::string& temporary,
                                    const std::filesystem::path& image) const {
    // rename replaces the name itself, whatever it was: a link there is not followed.
    if (renameat(held.Fd, temporary.c_str(), held.Fd, image.filename().c_str()) != 0) {
        const int renameError = errno;
        unlinkat(held.Fd, temporary.c_str(), 0);
        return NotKept("rename " + (folder_ / temporary).string() + " to", image, renameError);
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
