// Hexadecimal for lines, traces and records: lower-case digits everywhere, so that a status, an
// opcode or a digest reads the same on the terminal, in the trace and in the history.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace teskaro {

// The low `digits` hex digits of value, zero-padded: HexDigits(0x4A, 2) == "4a",
// HexDigits(0x30, 4) == "0030". digits is at most 8.
[[nodiscard]] std::string HexDigits(std::uint32_t value, int digits);

// A status, opcode or flag byte as a line shows it: "0x" and the low byte's two digits
// (HexByte(4) == "0x04", HexByte(0x1FF) == "0xff").
[[nodiscard]] std::string HexByte(std::uint32_t value);

// Bytes as lower-case hexadecimal, two digits a byte, nothing between them.
[[nodiscard]] std::string HexBytes(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string HexBytes(std::string_view bytes);

}  // namespace teskaro
