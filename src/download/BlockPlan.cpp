#include "BlockPlan.h"

#include "FlashState.h"
#include "ImageRecord.h"

namespace teskaro {

std::optional<BlockPlan> PlanDownload(std::int32_t size, std::int32_t blockKiB,
                                      std::int32_t commandCount) {
    constexpr std::int32_t transfer = static_cast<std::int32_t>(DownloadTransferLength);
    if (size <= 0 || commandCount <= 0) return std::nullopt;
    if (blockKiB == 0 && commandCount > 1) return std::nullopt;
    if (blockKiB * 1024 > transfer) return std::nullopt;

    const ImageSizes sizes = DeriveImageSizes(size, blockKiB, commandCount);
    if (sizes.FinalBytes <= 0 || sizes.FinalBytes > transfer) return std::nullopt;

    BlockPlan plan;
    plan.FullBlocks.reserve(static_cast<std::size_t>(sizes.FullBlockCount));
    for (std::int32_t k = 0; k < sizes.FullBlockCount; ++k) {
        plan.FullBlocks.push_back(PlannedBlock{k * sizes.BlockBytes, sizes.BlockBytes,
                                               static_cast<std::uint8_t>(k == 0 ? 0x00 : 0xFF)});
    }
    plan.FinalBlock = PlannedBlock{sizes.FullBlockCount * sizes.BlockBytes, sizes.FinalBytes,
                                   static_cast<std::uint8_t>(sizes.FinalKiB)};
    return plan;
}

}  // namespace teskaro
