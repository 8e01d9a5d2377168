// The uio node of a target_core_user backstore: checked to be one, its shared area mapped, and
// the kernel's "commands queued" events waited for and "commands answered" events given back.
#pragma once

#include <signal.h>

#include <cstdint>
#include <span>
#include <string>

namespace teskaro::simd {

class UioDevice {
public:
    // Opens node (/dev/uioN) after checking through sysfs that it is the character device of a
    // target_core_user backstore, and maps its whole area. Error says why when it can't.
    explicit UioDevice(const std::string& node);
    ~UioDevice();
    UioDevice(const UioDevice&) = delete;
    UioDevice& operator=(const UioDevice&) = delete;

    [[nodiscard]] const std::string& Error() const { return error_; }
    [[nodiscard]] std::span<std::uint8_t> Area() const { return area_; }

    // Waits until the kernel signals the ring, with the signal mask set to during meanwhile.
    // False when a signal ended the wait or the node failed (then Error is set).
    bool WaitForCommands(const sigset_t& during);
    // Tells the kernel that answered entries are waiting in the ring.
    bool NotifyAnswered();

private:
    std::string node_;
    int fd_ = -1;
    std::span<std::uint8_t> area_;
    std::string error_;
};

}  // namespace teskaro::simd
