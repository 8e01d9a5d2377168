// The image a flash writes, as it was accepted: the bytes read from its file once, shared by
// every drive they go to and never copied again, and their SHA-256 digest, taken once. Every
// front end takes the digest here, and nowhere else is an image hashed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BlockPlan.h"
#include "FileStream.h"
#include "ImageBuffer.h"

namespace teskaro {

class AcceptedImage {
public:
    // No image: no bytes and no digest.
    AcceptedImage() = default;

    // bytes as read from the file, read marking when, cut as plan cuts them; the digest is taken
    // now, in one pass.
    static AcceptedImage Accept(std::shared_ptr<const ImageBuffer> bytes,
                                std::optional<ReadFileMark> read, BlockPlan plan);

    [[nodiscard]] std::span<const std::uint8_t> Bytes() const {
        return bytes_ ? std::span<const std::uint8_t>(*bytes_) : std::span<const std::uint8_t>();
    }
    [[nodiscard]] std::int64_t Size() const { return static_cast<std::int64_t>(Bytes().size()); }
    // Lowercase hex; empty for no image.
    [[nodiscard]] const std::string& Sha256() const { return sha256_; }
    // The file as it was when the bytes were read from it, when known.
    [[nodiscard]] const std::optional<ReadFileMark>& Read() const { return read_; }
    // How the bytes are cut into download commands.
    [[nodiscard]] const BlockPlan& Plan() const { return plan_; }

private:
    std::shared_ptr<const ImageBuffer> bytes_;
    std::string sha256_;
    std::optional<ReadFileMark> read_;
    BlockPlan plan_;
};

// The digest of accepted bytes the window holds itself; empty for none. The same one pass.
[[nodiscard]] std::string AcceptedImageDigest(std::span<const std::uint8_t> image);

// How many passes over an image have been hashed in this process, for the figures that say an
// image is hashed once per flash.
[[nodiscard]] std::uint64_t ImageDigestPasses();

}  // namespace teskaro
