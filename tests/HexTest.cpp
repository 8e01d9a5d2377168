// The one hexadecimal form every line, trace and record uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Hex.h"

namespace teskaro {
namespace {

TEST(Hex, DigitsArePaddedCutToWidthAndLowerCase) {
    struct Case {
        std::uint32_t Value;
        int Digits;
        std::string Expected;
    };
    const Case cases[] = {
        {0x0, 2, "00"},         {0x4A, 2, "4a"},     {0x1FF, 2, "ff"},
        {0x30, 4, "0030"},      {0xABCD, 4, "abcd"}, {0xDEADBEEF, 8, "deadbeef"},
        {0x12345678, 3, "678"}, {0x7, 1, "7"},       {0x7, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Value) + " in " + std::to_string(c.Digits));
        EXPECT_EQ(HexDigits(c.Value, c.Digits), c.Expected);
    }
}

TEST(Hex, ByteIsPrefixedAndKeepsOnlyTheLowByte) {
    EXPECT_EQ(HexByte(0), "0x00");
    EXPECT_EQ(HexByte(4), "0x04");
    EXPECT_EQ(HexByte(0x81), "0x81");
    EXPECT_EQ(HexByte(0x1FF), "0xff");
    // A status of -1 (never given by a transport) still reads as one byte.
    EXPECT_EQ(HexByte(static_cast<std::uint32_t>(-1)), "0xff");
}

TEST(Hex, BytesAreTwoDigitsEachFromEitherForm) {
    const std::vector<std::uint8_t> bytes{0x00, 0xAB, 0x0F, 0xF0};
    EXPECT_EQ(HexBytes(bytes), "00ab0ff0");
    EXPECT_EQ(HexBytes(std::string("\x00\xab\x0f\xf0", 4)), "00ab0ff0");
    EXPECT_EQ(HexBytes(std::string()), "");
}

}  // namespace
}  // namespace teskaro
