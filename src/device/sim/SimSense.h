// The sense a simulated drive gives with a failure, by the status it answered: the same codes
// whether the drive is reached through the program's own transport or served to the kernel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace teskaro {

struct SenseCode {
    std::uint8_t Key = 0;
    std::uint8_t Asc = 0;
    std::uint8_t Ascq = 0;
};

inline constexpr SenseCode DriveRefusedSense{0x05, 0x26, 0x00};  // invalid field in parameter list
inline constexpr SenseCode InvalidCdbFieldSense{0x05, 0x24, 0x00};  // invalid field in CDB
inline constexpr SenseCode DriveAbortedSense{0x0B, 0x00, 0x00};     // ABORTED COMMAND
inline constexpr SenseCode DriveGoneSense{0x02, 0x05, 0x00};        // NOT READY, no response
inline constexpr SenseCode DriveFailedSense{0x04, 0x44, 0x00};      // internal target failure
// The final command's image could not be stored: a drive whose flash write failed.
inline constexpr SenseCode DriveNotStoredSense{0x03, 0x0C, 0x00};  // MEDIUM ERROR, write error

// The sense for a status the drive answered other than done.
SenseCode SenseForDriveStatus(int status);

// The sense as a drive sends it: 18 bytes in fixed format, current error.
std::vector<std::uint8_t> FixedFormatSense(SenseCode code);

// The sense decoded as libsgutils2 words it ("Illegal Request, Invalid field in parameter
// list"), for the codes above.
std::string DecodedSimSense(SenseCode code);

}  // namespace teskaro
