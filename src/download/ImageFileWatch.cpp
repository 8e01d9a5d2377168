#include "ImageFileWatch.h"

#include <cstring>
#include <utility>
#include <vector>

namespace teskaro {
namespace {

constexpr std::size_t Chunk = 1 << 16;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

ImageFileWatch::ImageFileWatch(std::string path, std::span<const std::uint8_t> image)
    : path_(std::move(path)), image_(image) {}

bool ImageFileWatch::HoldsImage(std::FILE* file) {
    file_ = file;
    haveChecked_ = false;
    if (file_ == nullptr || fstat(fileno(file_), &checked_) != 0) return false;
    haveChecked_ = true;
    if (checked_.st_size != static_cast<off_t>(image_.size())) return false;
    std::vector<std::uint8_t> chunk(Chunk);
    for (std::size_t offset = 0; offset < image_.size(); offset += Chunk) {
        const std::size_t count = std::min(Chunk, image_.size() - offset);
        if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        const std::size_t got = std::fread(chunk.data(), 1, count, file_);
        bytesRead_ += got;
        if (got != count || std::memcmp(chunk.data(), image_.data() + offset, count) != 0)
            return false;
    }
    return Unchanged();
}

bool ImageFileWatch::Unchanged() const {
    if (!haveChecked_ || file_ == nullptr) return false;
    struct stat open {};
    struct stat named {};
    return fstat(fileno(file_), &open) == 0 && stat(path_.c_str(), &named) == 0 &&
           SameFile(open, checked_) && SameFile(named, checked_);
}

}  // namespace teskaro
