// The Open command: choose an image, read its record, accept it only for the selected drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Error.h"
#include "FileStream.h"
#include "FlashState.h"
#include "FormPort.h"
#include "ImageBuffer.h"
#include "Platform.h"

namespace teskaro {

inline constexpr std::string_view OpenDialogFilter = "DOWNLOAD FILE(*.BIN)|*.BIN";
inline constexpr std::string_view FileNotOpenedText = "File Not Opened!!";
inline constexpr std::string_view DifferentModelText = "Different Model !!";
inline constexpr const char* OpenOkFormat = "File Open OK !!\n%ub %dKb %dCmd";
inline constexpr const char* NoFlashFileFormat =
    "File Open Fail (No Flash File) !!\n%ub %dKb %dCmd";
inline constexpr std::string_view ReadyText = "READY";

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

// Opens path into state.FlashFile and reads its record. Returns false when the file can't be
// opened or has no readable record; FlashFileSize is then 0.
bool OpenAndReadImage(FlashState& state, const std::string& path);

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

// path's image read as OpenAndReadImage reads it. The error's code is the system's error number
// when the file could not be opened or read, 0 when it was read and has no record.
Expected<ImageFileRead> ReadImageFile(const std::string& path);

// What the Open command concluded, for a front end that says more than the window's boxes.
struct OpenOutcome {
    enum class Kind {
        Accepted,        // the image is loaded for the selected drive
        NotChosen,       // nothing done: a download is under way, or the dialog was cancelled
        NotRead,         // the file can't be opened or has no readable record
        DifferentModel,  // the image is for another model than the selected drive's
        NoFlashFile,     // the record's sizes describe no download that can be sent
        NoDriveOfModel,  // automatic load: no listed drive is of the image's model
    };
    Kind Result = Kind::NotChosen;
    // Accepted: the facts the report shows.
    std::int32_t BlockBytes = 0;
    std::int32_t FinalKiB = 0;
    std::int32_t CommandCount = 0;

    explicit operator bool() const { return Result == Kind::Accepted; }
};

// The Open tool button (ToolButton1) and the Open menu item: choose an image and accept it for
// the selected drive.
OpenOutcome ToolButton1Click(FlashState& state, FormPort& form, Platform& platform);

// The Open command's part after the read, for an image already taken into state (FlashFileName,
// FlashImage and the record copies): refuses an image for another model than the selected
// drive's, else shows its facts and fills the status fields.
OpenOutcome AcceptLoadedImage(FlashState& state, FormPort& form, Platform& platform);

}  // namespace teskaro
