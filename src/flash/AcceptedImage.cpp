#include "AcceptedImage.h"

#include <atomic>
#include <utility>

#include "Sha256.h"

namespace teskaro {
namespace {

std::atomic<std::uint64_t> passes{0};

}  // namespace

AcceptedImage AcceptedImage::Accept(std::shared_ptr<const ImageBuffer> bytes,
                                    std::optional<ReadFileMark> read, BlockPlan plan) {
    AcceptedImage image;
    image.bytes_ = std::move(bytes);
    image.sha256_ = AcceptedImageDigest(image.Bytes());
    image.read_ = std::move(read);
    image.plan_ = std::move(plan);
    return image;
}

std::string AcceptedImageDigest(std::span<const std::uint8_t> image) {
    if (image.empty()) return {};
    passes.fetch_add(1, std::memory_order_relaxed);
    return Sha256Hex(image);
}

std::uint64_t ImageDigestPasses() {
    return passes.load(std::memory_order_relaxed);
}

}  // namespace teskaro
