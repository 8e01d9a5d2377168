// The one record of program state that every handler shares: the drives found at start, the
// selection, the identity of the selected drive and of the loaded image, the image's facts, the
// flags and counters, the transfer buffer and the download command block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DownloadCommand.h"
#include "FileStream.h"
#include "IdentityText.h"
#include "ImageBuffer.h"
#include "InquiryIdentity.h"

namespace teskaro {

// The window's drive tables and its drive list hold eight drives. The command line is not bound
// by them: it lists and writes every drive the scan finds.
inline constexpr std::size_t DriveTableEntries = 8;
inline constexpr std::size_t TransferBufferSize = 524288;

struct DriveIdentity {
    ModelText DriveModel;
    ModelText FileModel;
    RevisionText DriveRevision;
    RevisionText FileRevision;
    std::array<std::uint8_t, ImageRecordLength> ImageRecord{};
    std::int32_t BlockKiB = 0;
    std::int32_t CommandCount = 0;
};

// The transfer buffer's storage: zeroed, each page by the system as it is first touched, so
// that allocating it at start-up costs no time writing half a megabyte of zeros.
struct FreeTransferBuffer {
    void operator()(std::uint8_t* buffer) const { std::free(buffer); }
};
using TransferBufferStorage = std::unique_ptr<std::uint8_t[], FreeTransferBuffer>;

// TransferBufferSize zero bytes; throws std::bad_alloc when the memory can't be had, as new does.
TransferBufferStorage AllocateTransferBuffer();

struct FlashState {
    // Drives found at start.
    std::uint8_t AdapterCount = 0;
    std::uint8_t DriveCount = 0;
    std::array<std::uint8_t, DriveTableEntries> DriveTargetIds{};
    std::array<std::uint8_t, DriveTableEntries> DriveAdapterIds{};
    // What each listed drive said it was when it was found, byte for byte: the drive a download
    // goes to must still say exactly this.
    std::array<InquiryIdentity, DriveTableEntries> DriveInquiries{};

    // The selected drive.
    std::uint8_t SelectedDrive = 0;
    std::uint8_t SelectedTargetId = 0;
    std::uint8_t SelectedAdapterId = 0;

    DriveIdentity Identity;

    // The image to download. The path is kept whole, whatever its length.
    std::string FlashFileName = "AUTORUN.BIN";
    std::int32_t FlashFileSize = 0;
    FileStream FlashFile;
    // The image as it was read, whole and once, when it was accepted: its record was taken from
    // these bytes and every block of its download is sent from them, never from the file again.
    // Empty for an image too large for any download.
    ImageBuffer FlashImage;
    // The file as it was when FlashImage was read from it; nothing with no image.
    std::optional<ReadFileMark> FlashImageRead;

    // Flags and counters.
    std::int32_t AutoRunMode = 0;
    std::int32_t AutoPromptShown = 0;
    std::int32_t DownloadBusy = 1;  // one, not zero: nothing reads it before the first hand-over
    std::int32_t ProgressTicks = 0;

    // Set from the hand-over until the outcome has been shown; while it is set, Open, Download
    // and a change of drive are refused. DownloadBusy can't serve: it starts at 1.
    bool DownloadInProgress = false;

    // Allocated once at start-up and never freed while the program runs.
    TransferBufferStorage TransferBuffer;

    std::array<std::uint8_t, DownloadCommandLength> DownloadCommand = DownloadCommandTemplate;
};

// The program's one instance. It is created on first use and deliberately never destroyed, so
// that a worker still waiting on a drive when the program ends never reads freed memory.
FlashState& TheFlashState();

}  // namespace teskaro
