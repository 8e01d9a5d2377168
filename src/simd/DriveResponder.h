// Answers the kernel's commands for one simulated drive: INQUIRY (its vital product data pages
// among it) and the download command go to the drive through the program's own command path,
// TEST UNIT READY and REQUEST SENSE are answered here, and every other opcode is refused as a
// drive refuses what it does not know.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "SimSense.h"
#include "TcmuRing.h"
#include "Transport.h"

namespace teskaro::simd {

inline constexpr SenseCode InvalidOpcodeSense{0x05, 0x20, 0x00};  // ILLEGAL REQUEST

// Fixed-format sense data (18 bytes) for a current error.
std::vector<std::uint8_t> FixedSense(SenseCode code);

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
    TcmuReply FromDrive(const std::vector<std::uint8_t>& cdb, int status,
                        const CommandDetail* detail = nullptr);
    // Shows the drive a command it is not asked to answer, for its trace.
    void Trace(const TcmuCommand& command);

    Transport& drives_;
    std::uint8_t adapter_;
    std::uint8_t target_;
    Log log_;
};

}  // namespace teskaro::simd
