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
#include "ImageFile.h"
#include "ImageRecord.h"
#include "Platform.h"

namespace teskaro {

inline constexpr std::string_view OpenDialogFilter = "DOWNLOAD FILE(*.BIN)|*.BIN";
inline constexpr std::string_view FileNotOpenedText = "File Not Opened!!";
inline constexpr std::string_view DifferentModelText = "Different Model !!";
inline constexpr std::string_view ReadyText = "READY";

// Takes image, read whole, as the accepted image: FlashImage holds it, FlashFileSize is its size
// and ImageRecord, FileModel, FileRevision, BlockKiB and CommandCount come from its own record.
// An image with no record, or larger than any download, is not taken: false, FlashFileSize 0,
// FlashImage empty and the record copies left as they were.
bool TakeImage(FlashState& state, ImageBuffer image);

// Reads the record of the image open in state.FlashFile, closes the stream on every path, and
// returns its size S. On success FlashFileSize = S and ImageRecord, FileModel, FileRevision,
// BlockKiB and CommandCount describe the file. An image that a download can carry is read whole,
// once, into FlashImage, and its record is taken from that copy, so the two always agree; a
// larger one has its record read from the file and FlashImage left empty. An image that has no
// record (too short for the place it must be read from), that is 2 GiB or larger, or that can't
// be read returns nothing: FlashFileSize is then 0, FlashImage empty, and the record copies are
// left as they were.
std::optional<std::int32_t> ReadImageRecord(FlashState& state);

// Opens path into state.FlashFile and reads its record. Returns false when the file can't be
// opened or has no readable record; FlashFileSize is then 0.
bool OpenAndReadImage(FlashState& state, const std::string& path);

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
