#include "Sha256.h"

#include "Hex.h"

namespace teskaro {

static_assert(SHA256_DIGEST_SIZE == 32);

Sha256::Sha256() {
    sha256_init(&context_);
}

void Sha256::Update(std::span<const std::uint8_t> data) {
    // An empty span may carry no pointer at all; nettle is given none to read then.
    if (!data.empty()) sha256_update(&context_, data.size(), data.data());
}

std::array<std::uint8_t, 32> Sha256::Finish() {
    std::array<std::uint8_t, 32> digest{};
    sha256_digest(&context_, digest.size(), digest.data());
    return digest;
}

std::string Sha256Hex(std::span<const std::uint8_t> data) {
    Sha256 hash;
    hash.Update(data);
    return HexBytes(hash.Finish());
}

}  // namespace teskaro
