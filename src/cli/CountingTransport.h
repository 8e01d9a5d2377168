// A transport that passes every request on unchanged and counts the download commands among
// them, so the command line can show block k of N without a change to the download's logic; it
// is also where the command line stops a download between two of its commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "Transport.h"

namespace teskaro::cli {

class CountingTransport : public Transport {
public:
    // Told, on the sending thread, of each download command once it has completed: its number
    // (1 for the first) and its status.
    using Observer = std::function<void(int number, std::uint8_t status)>;
    // Asked, on the sending thread, before download command number is passed on: false stops it
    // there, answered with status 4 and never sent.
    using Gate = std::function<bool(int number)>;

    // downloadOpcode is byte 0 of the download command block; every other command passes
    // uncounted.
    CountingTransport(Transport& inner, std::uint8_t downloadOpcode, Observer observer,
                      Gate gate = {});

    std::uint32_t GetSupportInfo() override;
    // Hands the request on, then waits for its status (as its sender would) to count it.
    void Submit(ScsiRequest& request) override;
    bool BeginExclusive(std::uint8_t adapter, std::uint8_t target) override;
    void EndExclusive() override;

    // The download commands completed so far, and the status of the last of them.
    [[nodiscard]] int DownloadCommands() const { return count_.load(); }
    [[nodiscard]] std::uint8_t LastDownloadStatus() const { return lastStatus_.load(); }
    // The gate stopped a download command.
    [[nodiscard]] bool Stopped() const { return stopped_.load(); }
    // The drive could not be held for the download: another program has it.
    [[nodiscard]] bool HoldRefused() const { return holdRefused_.load(); }

private:
    Transport& inner_;
    std::uint8_t downloadOpcode_;
    Observer observer_;
    Gate gate_;
    std::atomic<int> count_{0};
    std::atomic<std::uint8_t> lastStatus_{SS_PENDING};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> holdRefused_{false};
};

}  // namespace teskaro::cli
