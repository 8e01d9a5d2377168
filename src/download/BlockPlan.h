// How an image is cut into download commands, as a pure function of its size and record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Error.h"

namespace teskaro {

struct PlannedBlock {
    std::int32_t Offset = 0;
    std::int32_t Length = 0;
    std::uint8_t Byte5 = 0;  // byte 5 of the download command for this block
};

struct BlockPlan {
    std::vector<PlannedBlock> FullBlocks;  // sent one by one on the user-interface thread
    PlannedBlock FinalBlock;               // sent by the final command
};

// The final command tells the drive the last block's size in whole KiB, and 0 there is the mark
// of a download's first block: a drive would take a shorter last block for the start of a new
// download and program nothing. A last block that is not a whole number of KiB can't be told
// truly either: the drive keeps the KiB it is told and drops the rest, the image's tail with its
// identification record, so such an image is refused too.
inline constexpr std::int32_t MinFinalBlockBytes = 1024;

// The plan for an image of size bytes with blockKiB and commandCount from its record. Nothing
// when the record does not describe a download that can be sent whole and told truly: no
// command, a block size of 0 or larger than one 65536-byte transfer with more than one command,
// or a last block shorter than 1024 bytes, longer than 65536, or not a whole number of KiB: the
// error then says why, in words a user can act on. Every path that decides whether an image may
// be written asks this one function.
Expected<BlockPlan> PlanDownload(std::int32_t size, std::int32_t blockKiB,
                                 std::int32_t commandCount);

}  // namespace teskaro
