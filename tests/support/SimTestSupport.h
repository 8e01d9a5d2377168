// Helpers for the tests of the simulated drives: an environment setting that
// is put back, and a download sent the way the program sends one.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ExecuteScsiCommand.h"
#include "TempDir.h"
#include "Transport.h"

namespace teskaro::testing {

// Sets (or, with nothing, unsets) an environment variable for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        if (const char* old = getenv(name_.c_str())) old_ = old;
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ~ScopedEnvironment() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline constexpr std::uint32_t DownloadTransferLength = 65536;

// One download command as the program sends it, with data zeroed past the block.
inline int SendDownloadCommand(Transport& transport, std::uint8_t adapter, std::uint8_t target,
                               std::uint8_t byte5, const std::uint8_t* block,
                               std::size_t blockLength) {
    std::vector<std::uint8_t> buffer(DownloadTransferLength, 0);
    std::copy_n(block, std::min<std::size_t>(blockLength, buffer.size()), buffer.begin());
    const std::uint8_t command[12] = {0xFF, 0x00, 0x01, 0x00, 0x00, byte5, 0, 0, 0, 0, 0, 0};
    return ExecuteScsiCommand(transport, adapter, target, command, 12, buffer.data(),
                              DownloadTransferLength);
}

// Sends image cut into blockKiB blocks and commandCount commands, as the block download and the
// final command do; stops at the first status that is not 1. Returns every status received.
inline std::vector<int> SendImage(Transport& transport, std::uint8_t adapter, std::uint8_t target,
                                  const std::vector<std::uint8_t>& image, int blockKiB,
                                  int commandCount) {
    std::vector<int> statuses;
    const std::size_t blockBytes = static_cast<std::size_t>(blockKiB) * 1024;
    for (int k = 0; k < commandCount - 1; ++k) {
        const std::uint8_t byte5 = k == 0 ? 0x00 : 0xFF;
        statuses.push_back(SendDownloadCommand(transport, adapter, target, byte5,
                                               image.data() + k * blockBytes, blockBytes));
        if (statuses.back() != SS_COMP) return statuses;
    }
    const std::size_t sent = static_cast<std::size_t>(commandCount - 1) * blockBytes;
    const auto finalKiB = static_cast<std::uint8_t>(static_cast<int>(image.size() / 1024) -
                                                    (commandCount - 1) * blockKiB);
    statuses.push_back(SendDownloadCommand(transport, adapter, target, finalKiB,
                                           image.data() + sent, image.size() - sent));
    return statuses;
}

// The 36 INQUIRY bytes of (adapter, target) and the status that came with them.
struct InquiryResult {
    int Status = 0;
    std::vector<std::uint8_t> Data;
    [[nodiscard]] std::string Revision() const {
        return std::string(Data.begin() + 32, Data.begin() + 36);
    }
};

inline InquiryResult Inquire(Transport& transport, std::uint8_t adapter, std::uint8_t target) {
    const std::uint8_t command[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
    InquiryResult result;
    result.Data.assign(36, 0);
    result.Status =
        ExecuteScsiCommand(transport, adapter, target, command, 6, result.Data.data(), 36);
    return result;
}

}  // namespace teskaro::testing
