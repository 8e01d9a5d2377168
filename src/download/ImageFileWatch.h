// Watches the image file while its accepted copy is written: the file must go on being the very
// file, with the very bytes, that was checked. What a drive is sent always comes from the
// accepted copy; the file is watched only so that a changed image stops the download.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace teskaro {

class ImageFileWatch {
public:
    // path: the image file as the user named it (resolved); image: the accepted bytes.
    ImageFileWatch(std::string path, std::span<const std::uint8_t> image);

    // Reads the whole of file, open on the path, and compares it with the accepted bytes; from
    // now on that file is the one watched, and it stays the caller's. Its identity and times
    // are taken before it is read, so a change during the reading shows in Unchanged.
    [[nodiscard]] bool HoldsImage(std::FILE* file);
    // Compares the watched file's bytes once more.
    [[nodiscard]] bool StillHoldsImage() { return HoldsImage(file_); }
    // Without reading a byte: the open file is still the one at the path (same device and
    // inode) and neither has changed since HoldsImage (size, modification and change times to
    // the nanosecond). A file renamed over, deleted, or gone with its file system fails here.
    [[nodiscard]] bool Unchanged() const;
    // Bytes of the file read so far.
    [[nodiscard]] std::uint64_t BytesRead() const { return bytesRead_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    std::span<const std::uint8_t> image_;
    struct stat checked_ {};
    bool haveChecked_ = false;
    std::uint64_t bytesRead_ = 0;
};

}  // namespace teskaro
