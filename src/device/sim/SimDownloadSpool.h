// Where a simulated drive that keeps its firmware in a state folder puts a download's bytes as
// they come: an unnamed file in the temporary folder, written past the page cache, rather than a
// buffer of the drive's own. The drive lives in the process that flashes it, and a buffer as large
// as the image, set up page by page as the download fills it, would cost that process more CPU
// than hashing the image. The file takes no room in the state folder, whose disk the program's
// history may share, until the firmware is kept; it is gone when the spool is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "Descriptor.h"
#include "ImageBuffer.h"

namespace teskaro {

// Writes bytes to fd at its offset, which is a multiple of ImageBufferAlignment: the whole pages
// past the page cache (O_DIRECT) where the file system and the buffer's place allow it, the rest,
// and everything otherwise, through the cache. false with errno when the bytes were not written.
bool WritePastPageCache(int fd, std::span<const std::uint8_t> bytes);

class SimDownloadSpool {
public:
    // A spool in the temporary folder; nothing when its file system can't make an unnamed file,
    // and the drive then keeps the download in its memory.
    static std::unique_ptr<SimDownloadSpool> Open();

    // Adds bytes at the end; false when the file could not take them, and then Size() tells how
    // many were taken all the same (every one of them is in TakeBack's).
    bool Append(std::span<const std::uint8_t> bytes);
    // Writes what is still staged: afterwards every byte given is in the file. false when some
    // could not be.
    bool Finish();
    // Every byte taken, from the file and the stage, into memory, for a drive that goes on
    // without the spool; false when the file's part can't be read back.
    bool TakeBack(ImageBuffer& into) const;
    // into.size() bytes at offset of those given (after Finish); false when they can't be read.
    bool ReadAt(std::size_t offset, std::span<std::uint8_t> into) const;
    [[nodiscard]] std::size_t Size() const { return size_; }
    [[nodiscard]] int Fd() const { return fd_.Get(); }

private:
    explicit SimDownloadSpool(int fd);

    Descriptor fd_;
    ImageBuffer staged_;  // a whole number of pages, written out each time it fills
    std::size_t stagedBytes_ = 0;
    std::size_t written_ = 0;  // in the file; the rest of size_ is staged
    std::size_t size_ = 0;
};

}  // namespace teskaro
