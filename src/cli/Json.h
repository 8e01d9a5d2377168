// JSON text for the command line's --json documents. Drive and image texts are 8-bit bytes, not
// UTF-8: each byte above 0x7F is written as the character of the same number (as Latin-1 reads
// it), so any byte string gives valid JSON and can be read back byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace teskaro::cli {

// text as a quoted JSON string: '"' and '\' escaped, control characters, DEL and bytes above
// 0x7F as \u00XX.
std::string JsonString(std::string_view text);

// Bytes as lower-case hexadecimal, two digits a byte.
std::string HexBytes(std::string_view bytes);

// text for a terminal line: printable ASCII as it is, every other byte as \xXX, so that a
// drive's or an image's bytes can never act as terminal control sequences.
std::string PrintableText(std::string_view text);

// True when every byte of text is printable ASCII (0x20 to 0x7E).
bool IsPrintableAscii(std::string_view text);

}  // namespace teskaro::cli
