/*
 * Keeps two kinds of small text record in a state folder: one boot counter for the folder, and one
 * pending note per drive. Reads open the folder, check it through its descriptor, then check and
 * parse the record, and answer zero or nothing when a check fails. Writes go to a fresh temporary
 * file that is renamed into place. AdvanceSimBoot takes the folder's lock itself, while
 * KeepPendingActivation works through a descriptor its caller already holds. A reader sets a
 * note's boot against the counter to tell whether a power-up has come since.
 */
#include "SimPowerCycle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "Descriptor.h"
#include "StateFolder.h"

namespace teskaro {
namespace {

// The record files are a few bytes: anything longer is nothing this program wrote.
constexpr std::size_t MostRecordBytes = 64;

// Adapter and target are both in the name, so drives sharing a folder never share a note: adapter
// 0, target 1 gives "drive-a0-t1.pending".
std::string PendingName(std::uint8_t adapter, std::uint8_t target) {
    return "drive-a" + std::to_string(adapter) + "-t" + std::to_string(target) + ".pending";
}

// The folder opened for reading its records, when it is one this user's state may be kept in.
int OpenSafeFolder(const std::filesystem::path& folder) {
    // The folder is checked after it is opened, through the descriptor, so the folder that passed
    // is the one later openat calls use, even if the path is pointed elsewhere meanwhile. The
    // caller owns the descriptor returned; -1 stands for a failed open, a failed fstat and a
    // refused folder alike.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (fstat(fd, &info) != 0 || UnsafeStateFolderReason(info, folder))) {
        close(fd);
        return -1;
    }
    return fd;
}

// A record's text, when name in the folder is a plain file of this user's and short enough; a
// link, a FIFO or a device node planted there is never read.
std::optional<std::string> ReadRecord(int folder, const std::string& name) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting for a writer
    // when the name is a FIFO. The type, owner and size are then read from the open file itself,
    // not looked up again by name.
    const Descriptor file(
        openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ForeignStateFileReason(info) || static_cast<std::size_t>(info.st_size) > MostRecordBytes)
        return {};
    std::array<char, MostRecordBytes> bytes{};
    const ssize_t got = pread(file.Get(), bytes.data(), bytes.size(), 0);
    if (got < 0) return {};
    return std::string(bytes.data(), static_cast<std::size_t>(got));
}

// The number a record starts with, up to its line end, and where the rest begins.
std::optional<std::pair<std::uint64_t, std::size_t>> LeadingNumber(const std::string& text) {
    const std::size_t end = text.find('\n');
    if (end == std::string::npos || end == 0) return {};
    std::uint64_t value = 0;
    // from_chars takes no leading space or plus sign and reports overflow, and stop must reach the
    // line end, so "12x" is refused rather than read as 12. For "7\nA1\n" the result is 7 and
    // offset 2, where "A1" begins.
    const auto [stop, error] = std::from_chars(text.data(), text.data() + end, value);
    if (error != std::errc{} || stop != text.data() + end) return {};
    return std::pair{value, end + 1};
}

Error NotWritten(const std::string& what, const std::filesystem::path& path, int error,
                 std::string_view ending) {
    return Error("simulated drives: can't " + what + " " + path.string() + ": " +
                     std::strerror(error) + std::string(ending),
                 error);
}

// Puts text at name in the folder: a fresh file made with O_EXCL, renamed over whatever the name
// was (a link there is replaced, never followed).
MaybeError WriteRecord(int folder, const std::filesystem::path& shown, const std::string& name,
                       const std::string& text, std::string_view ending) {
    std::string temporary;
    int fd = -1;
    // The process id keeps programs apart and the attempt number steps past leftovers, as in
    // "boot-count.4711.0", then "boot-count.4711.1". Only EEXIST is worth another name; any other
    // error would meet the next one too.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = name + "." + std::to_string(getpid()) + "." + std::to_string(attempt);
        fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return NotWritten("make a temporary file beside", shown / name, errno, ending);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Saved at once because close may change errno before the message is made.
    const int writeError = errno;
    if (close(fd) != 0 || !written) {
        unlinkat(folder, temporary.c_str(), 0);
        return NotWritten("write", shown / temporary, written ? errno : writeError, ending);
    }
    // Until this rename the old record stands untouched, and after it the new one is there whole,
    // so a reader that takes no lock never sees half a record.
    if (renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        const int renameError = errno;
        unlinkat(folder, temporary.c_str(), 0);
        return NotWritten("rename " + (shown / temporary).string() + " to", shown / name,
                          renameError, ending);
    }
    return {};
}

