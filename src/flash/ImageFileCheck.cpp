#include "ImageFileCheck.h"

#include <string_view>
#include <utility>

namespace teskaro {
namespace {

constexpr std::string_view NotOpenReason = "no image is open, or it can no longer be opened";
constexpr std::string_view ChangedReason = "the image changed after it was opened";

}  // namespace

ImageCheck CheckImageFile(FileStream& file, const std::string& path,
                          std::span<const std::uint8_t> image, std::int32_t blockKiB,
                          std::int32_t commandCount, ImageFileWatch& watch) {
    ImageCheck check;
    auto refuse = [&](ImageRefusal why, Error reason) {
        file.Close();
        check.Refusal = why;
        check.Reason = std::move(reason);
        return check;
    };
    if (file.Open(path).has_value() || image.empty())
        return refuse(ImageRefusal::NoImage, Error(std::string(NotOpenReason)));

    // Refuse before the first command anything that could not be sent whole and exactly.
    auto plan = PlanDownload(static_cast<std::int32_t>(image.size()), blockKiB, commandCount);
    if (!plan) return refuse(ImageRefusal::PlanRefused, plan.Problem());

    // A file that no longer holds what was accepted is no longer the image that was opened.
    if (!watch.HoldsImage(file.Handle()))
        return refuse(ImageRefusal::ImageChanged, Error(std::string(ChangedReason)));
    check.Plan = std::move(*plan);
    return check;
}

}  // namespace teskaro
