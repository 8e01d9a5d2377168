/*
 * Writes numbers and bytes as hexadecimal, taking each digit from one shared table by its four-bit
 * value.
 */
#include "Hex.h"

#include <algorithm>

namespace teskaro {
namespace {

constexpr std::string_view Digits = "0123456789abcdef";

void AppendByte(std::string& text, std::uint8_t byte) {
    text.push_back(Digits[byte >> 4]);
    text.push_back(Digits[byte & 0x0F]);
}

}  // namespace

std::string HexDigits(std::uint32_t value, int digits) {
    // A negative count gives an empty text, and one above 8 gives eight digits.
    const int count = std::clamp(digits, 0, 8);
    std::string text(static_cast<std::size_t>(count), '0');
    // Fills from the right: 0x4A with two digits places 'a', shifts the value to 4, then places
    // '4'.
    for (int at = count - 1; at >= 0; --at, value >>= 4)
        text[static_cast<std::size_t>(at)] = Digits[value & 0x0F];
    return text;
}

std::string HexByte(std::uint32_t value) {
    return "0x" + HexDigits(value & 0xFFu, 2);
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) AppendByte(text, byte);
    return text;
}

std::string HexBytes(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) AppendByte(text, static_cast<std::uint8_t>(c));
    return text;
}

}  // namespace teskaro
