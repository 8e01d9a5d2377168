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

std::optional<ImageFileContent> ReadImageContent(FileStream& file) {
    const long long size = file.SizeBySeekingToEnd();
    // A size that a signed 32-bit integer can't hold is refused before any arithmetic on it.
    if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) {
        file.Close();
        return std::nullopt;
    }
    ImageFileContent content;
    content.Size = static_cast<std::int32_t>(size);

    if (content.Size <= MaxDownloadImageBytes) {
        // One read of the whole image: the record and every byte sent later come from it. The
        // buffer is not zeroed first: the read writes all of it, or it is given up.
        ImageBuffer image(static_cast<std::size_t>(content.Size));
        // The file as it is now, so that a later look at it tells whether these bytes still
        // are its own.
        const auto identity = file.Identity();
        const long long readAt = RealTimeNowNs();
        const bool whole = file.ReadAt(0, image.data(), image.size()) == image.size();
        file.Close();
        if (!whole) return std::nullopt;
        const auto record = RecordOfImage(image);
        if (!record) return std::nullopt;
        content.Record = *record;
        content.Bytes = std::move(image);
        if (identity) content.Read = ReadFileMark{*identity, readAt};
        return content;
    }

    // Too large for any download: only the record is read, to show what the image is.
    const auto record = ReadRecordOf(file, content.Size);
    file.Close();
    if (!record) return std::nullopt;
    content.Record = *record;
    return content;
}

}  // namespace teskaro
