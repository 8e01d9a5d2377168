// SHA-256, for the digest of each command's data in the simulated drives' trace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace teskaro {

class Sha256 {
public:
    Sha256();
    void Update(std::span<const std::uint8_t> data);
    // The digest of everything given to Update; the object is spent afterwards.
    [[nodiscard]] std::array<std::uint8_t, 32> Finish();

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingLength_ = 0;
    std::uint64_t totalLength_ = 0;
};

// The lowercase hex digest of data.
[[nodiscard]] std::string Sha256Hex(std::span<const std::uint8_t> data);

// Lowercase hex of any bytes.
[[nodiscard]] std::string HexText(std::span<const std::uint8_t> data);

}  // namespace teskaro
