#include "ImageFileWatch.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace teskaro {
namespace {

constexpr std::size_t Chunk = 1 << 16;

}  // namespace

// Only a view of the image is kept, so its bytes must outlive this object.
ImageFileWatch::ImageFileWatch(std::string path, std::span<const std::uint8_t> image,
                               std::optional<ReadFileMark> read)
    : path_(std::move(path)), image_(image), read_(std::move(read)) {}

bool ImageFileWatch::HoldsImage(std::FILE* file) {
    file_ = file;
    checked_.reset();
    const auto open = file_ != nullptr ? IdentityOfDescriptor(fileno(file_)) : std::nullopt;
    if (!open) return false;
    if (read_ && read_->Settled() && *open == read_->Identity && IdentityOfPath(path_) == open) {
        checked_ = read_;
        return true;
    }
    return ReadAndCompare();
}

bool ImageFileWatch::HoldsImageAs(std::FILE* file, const ImageFileWatch& checked) {
    // Only a check of the same bytes at the same path vouches for them.
    if (checked.path_ != path_ || checked.image_.data() != image_.data() ||
        checked.image_.size() != image_.size() || !checked.Unchanged() || file == nullptr)
        return HoldsImage(file);
    file_ = file;
    checked_.reset();
    if (IdentityOfDescriptor(fileno(file_)) != checked.checked_->Identity) return HoldsImage(file);
    checked_ = checked.checked_;
    return Unchanged();
}

bool ImageFileWatch::ReadAndCompare() {
    checked_.reset();
    const auto open = file_ != nullptr ? IdentityOfDescriptor(fileno(file_)) : std::nullopt;
    if (!open) return false;
    const ReadFileMark mark{*open, RealTimeNowNs()};
    if (open->Size != static_cast<long long>(image_.size())) return false;
    std::vector<std::uint8_t> chunk(Chunk);
    for (std::size_t offset = 0; offset < image_.size(); offset += Chunk) {
        // The last chunk may be short: 150000 bytes are read as 65536, 65536 and 18928.
        const std::size_t count = std::min(Chunk, image_.size() - offset);
        // The caller's stream may stand anywhere, so each chunk seeks to its own offset.
        if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        const std::size_t got = std::fread(chunk.data(), 1, count, file_);
        bytesRead_ += got;
        if (got != count || std::memcmp(chunk.data(), image_.data() + offset, count) != 0)
            return false;
    }
    checked_ = mark;
    return Unchanged();
}

bool ImageFileWatch::Unchanged() const {
    if (!checked_ || file_ == nullptr) return false;
    return IdentityOfDescriptor(fileno(file_)) == checked_->Identity &&
           IdentityOfPath(path_) == checked_->Identity;
}

bool ImageFileWatch::StillHoldsImage() {
    if (!Unchanged()) return false;
    // A reread sets a newer mark, so once that one is settled, later calls read nothing.
    return checked_->Settled() || ReadAndCompare();
}

}  // namespace teskaro
