// The digest of the simulated drives' trace: nettle does the hashing; these check what is ours
// around it (the bytes it is given, the hex we write).
#include <gtest/gtest.h>

#include <string>

#include "Hex.h"
#include "Sha256.h"

namespace teskaro {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, GivesTheStandardDigests) {
    // An empty span without a pointer is what the trace hands over for a command without data.
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex(Bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, PiecesGiveTheDigestOfTheWholeAndFinishStartsOver) {
    const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha256 hash;
    hash.Update(Bytes(message.substr(0, 5)));
    hash.Update({});
    hash.Update(Bytes(message.substr(5)));
    EXPECT_EQ(HexBytes(hash.Finish()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Finish leaves the object ready for a new message, as its comment says.
    hash.Update(Bytes("abc"));
    EXPECT_EQ(HexBytes(hash.Finish()), Sha256Hex(Bytes("abc")));
}

}  // namespace
}  // namespace teskaro
