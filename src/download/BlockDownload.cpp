#include "BlockDownload.h"

#include <cstring>

#include "BlockPlan.h"
#include "DownloadAttempt.h"
#include "ExecuteScsiCommand.h"
#include "FinalCommand.h"
#include "ImageRecord.h"
#include "OpenCommand.h"

namespace teskaro {
namespace {

constexpr std::string_view NotOpenReason = "no image is open, or it can no longer be opened";
constexpr std::string_view ChangedReason = "the image changed after it was opened";
constexpr std::string_view DriveHeldReason =
    "the drive could not be had for this program alone (another program is using it)";

constexpr unsigned ErrorBox = MB_SYSTEMMODAL | MB_ICONERROR;
constexpr std::size_t DownloadCommandByte = 5;

// Puts one block at the start of the transfer buffer. The rest of the 65536-byte transfer is
// zeroed so that a drive never receives what an earlier read left there. False on a short read.
bool ReadBlock(FlashState& state, const PlannedBlock& block) {
    std::uint8_t* buffer = state.TransferBuffer.get();
    const auto length = static_cast<std::size_t>(block.Length);
    if (length < DownloadTransferLength)
        std::memset(buffer + length, 0, DownloadTransferLength - length);
    const bool whole = state.FlashFile.ReadAt(block.Offset, buffer, length) == length;
    if (whole)
        attempt::Read({buffer, length});
    else
        attempt::ReadFailed();
    return whole;
}

// The image on disk is still the one that was opened: same size, same record at the same place.
bool IsStillOpenedImage(FlashState& state) {
    const long long size = state.FlashFile.SizeBySeekingToEnd();
    if (size != state.FlashFileSize) return false;
    const auto record = ReadRecordOf(state.FlashFile, state.FlashFileSize);
    return record && *record == state.Identity.ImageRecord;
}

// Ends a download that stopped before the final command: everything given back, the failure
// shown, nothing more sent and no power-off.
void StopDownload(FlashState& state, FormPort& form, Platform& platform) {
    state.FlashFile.Close();
    form.SetTimerEnabled(false);
    platform.SetScreenCursor(ScreenCursor::Default);
    platform.ReleaseCapture();
    form.SetStaticText(5, FailStatusText);
    platform.ReleaseShutdownInhibitor();
    attempt::Stopped();
    platform.MessageBoxA(BlockFailText, MessageCaption, ErrorBox);
}

}  // namespace

void ToolButton2Click(FlashState& state, FormPort& form, Platform& platform, Transport& transport) {
    if (state.DownloadInProgress) return;
    attempt::Begin(state);

    const bool opened = state.FlashFile.Open(ResolveCaseInsensitive(state.FlashFileName));
    if (!opened || state.FlashFileSize == 0) {
        state.FlashFile.Close();
        attempt::Refused(NotOpenReason);
        platform.MessageBoxA(FlashFileNotOpenedText, MessageCaption, ErrorBox);
        return;
    }

    // Refuse before the first command anything that could not be sent whole and exactly.
    const DriveIdentity& identity = state.Identity;
    std::string refusal;
    const auto plan =
        PlanDownload(state.FlashFileSize, identity.BlockKiB, identity.CommandCount, &refusal);
    if (!plan) {
        state.FlashFile.Close();
        attempt::Refused(refusal);
        const ImageSizes sizes =
            DeriveImageSizes(state.FlashFileSize, identity.BlockKiB, identity.CommandCount);
        platform.MessageBoxA(FormatImageFacts(NoFlashFileFormat, sizes.BlockBytes, sizes.FinalKiB,
                                              identity.CommandCount),
                             MessageCaption, ErrorBox);
        return;
    }
    if (!IsStillOpenedImage(state)) {
        state.FlashFile.Close();
        attempt::Refused(ChangedReason);
        platform.MessageBoxA(FlashFileNotOpenedText, MessageCaption, ErrorBox);
        return;
    }

    form.SetStaticText(5, WaitText);
    platform.SetCapture();
    platform.SetScreenCursor(ScreenCursor::HourGlass);
    platform.TakeShutdownInhibitor();
    attempt::Sending(identity.CommandCount);

    // One writer per drive, from the first block to the outcome: a drive another program is
    // writing fails here, with nothing sent.
    ExclusiveDrive drive(transport, state.SelectedAdapterId, state.SelectedTargetId);
    if (!drive.Held()) {
        attempt::Refused(DriveHeldReason);
        return StopDownload(state, form, platform);
    }

    auto& command = state.DownloadCommand;
    for (const PlannedBlock& block : plan->FullBlocks) {
        if (!ReadBlock(state, block)) return StopDownload(state, form, platform);
        command[DownloadCommandByte] = block.Byte5;
        const int status = ExecuteScsiCommand(
            transport, state.SelectedAdapterId, state.SelectedTargetId, command.data(),
            static_cast<int>(command.size()), state.TransferBuffer.get(), DownloadTransferLength);
        attempt::CommandDone(status);
        if (status != SS_COMP) return StopDownload(state, form, platform);
    }

    // The hand-over: every download starts the bar from 0, and the timer runs before the last
    // read so that its first tick finds DownloadBusy at 1.
    state.ProgressTicks = 0;
    form.SetProgressPosition(0);
    form.SetTimerEnabled(true);
    if (!ReadBlock(state, plan->FinalBlock)) return StopDownload(state, form, platform);
    command[DownloadCommandByte] = plan->FinalBlock.Byte5;
    state.DownloadBusy = 1;
    state.DownloadInProgress = true;
    form.SetCommandsEnabled(false);

    const std::uint8_t adapter = state.SelectedAdapterId;
    const std::uint8_t target = state.SelectedTargetId;
    const bool started =
        platform.StartThread([&state, &form, &platform, &transport, adapter, target] {
            FinalCommandWorker(state, form, platform, transport, adapter, target);
        });
    state.FlashFile.Close();
    if (started) drive.HandOver();  // the worker gives the drive back once it has answered
    if (!started) {
        state.DownloadBusy = 0;
        state.DownloadInProgress = false;
        form.SetCommandsEnabled(true);
        StopDownload(state, form, platform);
    }
}

}  // namespace teskaro
