// Asking the held drive who it is before anything is written to it: the device at the address
// may no longer be the one that was found, shown and confirmed (a drive unplugged and another
// plugged in at the same node, the drive flashed by someone else since, or two identical drives
// swapped between their places).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Error.h"
#include "InquiryIdentity.h"
#include "Transport.h"

namespace teskaro {

// The refusal's words for a held drive whose unit serial number is not the one the scan read.
inline constexpr std::string_view SerialNowText = " gives serial number ";
inline constexpr std::string_view NoSerialNowText = " gives no serial number";
inline constexpr std::string_view CheckedSerialText = ", not the ";
inline constexpr std::string_view CheckedSerialEndText = " that was checked";
inline constexpr std::string_view CheckedNoSerialText =
    ", but the drive that was checked gave none";

// What the scan that found the drive read of its unit serial number.
struct ScannedSerial {
    bool Asked = false;                 // the scan asked the drive for it (the window's does not)
    std::optional<std::string> Serial;  // what it gave, its padding cut off; nothing: none
};

struct DriveConfirmation {
    enum class Kind {
        Same,         // the drive answers with every byte of the recorded identity, and the
                      // serial the scan read when it read one
        Different,    // it answers as another device: Found says which
        OtherSerial,  // the same identity, but another serial number (or one where the scan
                      // read none, or none where it read one): Serial says what it gave
        NotAsked,     // INQUIRY did not complete: Detail says why
    };
    Kind Result = Kind::NotAsked;
    InquiryIdentity Recorded;
    InquiryIdentity Found;  // Different: what the drive answered
    // Same and OtherSerial: whether the held drive was asked for its serial, and what it gave.
    bool SerialAsked = false;
    std::optional<std::string> Serial;
    int Status = 0;        // the INQUIRY's status
    CommandDetail Detail;  // what the transport said about it
    // Different, OtherSerial and NotAsked: why the drive can't be written, naming its node and,
    // when it answered, both identities or both serials; its code is the error number of the
    // system call the INQUIRY failed on, when it failed on one, 0 otherwise. Nothing for Same.
    MaybeError Refusal;

    // Only a drive that answered as recorded, with nothing against it, may be written.
    [[nodiscard]] bool Same() const { return Result == Kind::Same && !Refusal; }
};

// Sends one INQUIRY to (adapter, target) and compares the peripheral byte and the vendor,
// product and revision fields, byte for byte, with recorded; a drive that answers as recorded is
// then asked for its unit serial number (the vital product data pages, as the scan asks them),
// which must be the one scanned gives when the scan asked for it. Called once the drive is held,
// so that the answers come through the descriptor the download goes through.
[[nodiscard]] DriveConfirmation ConfirmDrive(Transport& transport, std::uint8_t adapter,
                                             std::uint8_t target, const InquiryIdentity& recorded,
                                             const ScannedSerial& scanned = {});

}  // namespace teskaro
