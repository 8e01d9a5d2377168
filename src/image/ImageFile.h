// An image file as every front end reads it: its name as the system the program was written for
// would open it, one read of the whole image with the record taken from it, and the facts the
// Open command shows of it (which the command line's --verbose says too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Error.h"
#include "FileStream.h"
#include "IdentityText.h"
#include "ImageBuffer.h"

namespace teskaro {

inline constexpr const char* OpenOkFormat = "File Open OK !!\n%ub %dKb %dCmd";
inline constexpr const char* NoFlashFileFormat =
    "File Open Fail (No Flash File) !!\n%ub %dKb %dCmd";

// The file-name part of a path (after the last '/'), with a to z upper-cased.
std::string DisplayName(std::string_view path);
// Upper-cases a to z and leaves every other byte alone.
std::string UpperCaseAscii(std::string_view text);

// The name as the system the program was written for would open it, which ignores case in every
// part of a path: each folder and the file's own name is taken as spelt when that exists, else
// as the one entry of its folder that equals it without regard to ASCII case. When any part has
// no such entry (none, or two or more case-variants and no exact one) the name is unchanged.
std::string ResolveCaseInsensitive(const std::string& path);

// Formats the block facts of an image ("%ub %dKb %dCmd" in format) as the messages show them.
std::string FormatImageFacts(const char* format, std::int32_t blockBytes, std::int32_t kib,
                             std::int32_t commandCount);

// An image file as the Open command reads it, for a front end that has no window: one read of
// the whole image, and the record taken from it.
struct ImageFileRead {
    std::int32_t Size = 0;
    ModelText Model;
    RevisionText Revision;
    std::int32_t BlockKiB = 0;
    std::int32_t CommandCount = 0;
    ImageBuffer Bytes;                 // empty when too large for any download
    std::optional<ReadFileMark> Read;  // the file as it was when Bytes were read from it
};

// path's image read, as the Open command reads it. The error's code is the system's error number
// when the file could not be opened or read, 0 when it was read and has no record.
Expected<ImageFileRead> ReadImageFile(const std::string& path);

}  // namespace teskaro
