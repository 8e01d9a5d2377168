/*
 * Cuts the identity fields out of raw INQUIRY data at fixed offsets and formats them for display.
 * Short data is accepted.
 */
#include "InquiryIdentity.h"

#include <algorithm>

#include "Echo.h"
#include "Hex.h"

namespace teskaro {
namespace {

// The fields lie end to end: vendor at 8, product at 16, revision at 32, ending before byte 36.
constexpr std::size_t VendorAt = 8;
constexpr std::size_t ProductAt = VendorAt + InquiryVendorLength;
constexpr std::size_t RevisionAt = ProductAt + InquiryProductLength;

template <std::size_t N>
void TakeField(std::span<const std::uint8_t> data, std::size_t at, std::array<char, N>& field) {
    // With 20 bytes of data, the product gets bytes 16 to 19 and then twelve zeros.
    for (std::size_t i = 0; i < N; ++i)
        field[i] = at + i < data.size() ? static_cast<char>(data[at + i]) : '\0';
}

// A field for a line: its bytes, trailing spaces left off, inside quotes.
std::string Quoted(std::string_view field) {
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    // Trimming stops at the first byte that isn't a space, so spaces before a trailing zero stay.
    return "\"" + PrintableText(field) + "\"";
}

}  // namespace

InquiryIdentity IdentityFromInquiry(std::span<const std::uint8_t> data) {
    InquiryIdentity identity;
    identity.Peripheral = data.empty() ? 0 : data[0];
    TakeField(data, VendorAt, identity.Vendor);
    TakeField(data, ProductAt, identity.Product);
    TakeField(data, RevisionAt, identity.Revision);
    return identity;
}

std::string DescribeIdentity(const InquiryIdentity& identity) {
    return Quoted(identity.VendorBytes()) + " " + Quoted(identity.ProductBytes()) + " " +
           Quoted(identity.RevisionBytes()) + " (type " + HexByte(identity.Peripheral) + ")";
}

}  // namespace teskaro
