// Asking the held drive who it is before anything is written to it: the device at the address
// may no longer be the one that was found, shown and confirmed (a drive unplugged and another
// plugged in at the same node, or the drive flashed by someone else since).
#pragma once

#include <cstdint>

#include "Error.h"
#include "InquiryIdentity.h"
#include "Transport.h"

namespace teskaro {

struct DriveConfirmation {
    enum class Kind {
        Same,       // the drive answers with every byte of the recorded identity
        Different,  // it answers as another device: Found says which
        NotAsked,   // INQUIRY did not complete: Detail says why
    };
    Kind Result = Kind::NotAsked;
    InquiryIdentity Recorded;
    InquiryIdentity Found;  // Different: what the drive answered
    int Status = 0;         // the INQUIRY's status
    CommandDetail Detail;   // what the transport said about it
    // Different and NotAsked: why the drive can't be written, naming its node and, when it
    // answered, both identities; its code is the error number of the system call the INQUIRY
    // failed on, when it failed on one, 0 otherwise. Nothing for Same.
    MaybeError Refusal;

    // Only a drive that answered as recorded, with nothing against it, may be written.
    [[nodiscard]] bool Same() const { return Result == Kind::Same && !Refusal; }
};

// Sends one INQUIRY to (adapter, target) and compares the peripheral byte and the vendor,
// product and revision fields, byte for byte, with recorded. Called once the drive is held, so
// that the answer comes through the descriptor the download goes through.
[[nodiscard]] DriveConfirmation ConfirmDrive(Transport& transport, std::uint8_t adapter,
                                             std::uint8_t target, const InquiryIdentity& recorded);

}  // namespace teskaro
