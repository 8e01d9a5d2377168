// A transport that passes every request on unchanged and counts the download commands among
// them, so the command line can show block k of N without a change to the download's logic.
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

    // downloadOpcode is byte 0 of the download command block; every other command passes
    // uncounted.
    CountingTransport(Transport& inner, std::uint8_t downloadOpcode, Observer observer);

    std::uint32_t GetSupportInfo() override;
    // Hands the request on, then waits for its status (as its sender would) to count it.
    void Submit(ScsiRequest& request) override;

    // The download commands completed so far, and the status of the last of them.
    [[nodiscard]] int DownloadCommands() const { return count_.load(); }
    [[nodiscard]] std::uint8_t LastDownloadStatus() const { return lastStatus_.load(); }

private:
    Transport& inner_;
    std::uint8_t downloadOpcode_;
    Observer observer_;
    std::atomic<int> count_{0};
    std::atomic<std::uint8_t> lastStatus_{SS_PENDING};
};

}  // namespace teskaro::cli
