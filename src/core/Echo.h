// Text that comes from outside the program (arguments, environment values, set files, file
// names, INQUIRY data, image records) made safe to show: one form for a terminal line, one for a
// JSON string. Either form is cut to a sane length, saying so, so that no stray input can fill a
// screen or a log with one line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace teskaro {

// How many bytes of an outside text a line shows; longer texts keep their first and last bytes.
inline constexpr std::size_t EchoLimit = 256;
// File names get more room: every name the system can open (PATH_MAX) is shown whole.
inline constexpr std::size_t PathEchoLimit = 4096;

// text whole when it has at most limit bytes; otherwise its first and last limit/2 bytes around a
// note of what was left out: "[... N bytes cut ...]".
std::string CutText(std::string_view text, std::size_t limit = EchoLimit);

// text for a terminal line: printable ASCII as it is, except '"' and '\', and every other byte
// as \xXX, so that no byte can act as a terminal control sequence and a quoted text stays
// unambiguous. Beyond limit bytes the middle is left out: "[... N bytes cut ...]".
std::string PrintableText(std::string_view text, std::size_t limit = EchoLimit);

// The bytes a PrintableText line stands for: each \xXX back to its byte, so that a line already
// shown can be kept as text and shown again without its escapes being escaped. A cut stays cut.
std::string BytesOfPrintable(std::string_view shown);

// text as a quoted JSON string: '"' and '\' escaped, control characters, DEL and bytes above
// 0x7F as \u00XX (the character of the same number, as Latin-1 reads it), so any byte string
// gives valid JSON. Beyond limit bytes the middle is left out as in PrintableText.
std::string JsonString(std::string_view text, std::size_t limit = EchoLimit);

// True when every byte of text is printable ASCII (0x20 to 0x7E).
bool IsPrintableAscii(std::string_view text);

// "1 byte", "2 bytes": count and the word in the number it needs.
std::string CountOf(long long count, std::string_view one, std::string_view many);

}  // namespace teskaro
