/*
 * Makes outside text showable in two steps: CutText shortens the raw bytes, then PrintableBytes or
 * JsonBytes escapes what is left. Cutting first means that no escape is ever split, but also that
 * the limit counts input bytes, so the shown text can be longer than it. BytesOfPrintable undoes
 * the terminal form only.
 */
#include "Echo.h"

#include "Hex.h"

namespace teskaro {
namespace {

bool IsPrintable(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

std::string PrintableBytes(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so each \x in the result was put there here and
        // BytesOfPrintable can reverse it.
        if (IsPrintable(byte) && c != '"' && c != '\\')
            shown += c;
        else
            shown += "\\x" + HexDigits(byte, 2);
    }
    return shown;
}

std::string JsonBytes(std::string_view text) {
    std::string json;
    json.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (IsPrintable(byte)) {
            json += c;
        } else {
            // Works byte by byte: a two-byte UTF-8 character becomes two escapes.
            json += "\\u" + HexDigits(byte, 4);
        }
    }
    return json;
}

}  // namespace

std::string CutText(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // An odd limit rounds down: 12 bytes with limit 5 keep 2 + 2 and cut 8. As 2 * kept never
    // exceeds limit, the subtraction can't wrap.
    const std::size_t kept = limit / 2;
    const std::size_t cut = text.size() - 2 * kept;
    // The note is printable ASCII without '"' or '\': either form shows it as it is.
    return std::string(text.substr(0, kept)) + "[... " +
           CountOf(static_cast<long long>(cut), "byte", "bytes") + " cut ...]" +
           std::string(text.substr(text.size() - kept));
}

std::string PrintableText(std::string_view text, std::size_t limit) {
    return PrintableBytes(CutText(text, limit));
}

std::string BytesOfPrintable(std::string_view shown) {
    std::string bytes;
    bytes.reserve(shown.size());
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // An incomplete or non-hex escape is copied as it stands. "\x41" gives 4 * 16 + 1 = 65,
        // 'A'.
        if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x' &&
            hexValue(shown[i + 2]) >= 0 && hexValue(shown[i + 3]) >= 0) {
            bytes += static_cast<char>(hexValue(shown[i + 2]) * 16 + hexValue(shown[i + 3]));
            i += 3;
        } else {
            bytes += shown[i];
        }
    }
    return bytes;
}

std::string JsonString(std::string_view text, std::size_t limit) {
    return "\"" + JsonBytes(CutText(text, limit)) + "\"";
}

// Empty text counts as printable.
bool IsPrintableAscii(std::string_view text) {
    for (const char c : text)
        if (!IsPrintable(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string CountOf(long long count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 || count == -1 ? one : many);
}

}  // namespace teskaro
