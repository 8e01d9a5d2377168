#include "BlockDownload.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

// Puts one block of the accepted image at the start of the transfer buffer. The rest of the
// 65536-byte transfer is zeroed so that a drive never receives what an earlier command left there.
void PutBlock(FlashState& state, const PlannedBlock& block) {
    std::uint8_t* buffer = state.TransferBuffer.get();
    const auto length = static_cast<std::size_t>(block.Length);
    std::memcpy(buffer, state.FlashImage.data() + block.Offset, length);
    if (length < DownloadTransferLength)
        std::memset(buffer + length, 0, DownloadTransferLength - length);
}

// The file is still the accepted image's size and holds exactly its bytes. The file is read
// only to be compared: what a drive is sent always comes from the accepted copy.
bool FileStillHoldsImage(FlashState& state, std::vector<std::uint8_t>& scratch) {
    if (state.FlashFile.SizeBySeekingToEnd() != state.FlashFileSize) return false;
    constexpr auto chunk = static_cast<std::int32_t>(DownloadTransferLength);
    scratch.resize(DownloadTransferLength);
    for (std::int32_t offset = 0; offset < state.FlashFileSize; offset += chunk) {
        const auto count = static_cast<std::size_t>(std::min(chunk, state.FlashFileSize - offset));
        if (state.FlashFile.ReadAt(offset, scratch.data(), count) != count ||
            std::memcmp(scratch.data(), state.FlashImage.data() + offset, count) != 0)
            return false;
    }
    return true;
}

// Ends a download that stopped before the final command: everything given back, the failure
// shown, nothing more sent and no power-off of its own. The timer is switched off only when this
// download switched it on: left on, it still carries an earlier download's power-off request.
void StopDownload(FlashState& state, FormPort& form, Platform& platform, bool timerStartedHere) {
    state.FlashFile.Close();
    if (timerStartedHere) form.SetTimerEnabled(false);
    platform.SetScreenCursor(ScreenCursor::Default);
    platform.ReleaseCapture();
    form.SetStaticText(StatusField::Status, FailStatusText);
    platform.ReleaseShutdownInhibitor();
    attempt::Stopped();
    platform.MessageBoxA(BlockFailText, MessageCaption, ErrorBox);
}

}  // namespace

std::optional<BlockPlan> CheckBeforeDownload(FlashState& state, Platform& platform,
                                             DownloadStart* refusal) {
    auto refuse = [refusal](DownloadStart why) {
        if (refusal != nullptr) *refusal = why;
        return std::nullopt;
    };
    const bool opened = state.FlashFile.Open(ResolveCaseInsensitive(state.FlashFileName));
    if (!opened || state.FlashFileSize == 0 ||
        state.FlashImage.size() != static_cast<std::size_t>(state.FlashFileSize)) {
        state.FlashFile.Close();
        attempt::Refused(NotOpenReason);
        platform.MessageBoxA(FlashFileNotOpenedText, MessageCaption, ErrorBox);
        return refuse(DownloadStart::NoImage);
    }

    // Refuse before the first command anything that could not be sent whole and exactly.
    const DriveIdentity& identity = state.Identity;
    std::string planRefusal;
    auto plan =
        PlanDownload(state.FlashFileSize, identity.BlockKiB, identity.CommandCount, &planRefusal);
    if (!plan) {
        state.FlashFile.Close();
        attempt::Refused(planRefusal);
        const ImageSizes sizes =
            DeriveImageSizes(state.FlashFileSize, identity.BlockKiB, identity.CommandCount);
        platform.MessageBoxA(FormatImageFacts(NoFlashFileFormat, sizes.BlockBytes, sizes.FinalKiB,
                                              identity.CommandCount),
                             MessageCaption, ErrorBox);
        return refuse(DownloadStart::PlanRefused);
    }

    // A file that no longer holds what was accepted is no longer the image that was opened.
    std::vector<std::uint8_t> scratch;
    if (!FileStillHoldsImage(state, scratch)) {
        state.FlashFile.Close();
        attempt::Refused(ChangedReason);
        platform.MessageBoxA(FlashFileNotOpenedText, MessageCaption, ErrorBox);
        return refuse(DownloadStart::ImageChanged);
    }
    return plan;
}

