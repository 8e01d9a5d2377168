/*
 * Takes a uio node from a path to a mapped area and carries the events both ways. The constructor
 * checks, sizes, opens and maps in that order and stops at the first failure with error_ set,
 * leaving fd_ and area_ at their empty values for whatever was not reached, which is what the
 * destructor goes by. WaitForCommands and NotifyAnswered need the open descriptor, so Error has to
 * be looked at before either is called.
 */
#include "UioDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

namespace teskaro::simd {
namespace {

constexpr std::string_view UioClass = "/sys/class/uio/";
// target_core_user names its uio devices tcm-user/HBA/NAME[/CONFIG].
constexpr std::string_view TcmuNamePrefix = "tcm-user/";

// Gives an empty string when the file can't be read; the callers below then see a mismatch or a
// size of 0.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

UioDevice::UioDevice(const std::string& node) : node_(node) {
    const std::string name = std::filesystem::path(node).filename().string();
    static const std::regex UioName("uio[0-9]+");
    struct stat info {};
    if (!std::regex_match(name, UioName) || stat(node.c_str(), &info) != 0 ||
        !S_ISCHR(info.st_mode)) {
        error_ = node + " is not a uio device node (/dev/uioN)";
        return;
    }
    // The node must be the device sysfs describes under its name, and that one a backstore's:
    // the ring is written to, and another uio device's memory is not ours to write.
    const std::string sysfs = std::string(UioClass) + name;
    // sysfs writes a device number as major:minor, for example 240:3, so comparing text is enough.
    const std::string number =
        std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
    if (FirstLine(sysfs + "/dev") != number ||
        !FirstLine(sysfs + "/name").starts_with(TcmuNamePrefix)) {
        error_ = node + " is not a target_core_user device (" + sysfs +
                 "/name does not begin with " + std::string(TcmuNamePrefix) + ")";
        return;
    }
    std::size_t size = 0;
    try {
        // Base 16 accepts the 0x prefix: "0x1000" gives 4096. Text without a number throws and
        // ends as size 0.
        size = std::stoull(FirstLine(sysfs + "/maps/map0/size"), nullptr, 16);
    } catch (const std::exception&) {
        size = 0;
    }
    if (size == 0) {
        error_ = "can't read the size of " + node + "'s area from " + sysfs + "/maps/map0/size";
        return;
    }
    fd_ = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = "can't open " + node + ": " + std::strerror(errno);
        return;
    }
    // For a uio node the mmap offset selects the map, and 0 is map0, whose size was read above.
    // The mapping is shared so that answers written to it reach the kernel.
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) {
        error_ = "can't map " + node + ": " + std::strerror(errno);
        return;
    }
    area_ = std::span(static_cast<std::uint8_t*>(mapped), size);
}

UioDevice::~UioDevice() {
    if (!area_.empty()) munmap(area_.data(), area_.size());
    if (fd_ >= 0) close(fd_);
}

bool UioDevice::WaitForCommands(const sigset_t& during) {
    pollfd ready{fd_, POLLIN, 0};
    // ppoll swaps the signal mask and starts waiting in one step, so a signal the caller keeps
    // blocked can't slip in just before the wait and be missed. An interrupted wait returns false
    // with error_ untouched.
    if (ppoll(&ready, 1, nullptr, &during) < 0) {
        if (errno != EINTR) error_ = "waiting on " + node_ + " failed: " + std::strerror(errno);
        return false;
    }
    // Reading takes the event count, so the next wait waits for a new event.
    std::uint32_t events = 0;
    // uio hands out its event count as 32 bits and refuses reads of another size.
    if (read(fd_, &events, sizeof events) != static_cast<ssize_t>(sizeof events)) {
        if (errno == EINTR) return false;
        error_ = "reading " + node_ + " failed: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool UioDevice::NotifyAnswered() {
    // uio likewise takes a write of exactly 32 bits.
    const std::uint32_t one = 1;
    if (write(fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        error_ = "telling the kernel through " + node_ + " failed: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace teskaro::simd
