// What the command line knows about an image before anything is sent: its identification
// record read as the Open command reads it, where the record lies, the derived sizes, and the
// download plan's verdict, all from one read of the image, which is kept: flash writes those
// very bytes. Sends nothing to any drive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BlockPlan.h"
#include "FileFailure.h"
#include "IdentityText.h"
#include "ImageRecord.h"

namespace teskaro::cli {

struct ImageReport {
    std::string Path;
    bool Opened = false;
    // Why the file can't be opened, or its size known, or its record's bytes read, when so.
    std::optional<FileFailure> Failure;
    std::optional<long long> Size;  // nothing when it is not known

    bool HasRecord = false;
    std::string NoRecordReason;  // why there is no record, when there is none
    std::int32_t RecordOffset = 0;
    bool FallbackPlace = false;  // the record lies 64 KiB before its usual place
    ModelText Model;
    RevisionText Revision;
    std::int32_t BlockKiB = 0;
    std::int32_t CommandCount = 0;
    ImageSizes Sizes;
    bool PassesNominalSizeTest = false;

    bool Accepted = false;          // the download would be sent
    std::string Refusal;            // why not, in words a user can act on
    std::optional<BlockPlan> Plan;  // how it would be cut, when accepted

    // The image as it was read, whole, for the record and sizes above; nothing when it has no
    // record or is too large for any download. Shared, never copied: flash writes these bytes.
    std::shared_ptr<const ImageBuffer> Image;
    // The file as it was when Image was read from it.
    std::optional<ReadFileMark> ImageRead;
};

ImageReport InspectImage(const std::string& path);

// The image as flash read and checked it, and the digest of its bytes when they were accepted
// (empty otherwise).
struct CheckedImage {
    ImageReport Report;
    std::string Sha256;
};

}  // namespace teskaro::cli
