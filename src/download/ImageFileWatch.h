// Watches the image file while its accepted copy is written: the file must go on being the very
// file, with the very bytes, that was checked. What a drive is sent always comes from the
// accepted copy; the file is watched only so that a changed image stops the download.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "FileStream.h"

namespace teskaro {

class ImageFileWatch {
public:
    // path: the image file as the user named it (resolved); image: the accepted bytes; read:
    // the file as it was when they were read from it, when known.
    ImageFileWatch(std::string path, std::span<const std::uint8_t> image,
                   std::optional<ReadFileMark> read = std::nullopt);

    // The open file, open on the path, holds exactly the accepted bytes; from now on it is the
    // file watched, and it stays the caller's. Nothing is read when it is still the file they
    // were read from, unchanged since and settled by then; otherwise the whole file is read and
    // compared, its identity taken before, so a change during the reading shows in Unchanged.
    [[nodiscard]] bool HoldsImage(std::FILE* file);
    // The same for a file opened anew on the path that checked already found to hold the
    // accepted bytes: when it is that very file, unchanged since, it is taken as checked was,
    // with nothing read; otherwise as HoldsImage takes it.
    [[nodiscard]] bool HoldsImageAs(std::FILE* file, const ImageFileWatch& checked);
    // Without reading a byte: the open file is still the one at the path (same device and
    // inode) and neither has changed since HoldsImage (size, modification and change times to
    // the nanosecond). A file renamed over, deleted, or gone with its file system fails here.
    [[nodiscard]] bool Unchanged() const;
    // Unchanged, and the bytes are still the accepted ones: compared once more only when the
    // file had changed so shortly before it was checked that its times can't vouch for them.
    [[nodiscard]] bool StillHoldsImage();
    // Bytes of the file read so far.
    [[nodiscard]] std::uint64_t BytesRead() const { return bytesRead_; }

private:
    [[nodiscard]] bool ReadAndCompare();

    std::string path_;
    std::span<const std::uint8_t> image_;
    std::optional<ReadFileMark> read_;  // when the accepted bytes were read
    std::FILE* file_ = nullptr;
    std::optional<ReadFileMark> checked_;  // when the watched file was found to hold them
    std::uint64_t bytesRead_ = 0;
};

}  // namespace teskaro