DownloadStart ToolButton2Click(FlashState& state, FormPort& form, Platform& platform,
                               Transport& transport) {
    if (state.DownloadInProgress) return DownloadStart::AlreadyRunning;
    attempt::Begin(state);

    DownloadStart refusal = DownloadStart::NoImage;
    const auto plan = CheckBeforeDownload(state, platform, &refusal);
    if (!plan) return refusal;

    form.SetStaticText(StatusField::Status, WaitText);
    platform.SetCapture();
    platform.SetScreenCursor(ScreenCursor::HourGlass);
    platform.TakeShutdownInhibitor();
    attempt::Sending(state.Identity.CommandCount);

    // One writer per drive, from the first block to the outcome: a drive another program is
    // writing fails here, with nothing sent.
    ExclusiveDrive drive(transport, state.SelectedAdapterId, state.SelectedTargetId);
    if (!drive.Held()) {
        attempt::Refused(DriveHeldReason, drive.Why());
        StopDownload(state, form, platform, false);
        return DownloadStart::DriveBusy;
    }

    // Before every command the whole file is compared with the accepted image again (at most
    // 255 x 64 KiB, read from the page cache): any change to it, in a block sent or still to
    // go, stops the download before that command, so the final command never follows a change.
    std::vector<std::uint8_t> scratch(DownloadTransferLength);
    auto& command = state.DownloadCommand;
    int number = 0;
    for (const PlannedBlock& block : plan->FullBlocks) {
        ++number;
        if (!FileStillHoldsImage(state, scratch)) {
            attempt::ReadFailed();
            StopDownload(state, form, platform, false);
            return DownloadStart::FileChanged;
        }
        if (const std::string reason = attempt::StopBefore(number); !reason.empty()) {
            attempt::Interrupted(number, reason);
            StopDownload(state, form, platform, false);
            return DownloadStart::Interrupted;
        }
        PutBlock(state, block);
        command[DownloadBlockByte] = block.Byte5;
        CommandDetail detail;
        const int status =
            ExecuteScsiCommand(transport, state.SelectedAdapterId, state.SelectedTargetId,
                               command.data(), static_cast<int>(command.size()),
                               state.TransferBuffer.get(), DownloadTransferLength, &detail);
        attempt::CommandDone(status, detail);
        if (status != SS_COMP) {
            StopDownload(state, form, platform, false);
            return DownloadStart::BlockFailed;
        }
    }

    // The hand-over: every download starts the bar from 0, and the timer runs before the last
    // block is taken so that its first tick finds DownloadBusy at 1.
    const bool timerWasOn = form.TimerEnabled();
    state.ProgressTicks = 0;
    form.SetProgressPosition(0);
    form.SetTimerEnabled(true);
    if (!FileStillHoldsImage(state, scratch)) {
        attempt::ReadFailed();
        StopDownload(state, form, platform, !timerWasOn);
        return DownloadStart::FileChanged;
    }
    PutBlock(state, plan->FinalBlock);
    command[DownloadBlockByte] = plan->FinalBlock.Byte5;
    state.DownloadBusy = 1;
    state.DownloadInProgress = true;
    form.SetCommandsEnabled(false);

    // The last moment the download can still be stopped whole: once the final command is with
    // the drive, its answer is waited for.
    const int finalNumber = number + 1;
    const std::string stopReason = attempt::StopBefore(finalNumber);
    bool started = false;
    if (stopReason.empty()) {
        attempt::FinalSending();
        const std::uint8_t adapter = state.SelectedAdapterId;
        const std::uint8_t target = state.SelectedTargetId;
        started = platform.StartThread([&state, &form, &platform, &transport, adapter, target] {
            FinalCommandWorker(state, form, platform, transport, adapter, target);
        });
    }
    state.FlashFile.Close();
    if (started) {
        drive.HandOver();  // the worker gives the drive back once it has answered
        return DownloadStart::HandedOver;
    }
    state.DownloadBusy = 0;
    state.DownloadInProgress = false;
    form.SetCommandsEnabled(true);
    if (!stopReason.empty()) attempt::Interrupted(finalNumber, stopReason);
    StopDownload(state, form, platform, !timerWasOn);
    return stopReason.empty() ? DownloadStart::WorkerNotStarted : DownloadStart::Interrupted;
}

}  // namespace teskaro
