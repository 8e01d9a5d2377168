// SHA-256 (nettle's), for the digest of each command's data in the simulated drives' trace and
// of the images the flash history records.
#pragma once

#include <nettle/sha2.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace teskaro {

class Sha256 {
public:
    Sha256();
    void Update(std::span<const std::uint8_t> data);
    // The digest of everything given to Update; the object starts over afterwards.
    [[nodiscard]] std::array<std::uint8_t, 32> Finish();

private:
    sha256_ctx context_{};
};

// The lowercase hex digest of data.
[[nodiscard]] std::string Sha256Hex(std::span<const std::uint8_t> data);

}  // namespace teskaro
