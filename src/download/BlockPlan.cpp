#include "BlockPlan.h"

#include <string>
#include <utility>

#include "DownloadCommand.h"
#include "ImageRecord.h"

namespace teskaro {

// A last block fills at most one transfer, so the size the final command gives fits byte 5 and
// is never mistaken for a full block's mark.
static_assert(WholeTransferFinalKiB * 1024u == DownloadTransferLength);
static_assert(IsFinalBlockMark(WholeTransferFinalKiB));

Expected<BlockPlan> PlanDownload(std::int32_t size, std::int32_t blockKiB,
                                 std::int32_t commandCount) {
    constexpr std::int32_t transfer = static_cast<std::int32_t>(DownloadTransferLength);
    auto refuse = [](std::string reason) -> Expected<BlockPlan> {
        return Error(std::move(reason));
    };
    if (size <= 0) return refuse("the image is empty");
    if (commandCount <= 0) return refuse("the record names no download command");
    if (blockKiB == 0 && commandCount > 1)
        return refuse("the record gives a block size of 0 KiB with more than one command");
    // With one command there is no full block, so its size is never used.
    if (commandCount > 1 && blockKiB * 1024 > transfer)
        return refuse("the record's block of " + std::to_string(blockKiB) +
                      " KiB is larger than one 64 KiB transfer");

    const ImageSizes sizes = DeriveImageSizes(size, blockKiB, commandCount);
    if (sizes.FinalBytes <= 0 || sizes.FinalBytes > transfer)
        return refuse("the last block would hold " + std::to_string(sizes.FinalBytes) +
                      " bytes (1024 to 65536 can be sent): the image's size and its record "
                      "disagree");
    if (sizes.FinalBytes < MinFinalBlockBytes)
        return refuse("the last block would hold " + std::to_string(sizes.FinalBytes) +
                      " bytes, less than 1 KiB: the final command would tell the drive 0 KiB, "
                      "the mark of a new download's first block, and the drive would program "
                      "nothing");
    if (sizes.FinalBytes % 1024 != 0)
        return refuse("the last block would hold " + std::to_string(sizes.FinalBytes) +
                      " bytes, not a whole number of KiB: the final command would tell the drive " +
                      std::to_string(sizes.FinalBytes / 1024) +
                      " KiB, and the drive would keep that many and drop the rest of the image");

    BlockPlan plan;
    plan.FullBlocks.reserve(static_cast<std::size_t>(sizes.FullBlockCount));
    for (std::int32_t k = 0; k < sizes.FullBlockCount; ++k) {
        plan.FullBlocks.push_back(PlannedBlock{k * sizes.BlockBytes, sizes.BlockBytes,
                                               k == 0 ? FirstBlockMark : FurtherBlockMark});
    }
    plan.FinalBlock = PlannedBlock{sizes.FullBlockCount * sizes.BlockBytes, sizes.FinalBytes,
                                   static_cast<std::uint8_t>(sizes.FinalKiB)};
    return plan;
}

}  // namespace teskaro
