/*
 * Turns a drive's answered status into a sense code, and a sense code into the two forms a failure
 * is reported in: raw fixed-format bytes and readable text.
 */
#include "SimSense.h"

#include "Transport.h"

namespace teskaro {

// DriveRefusedSense, for one, gives 0x05 at byte 2 and 0x26 at byte 12, with bytes not set here
// left zero.
std::vector<std::uint8_t> FixedFormatSense(SenseCode code) {
    std::vector<std::uint8_t> bytes(18, 0);
    bytes[0] = 0x70;  // current error, fixed format
    bytes[2] = code.Key;
    bytes[7] = 10;  // the additional length: bytes 8 to 17
    bytes[12] = code.Asc;
    bytes[13] = code.Ascq;
    return bytes;
}

SenseCode SenseForDriveStatus(int status) {
    switch (status) {
        case SS_ERR:
            return DriveRefusedSense;
        case SS_ABORTED:
            return DriveAbortedSense;
        case SS_NO_DEVICE:
        case SS_INVALID_HA:
            return DriveGoneSense;
        default:
            return DriveFailedSense;
    }
}

std::string DecodedSimSense(SenseCode code) {
    // Key and Asc are compared together because refused and invalid-CDB senses share key 0x05;
    // Ascq plays no part. A code matching no pair gets the last text, DriveFailedSense included.
    if (code.Key == DriveRefusedSense.Key && code.Asc == DriveRefusedSense.Asc)
        return "Illegal Request, Invalid field in parameter list";
    if (code.Key == InvalidCdbFieldSense.Key && code.Asc == InvalidCdbFieldSense.Asc)
        return "Illegal Request, Invalid field in CDB";
    if (code.Key == DriveAbortedSense.Key && code.Asc == DriveAbortedSense.Asc)
        return "Aborted Command, No additional sense information";
    if (code.Key == DriveGoneSense.Key && code.Asc == DriveGoneSense.Asc)
        return "Not Ready, Logical unit does not respond to selection";
    if (code.Key == DriveNotStoredSense.Key && code.Asc == DriveNotStoredSense.Asc)
        return "Medium Error, Write error";
    return "Hardware Error, Internal target failure";
}

}  // namespace teskaro
