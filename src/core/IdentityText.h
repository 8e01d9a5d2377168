// What a drive and an image say they are: the model and revision texts of fixed length that the
// drive's answer and the image's identification record both hold, and where that record lies in
// the image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace teskaro {

inline constexpr std::size_t ModelLength = 24;
inline constexpr std::size_t RevisionLength = 4;
inline constexpr std::size_t ImageRecordLength = 30;
// The image's record normally begins 48 bytes before its end; when the byte there is 0xFF it is
// taken 64 KiB earlier, and no third place is tried.
inline constexpr std::int32_t RecordOffsetFromEnd = 48;
inline constexpr std::int32_t FallbackRecordOffsetFromEnd = 65536 + RecordOffsetFromEnd;

// A text of N characters followed by a zero byte that no writer touches: writers copy exactly
// N characters into Chars, so the text always ends at or before Chars[N].
template <std::size_t N>
struct FixedText {
    std::array<char, N + 1> Chars{};

    // Copies exactly N bytes from source; the terminating byte is left alone.
    void Assign(const char* source) {
        for (std::size_t i = 0; i < N; ++i) Chars[i] = source[i];
    }
    // The text as shown: up to the first zero byte.
    [[nodiscard]] std::string_view Shown() const {
        std::size_t length = 0;
        while (length < N && Chars[length] != '\0') ++length;
        return {Chars.data(), length};
    }
    // All N bytes, for byte-for-byte comparison.
    [[nodiscard]] std::string_view Raw() const { return {Chars.data(), N}; }
};

using ModelText = FixedText<ModelLength>;
using RevisionText = FixedText<RevisionLength>;

}  // namespace teskaro