std::uint64_t BootCountIn(int folder) {
    const auto text = ReadRecord(folder, std::string(BootCountFileName));
    if (!text) return 0;
    const auto number = LeadingNumber(*text);
    // The number's line must be the whole file: "7\n" has size 2 and offset 2 and counts, while
    // "7\n8\n" reads as 0.
    if (!number || number->second != text->size()) return 0;
    return number->first;
}

}  // namespace

std::uint64_t SimBootCount(const std::filesystem::path& folder) {
    const Descriptor opened(OpenSafeFolder(folder));
    if (opened.Get() < 0) return 0;
    return BootCountIn(opened.Get());
}

Expected<std::uint64_t> AdvanceSimBoot(const std::filesystem::path& folder) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made)
        return Error("simulated drives: can't make the state folder " + folder.string() + ": " +
                     made.message());
    const Descriptor opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.Get() < 0)
        return Error("simulated drives: can't open the state folder " + folder.string() + ": " +
                         std::strerror(errno),
                     errno);
    struct stat info {};
    if (fstat(opened.Get(), &info) != 0)
        return Error("simulated drives: can't look at the state folder " + folder.string() + ": " +
                         std::strerror(errno),
                     errno);
    if (const auto unsafe = UnsafeStateFolderReason(info, folder))
        return Error("simulated drives: refusing the state folder: " + *unsafe);
    // Two power cycles at once each count: the read and the write are one step under the lock.
    if (flock(opened.Get(), LOCK_EX) != 0)
        return Error("simulated drives: can't lock the state folder " + folder.string() + ": " +
                         std::strerror(errno),
                     errno);
    // A folder with no counter yet reads as 0, so its first power cycle makes boot 1.
    const std::uint64_t boot = BootCountIn(opened.Get()) + 1;
    MaybeError failure = WriteRecord(opened.Get(), folder, std::string(BootCountFileName),
                                     std::to_string(boot) + "\n", "; the boot count is as it was");
    flock(opened.Get(), LOCK_UN);
    if (failure) return *failure;
    return boot;
}

std::optional<SimPendingActivation> LoadPendingActivation(const std::filesystem::path& folder,
                                                          std::uint8_t adapter,
                                                          std::uint8_t target) {
    const Descriptor opened(OpenSafeFolder(folder));
    if (opened.Get() < 0) return {};
    const auto text = ReadRecord(opened.Get(), PendingName(adapter, target));
    // The final line end is required because the substr below cuts off the last character as that
    // line end: "7\nA1\n" has 5 characters, so 5 - 2 - 1 leaves the 2 of "A1".
    if (!text || text->empty() || text->back() != '\n') return {};
    const auto number = LeadingNumber(*text);
    if (!number) return {};
    return SimPendingActivation{number->first,
                                text->substr(number->second, text->size() - number->second - 1)};
}

MaybeError KeepPendingActivation(int heldFolder, const std::filesystem::path& folder,
                                 std::uint8_t adapter, std::uint8_t target,
                                 const std::optional<SimPendingActivation>& pending) {
    const std::string name = PendingName(adapter, target);
    if (!pending) {
        // A note that is already absent is the state asked for, so ENOENT counts as success.
        if (unlinkat(heldFolder, name.c_str(), 0) != 0 && errno != ENOENT)
            return NotWritten("remove", folder / name, errno, "; firmware not kept");
        return {};
    }
    return WriteRecord(heldFolder, folder, name,
                       std::to_string(pending->Boot) + "\n" + pending->Before + "\n",
                       "; firmware not kept");
}

}  // namespace teskaro
