// The firmware image's identification record: where it lies, how it is read, and the sizes of a
// download derived from it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "FileStream.h"
#include "IdentityText.h"
#include "ImageBuffer.h"

namespace teskaro {

// The largest image any download can carry: 255 commands of one 65536-byte transfer each.
inline constexpr std::int32_t MaxDownloadImageBytes = 255 * 65536;

struct ImageSizes {
    std::int32_t BlockBytes = 0;
    std::int32_t FullBlockCount = 0;
    std::int32_t FinalBytes = 0;
    std::int32_t FinalKiB = 0;         // low 8 bits
    std::int32_t NominalFinalKiB = 0;  // low 8 bits
};

// The derived sizes, in 32-bit signed arithmetic, for an image of size bytes.
ImageSizes DeriveImageSizes(std::int32_t size, std::int32_t blockKiB, std::int32_t commandCount);

// Automatic mode's size test: BlockBytes x FullBlockCount + NominalFinalKiB x 1024 equals size.
bool PassesNominalSizeTest(std::int32_t size, std::int32_t blockKiB, std::int32_t commandCount);

// Where the record of an image lies, given the image's size and the byte at size - 48. Nothing
// when the image is too short for that place.
std::optional<std::int32_t> RecordOffset(std::int32_t size, std::uint8_t byteAtUsualPlace);

using ImageRecordBytes = std::array<std::uint8_t, ImageRecordLength>;

// Reads the 30 bytes of the record of an image of size bytes open in file, from the place the
// byte at size - 48 decides. Nothing when the image is too short for that place or the read
// comes up short. Leaves the stream open.
std::optional<ImageRecordBytes> ReadRecordOf(FileStream& file, std::int32_t size);

// The record of an image held whole in memory, from the place its byte at size - 48 decides.
std::optional<ImageRecordBytes> RecordOfImage(std::span<const std::uint8_t> image);

// An image file's content as it was read: its size, its record, its bytes whole when a download
// can carry it (empty otherwise, the record then read from the file alone), and the file as it
// was when they were read.
struct ImageFileContent {
    std::int32_t Size = 0;
    ImageRecordBytes Record{};
    ImageBuffer Bytes;
    std::optional<ReadFileMark> Read;
};

// The image open in file, read once: an image that a download can carry is read whole and its
// record taken from that copy, so the two always agree; a larger one has only its record read.
// Nothing for an image that has no record (too short for the place it must be read from), that
// is 2 GiB or larger, or that can't be read: file.LastError() then says whether a read failed.
// Closes the stream on every path.
std::optional<ImageFileContent> ReadImageContent(FileStream& file);

}  // namespace teskaro
