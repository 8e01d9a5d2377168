#include "ImageRecord.h"

#include <cstring>
#include <limits>
#include <utility>

namespace teskaro {

namespace {

// The record's arithmetic is 32-bit two's complement: a result that leaves the range wraps, as
// it does for a size just under 2 GiB with no command (FullBlockCount -1).
std::int32_t Wrap32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

ImageSizes DeriveImageSizes(std::int32_t size, std::int32_t blockKiB, std::int32_t commandCount) {
    ImageSizes sizes;
    sizes.BlockBytes = blockKiB * 1024;
    sizes.FullBlockCount = commandCount - 1;
    sizes.FinalBytes =
        Wrap32(std::int64_t{size} - std::int64_t{sizes.FullBlockCount} * blockKiB * 1024);
    sizes.FinalKiB = ((size / 1024) - sizes.FullBlockCount * blockKiB) & 0xFF;
    sizes.NominalFinalKiB = ((64 - blockKiB) * sizes.FullBlockCount) & 0xFF;
    return sizes;
}

bool PassesNominalSizeTest(std::int32_t size, std::int32_t blockKiB, std::int32_t commandCount) {
    const ImageSizes sizes = DeriveImageSizes(size, blockKiB, commandCount);
    return sizes.BlockBytes * sizes.FullBlockCount + sizes.NominalFinalKiB * 1024 == size;
}

std::optional<std::int32_t> RecordOffset(std::int32_t size, std::uint8_t byteAtUsualPlace) {
    if (size < RecordOffsetFromEnd) return std::nullopt;
    if (byteAtUsualPlace != 0xFF) return size - RecordOffsetFromEnd;
    if (size < FallbackRecordOffsetFromEnd) return std::nullopt;
    return size - FallbackRecordOffsetFromEnd;
}

std::optional<ImageRecordBytes> ReadRecordOf(FileStream& file, std::int32_t size) {
    ImageRecordBytes record{};
    if (size < RecordOffsetFromEnd) return std::nullopt;
    if (file.ReadAt(size - RecordOffsetFromEnd, record.data(), record.size()) != record.size())
        return std::nullopt;
    const auto offset = RecordOffset(size, record[0]);
    if (!offset) return std::nullopt;
    if (*offset != size - RecordOffsetFromEnd &&
        file.ReadAt(*offset, record.data(), record.size()) != record.size())
        return std::nullopt;
    return record;
}

std::optional<ImageRecordBytes> RecordOfImage(std::span<const std::uint8_t> image) {
    if (image.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    const auto size = static_cast<std::int32_t>(image.size());
    if (size < RecordOffsetFromEnd) return std::nullopt;
    const auto offset = RecordOffset(size, image[image.size() - RecordOffsetFromEnd]);
    if (!offset) return std::nullopt;
    ImageRecordBytes record{};
    std::memcpy(record.data(), image.data() + *offset, record.size());
    return record;
}

namespace {

void TakeRecord(FlashState& state, const ImageRecordBytes& record) {
    DriveIdentity& identity = state.Identity;
    identity.ImageRecord = record;
    identity.FileModel.Assign(reinterpret_cast<const char*>(record.data()));
    identity.FileRevision.Assign(reinterpret_cast<const char*>(record.data() + ModelLength));
    identity.BlockKiB = record[28];
    identity.CommandCount = record[29];
}

}  // namespace

bool TakeImage(FlashState& state, ImageBuffer image) {
    const auto record = image.size() <= static_cast<std::size_t>(MaxDownloadImageBytes)
                            ? RecordOfImage(image)
                            : std::nullopt;
    if (!record) {
        // No record: nothing of the copies is touched, so they still describe the last image.
        state.FlashFileSize = 0;
        state.FlashImage.clear();
        state.FlashImageRead.reset();
        return false;
    }
    TakeRecord(state, *record);
    state.FlashFileSize = static_cast<std::int32_t>(image.size());
    state.FlashImage = std::move(image);
    return true;
}

std::optional<std::int32_t> ReadImageRecord(FlashState& state) {
    FileStream& file = state.FlashFile;
    const long long size = file.SizeBySeekingToEnd();
    // A size that a signed 32-bit integer can't hold is refused before any arithmetic on it.
    if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) {
        file.Close();
        state.FlashFileSize = 0;
        state.FlashImage.clear();
        state.FlashImageRead.reset();
        return std::nullopt;
    }
    const auto s = static_cast<std::int32_t>(size);

    if (s <= MaxDownloadImageBytes) {
        // One read of the whole image: the record and every byte sent later come from it. The
        // buffer is not zeroed first: the read writes all of it, or it is emptied.
        ImageBuffer image(static_cast<std::size_t>(s));
        // The file as it is now, so that a later look at it tells whether these bytes still
        // are its own.
        const auto identity = file.Identity();
        const long long readAt = RealTimeNowNs();
        const bool whole = file.ReadAt(0, image.data(), image.size()) == image.size();
        file.Close();
        if (!whole) image.clear();
        if (!TakeImage(state, std::move(image))) return std::nullopt;
        state.FlashImageRead.reset();
        if (identity) state.FlashImageRead = ReadFileMark{*identity, readAt};
        return s;
    }

    // Too large for any download: only the record is read, to show what the image is.
    const auto record = ReadRecordOf(file, s);
    file.Close();
    state.FlashImage.clear();
    state.FlashImageRead.reset();
    if (!record) {
        state.FlashFileSize = 0;
        return std::nullopt;
    }
    state.FlashFileSize = s;
    TakeRecord(state, *record);
    return s;
}

}  // namespace teskaro
