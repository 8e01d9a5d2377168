#include "Sha256.h"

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

std::string HexText(std::span<const std::uint8_t> data) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(data.size() * 2);
    for (const std::uint8_t byte : data) {
        text.push_back(Digits[byte >> 4]);
        text.push_back(Digits[byte & 0x0F]);
    }
    return text;
}

std::string Sha256Hex(std::span<const std::uint8_t> data) {
    Sha256 hash;
    hash.Update(data);
    return HexText(hash.Finish());
}

}  // namespace teskaro
