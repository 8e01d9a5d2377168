// A transport that tells of every command it carries: what was sent, what the drive answered and
// how long it took, one line a command. It wraps whichever transport is in use, real drives or
// simulated ones, and changes nothing of what a drive receives or of what the sender is told:
// every other call goes to the inner transport as it is.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "Transport.h"

namespace teskaro {

class CommandLog : public Transport {
public:
    // Each line goes to say, on the thread that sent the command, once the command is over.
    using Sink = std::function<void(const std::string& line)>;
    CommandLog(Transport& inner, Sink say);

    [[nodiscard]] std::uint32_t GetSupportInfo() override;
    // The command goes to the inner transport; the line is said once it has its final status.
    void Submit(ScsiRequest& request) override;
    [[nodiscard]] std::string NotReadyReason() const override;
    [[nodiscard]] std::string NoDriveReason() const override;
    [[nodiscard]] std::string NodeName(std::uint8_t adapter, std::uint8_t target) const override;
    [[nodiscard]] ExclusiveHold BeginExclusive(std::uint8_t adapter, std::uint8_t target) override;
    void EndExclusive(std::uint8_t adapter, std::uint8_t target) override;

private:
    Transport& inner_;
    Sink say_;
};

// The line for a request that has its final status and took duration: the drive, the command
// block in hex, the data's size and direction, the status, and what the transport said of it
// (the device node, the sense, the kernel's host and driver status, the system call's error).
// "adapter 0 target 1: CDB 12 00 00 00 24 00, 36 bytes in: status 0x01 (done) after 0.2 ms"
std::string CommandLogLine(const ScsiRequest& request, std::chrono::microseconds duration);

}  // namespace teskaro
