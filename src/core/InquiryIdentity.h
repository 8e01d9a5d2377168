// Who a drive says it is: the peripheral byte and the vendor, product and revision fields of its
// INQUIRY data, kept as the bytes it gave. A zero byte inside a field is one of its bytes, never
// its end: drives pad these fields with zeros as well as spaces.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace teskaro {

inline constexpr std::size_t InquiryVendorLength = 8;
inline constexpr std::size_t InquiryProductLength = 16;
inline constexpr std::size_t InquiryRevisionLength = 4;
// The INQUIRY bytes the identity is taken from: 0, and 8 to 35.
inline constexpr std::size_t InquiryIdentityLength = 36;
// A CD-ROM-class drive: device type 5 and, in byte 0 of its INQUIRY data, qualifier 0 as well,
// so that byte is compared whole.
inline constexpr int CdRomDeviceType = 5;
inline constexpr std::uint8_t CdRomPeripheral = CdRomDeviceType;

struct InquiryIdentity {
    std::uint8_t Peripheral = 0;  // qualifier and device type, as byte 0 gives them
    std::array<char, InquiryVendorLength> Vendor{};
    std::array<char, InquiryProductLength> Product{};
    std::array<char, InquiryRevisionLength> Revision{};

    [[nodiscard]] std::string_view VendorBytes() const { return {Vendor.data(), Vendor.size()}; }
    [[nodiscard]] std::string_view ProductBytes() const { return {Product.data(), Product.size()}; }
    [[nodiscard]] std::string_view RevisionBytes() const {
        return {Revision.data(), Revision.size()};
    }

    friend bool operator==(const InquiryIdentity&, const InquiryIdentity&) = default;
};

// The identity in the first 36 bytes of INQUIRY data; bytes the data lacks count as zeros.
[[nodiscard]] InquiryIdentity IdentityFromInquiry(std::span<const std::uint8_t> data);

// The identity for a line: vendor, product and revision each quoted whole, every byte that is
// not printable ASCII (a zero byte included) as \xXX, and the peripheral byte:
// "ACME" "TESTDRIVE-52X" "1.00" (type 0x05). Trailing spaces are left off; zeros are shown.
[[nodiscard]] std::string DescribeIdentity(const InquiryIdentity& identity);

}  // namespace teskaro
