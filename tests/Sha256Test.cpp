// The digest of the simulated drives' trace, against the standard test vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sha256.h"

namespace teskaro {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, StandardVectors) {
    struct Vector {
        const char* Name;
        std::string Message;
        const char* Digest;
    };
    const std::vector<Vector> vectors{
        {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448Bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896Bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"OneMillionA", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& vector : vectors)
        EXPECT_EQ(Sha256Hex(Bytes(vector.Message)), vector.Digest) << vector.Name;
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    const std::string message(1000, 'q');
    // Pieces that cross block edges at every offset a 64-byte block has.
    for (const std::size_t piece : {1u, 7u, 55u, 56u, 63u, 64u, 65u, 129u}) {
        Sha256 hash;
        for (std::size_t at = 0; at < message.size(); at += piece)
            hash.Update(Bytes(message.substr(at, piece)));
        EXPECT_EQ(HexText(hash.Finish()), Sha256Hex(Bytes(message))) << "piece " << piece;
    }
}

TEST(Sha256, HexTextIsLowercase) {
    const std::vector<std::uint8_t> bytes{0x00, 0xAB, 0x0F, 0xF0};
    EXPECT_EQ(HexText(bytes), "00ab0ff0");
}

}  // namespace
}  // namespace teskaro
