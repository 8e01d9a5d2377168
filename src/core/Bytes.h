// Identity texts are bytes, not characters: a plain char is signed here, so a byte at or above
// 0x80 held in a std::string would never equal the same byte read into a uint8_t buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace teskaro {

// Whether text holds exactly the bytes of bytes, compared as unsigned bytes.
[[nodiscard]] inline bool SameBytes(std::string_view text, std::span<const std::uint8_t> bytes) {
    return text.size() == bytes.size() &&
           std::equal(text.begin(), text.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace teskaro
