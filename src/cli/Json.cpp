#include "Json.h"

#include <cstdio>

namespace teskaro::cli {
namespace {

std::string Escaped(const char* format, unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(byte));
    return text;
}

bool IsPrintable(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (IsPrintable(byte)) {
            json += c;
        } else {
            json += Escaped("\\u%04x", byte);
        }
    }
    json += '"';
    return json;
}

std::string HexBytes(std::string_view bytes) {
    std::string hex;
    for (const char c : bytes) hex += Escaped("%02x", static_cast<unsigned char>(c));
    return hex;
}

std::string PrintableText(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        shown += IsPrintable(byte) ? std::string(1, c) : Escaped("\\x%02x", byte);
    }
    return shown;
}

bool IsPrintableAscii(std::string_view text) {
    for (const char c : text)
        if (!IsPrintable(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace teskaro::cli
