// The checks made before the first command, for every front end: the image's file still opens,
// the accepted bytes describe a download that can be sent whole, and the file holds exactly
// those bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "BlockPlan.h"
#include "Error.h"
#include "FileStream.h"
#include "ImageFileWatch.h"

namespace teskaro {

// Which check refused the image.
enum class ImageRefusal {
    NoImage,       // no image is accepted, or its file can't be opened
    PlanRefused,   // the record describes no download that can be sent whole
    ImageChanged,  // the file no longer holds the image that was accepted
};

struct ImageCheck {
    std::optional<BlockPlan> Plan;  // nothing: refused
    ImageRefusal Refusal = ImageRefusal::NoImage;
    Error Reason;  // the refusal, in words a user can act on
};

// file opens on path, image (the accepted bytes) is not empty and its record describes a
// download that can be sent whole, and the file holds exactly those bytes, compared through
// watch, which then watches it. On success the plan is returned and file is left open; on
// refusal it is closed.
ImageCheck CheckImageFile(FileStream& file, const std::string& path,
                          std::span<const std::uint8_t> image, std::int32_t blockKiB,
                          std::int32_t commandCount, ImageFileWatch& watch);

}  // namespace teskaro
