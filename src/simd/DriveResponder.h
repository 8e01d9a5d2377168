// Answers the kernel's commands for one simulated drive: INQUIRY and the download command go to
// the drive through the program's own command path, TEST UNIT READY and REQUEST SENSE are
// answered here, and every other opcode is refused as a drive refuses what it does not know.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TcmuRing.h"
#include "Transport.h"

namespace teskaro::simd {

struct SenseCode {
    std::uint8_t Key = 0;
    std::uint8_t Asc = 0;
    std::uint8_t Ascq = 0;
};

inline constexpr SenseCode InvalidOpcodeSense{0x05, 0x20, 0x00};  // ILLEGAL REQUEST
inline constexpr SenseCode InvalidCdbFieldSense{0x05, 0x24, 0x00};
// What a failure of the simulated drive goes back as, by the status it answered.
inline constexpr SenseCode DriveRefusedSense{0x05, 0x26, 0x00};  // invalid field in parameter list
inline constexpr SenseCode DriveAbortedSense{0x0B, 0x00, 0x00};  // ABORTED COMMAND
inline constexpr SenseCode DriveGoneSense{0x02, 0x05, 0x00};     // NOT READY, no response
inline constexpr SenseCode DriveFailedSense{0x04, 0x44, 0x00};   // internal target failure

// Fixed-format sense data (18 bytes) for a current error.
std::vector<std::uint8_t> FixedSense(SenseCode code);

// The sense for a status the drive answered other than done.
SenseCode SenseForDriveStatus(int status);

class DriveResponder {
public:
    using Log = std::function<void(const std::string&)>;

    // drives holds the simulated drive at (adapter, target); log receives one line for every
    // command the drive failed, with the sense that went back.
    DriveResponder(Transport& drives, std::uint8_t adapter, std::uint8_t target, Log log);

    TcmuReply Answer(const TcmuCommand& command);

private:
    TcmuReply Inquiry(const TcmuCommand& command);
    TcmuReply Download(const TcmuCommand& command);
    TcmuReply FromDrive(const std::vector<std::uint8_t>& cdb, int status);

    Transport& drives_;
    std::uint8_t adapter_;
    std::uint8_t target_;
    Log log_;
};

}  // namespace teskaro::simd
