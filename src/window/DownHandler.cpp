#include "DownHandler.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AttemptTracker.h"
#include "DownloadAttempt.h"
#include "DownloadEngine.h"
#include "ExecuteScsiCommand.h"
#include "FlashOutcome.h"
#include "ImageFileCheck.h"
#include "ImageFileWatch.h"
#include "ImageRecord.h"
#include "OpenCommand.h"
#include "OutcomeBox.h"
#include "SteppedSession.h"

namespace teskaro {
namespace {

constexpr unsigned ErrorBox = MB_SYSTEMMODAL | MB_ICONERROR;

// The accepted copy of the image state holds, the bytes checked and the only ones sent: empty
// when none was accepted whole.
std::span<const std::uint8_t> AcceptedBytes(const FlashState& state) {
    if (state.FlashFileSize <= 0 ||
        state.FlashImage.size() != static_cast<std::size_t>(state.FlashFileSize))
        return {};
    return state.FlashImage;
}

// The drive and image as state holds them when Download is pressed.
steps::Pressed PressedOf(const FlashState& state) {
    steps::Pressed pressed;
    if (state.DriveCount > 0)
        pressed.Drive =
            AttemptDrive{.Adapter = state.SelectedAdapterId,
                         .Target = state.SelectedTargetId,
                         .Model = std::string(state.Identity.DriveModel.Shown()),
                         .RevisionBefore = std::string(state.Identity.DriveRevision.Shown()),
                         // The window's scan asks no serial: the row keeps the one the held
                         // drive gives.
                         .Serial = {}};
    pressed.ImagePath = state.FlashFileName;
    pressed.ImageSize = state.FlashFileSize;
    pressed.RevisionInstalled = std::string(state.Identity.FileRevision.Shown());
    pressed.CommandCount = state.Identity.CommandCount;
    pressed.Accepted = AcceptedBytes(state);
    return pressed;
}

// Ends a download that stopped before the final command: everything given back, the failure
// shown, nothing more sent and no power-off of its own. The timer is switched off only when this
// download switched it on: left on, it still carries an earlier download's power-off request.
// ended, when given, tells the attempt's observers how it ended, before the failure is shown.
void StopDownload(FlashState& state, FormPort& form, Platform& platform, FlashEnd end,
                  bool timerStartedHere, const std::function<void()>& ended = {}) {
    const WindowTexts texts = WindowTextsOf(end);
    state.FlashFile.Close();
    if (timerStartedHere) form.SetTimerEnabled(false);
    platform.SetScreenCursor(ScreenCursor::Default);
    platform.ReleaseCapture();
    form.SetStaticText(StatusField::Status, texts.Status);
    platform.ReleaseShutdownInhibitor();
    if (ended) ended();
    platform.MessageBoxA(texts.Box, MessageCaption, texts.BoxFlags);
}

// The Download command's answer for a refusal by the image's checks.
DownloadStart StartOf(ImageRefusal refusal) {
    switch (refusal) {
        case ImageRefusal::PlanRefused:
            return DownloadStart::PlanRefused;
        case ImageRefusal::ImageChanged:
            return DownloadStart::ImageChanged;
        case ImageRefusal::NoImage:
            break;
    }
    return DownloadStart::NoImage;
}

}  // namespace

std::optional<BlockPlan> CheckBeforeDownload(FlashState& state, Platform& platform,
                                             DownloadStart* refusal, ImageFileWatch* watch,
                                             AttemptTracker* attempts) {
    const std::string path = ResolveCaseInsensitive(state.FlashFileName);
    ImageFileWatch ownWatch(path, state.FlashImage, state.FlashImageRead);
    if (watch == nullptr) watch = &ownWatch;
    const DriveIdentity& identity = state.Identity;
    // An image too large for any download is kept as no bytes at all.
    const std::span<const std::uint8_t> image = AcceptedBytes(state);
    ImageCheck check = CheckImageFile(state.FlashFile, path, image, identity.BlockKiB,
                                      identity.CommandCount, *watch);
    if (check.Plan) return std::move(check.Plan);

    if (refusal != nullptr) *refusal = StartOf(check.Refusal);
    steps::Refuse(attempts, check.Reason.Message());
    if (check.Refusal == ImageRefusal::PlanRefused) {
        const ImageSizes sizes =
            DeriveImageSizes(state.FlashFileSize, identity.BlockKiB, identity.CommandCount);
        platform.MessageBoxA(FormatImageFacts(NoFlashFileFormat, sizes.BlockBytes, sizes.FinalKiB,
                                              identity.CommandCount),
                             MessageCaption, ErrorBox);
    } else {
        platform.MessageBoxA(FlashFileNotOpenedText, MessageCaption, ErrorBox);
    }
    return std::nullopt;
}

namespace {

// The window's effects at the engine's steps, in the order the Download command has always made
// them.
class WindowDownload : public DownloadProgress {
public:
    WindowDownload(FlashState& state, FormPort& form) : state_(state), form_(form) {}

    // The hand-over: every download starts the bar from 0, and the timer runs before the last
    // block is taken so that its first tick finds DownloadBusy at 1.
    void BlocksSent() override {
        handedOver_ = true;
        timerWasOn_ = form_.TimerEnabled();
        state_.ProgressTicks = 0;
        form_.SetProgressPosition(0);
        form_.SetTimerEnabled(true);
    }
    void FinalReady() override {
        state_.DownloadBusy = 1;
        state_.DownloadInProgress = true;
        form_.SetCommandsEnabled(false);
    }

    // The timer was switched on by this download, and is to be switched off when it stops.
    [[nodiscard]] bool TimerStartedHere() const { return handedOver_ && !timerWasOn_; }

private:
    FlashState& state_;
    FormPort& form_;
    bool handedOver_ = false;
    bool timerWasOn_ = false;
};

// The download of the accepted image to the selected drive, through the window's own buffer and
// command block.
DownloadJob WindowJob(FlashState& state, Transport& transport, const BlockPlan& plan,
                      ImageFileWatch& file) {
    DownloadJob job;
    job.Drives = &transport;
    job.Adapter = state.SelectedAdapterId;
    job.Target = state.SelectedTargetId;
    job.Image = state.FlashImage;
    job.Plan = plan;
    job.File = &file;
    job.Buffer = state.TransferBuffer.get();
    job.Command = &state.DownloadCommand;
    job.Identity = state.DriveInquiries[state.SelectedDrive];
    return job;
}

// A download that stopped before the final command went to the drive: its hand-over undone
// when it had come that far, the attempt told why, and the failure shown.
DownloadStart EndStoppedDownload(FlashState& state, FormPort& form, Platform& platform,
                                 const DownloadResult& result, bool timerStartedHere,
                                 AttemptTracker* attempts) {
    // The attempt takes the engine's result as the outcome table has it, as on the command line.
    const FlashEnd end = OutcomeOf(result, {}).End;
    const auto ended = [attempts, &result] { static_cast<void>(steps::End(attempts, result)); };
    switch (result.End) {
        case DownloadEnd::DriveBusy:
            ended();
            StopDownload(state, form, platform, end, false);
            return DownloadStart::DriveBusy;
        case DownloadEnd::DriveChanged:
            ended();
            StopDownload(state, form, platform, end, false);
            return DownloadStart::DriveChanged;
        case DownloadEnd::BlockFailed:
            StopDownload(state, form, platform, end, false, ended);
            return DownloadStart::BlockFailed;
        case DownloadEnd::FileChanged:
            StopDownload(state, form, platform, end, timerStartedHere, ended);
            return DownloadStart::FileChanged;
        case DownloadEnd::Interrupted:
        case DownloadEnd::WorkerNotStarted:
        case DownloadEnd::HandedOver:
        case DownloadEnd::Done:
        case DownloadEnd::FinalFailed:
            break;
    }
    if (state.DownloadInProgress) {
        state.DownloadBusy = 0;
        state.DownloadInProgress = false;
        form.SetCommandsEnabled(true);
    }
    if (result.End == DownloadEnd::Interrupted) {
        ended();
        StopDownload(state, form, platform, end, timerStartedHere);
        return DownloadStart::Interrupted;
    }
    StopDownload(state, form, platform, end, timerStartedHere, ended);
    return DownloadStart::WorkerNotStarted;
}

}  // namespace

DownloadStart ToolButton2Click(FlashState& state, FormPort& form, Platform& platform,
                               Transport& transport, AttemptTracker* attempts) {
    if (state.DownloadInProgress) return DownloadStart::AlreadyRunning;
    steps::Begin(attempts, PressedOf(state));

    DownloadStart refusal = DownloadStart::NoImage;
    ImageFileWatch file(ResolveCaseInsensitive(state.FlashFileName), state.FlashImage,
                        state.FlashImageRead);
    const auto plan = CheckBeforeDownload(state, platform, &refusal, &file, attempts);
    if (!plan) return refusal;

    form.SetStaticText(StatusField::Status, WaitText);
    platform.SetCapture();
    platform.SetScreenCursor(ScreenCursor::HourGlass);
    platform.TakeShutdownInhibitor();
    steps::Sending(attempts, state.Identity.CommandCount);

    const DownloadJob job = WindowJob(state, transport, *plan, file);
    WindowDownload window(state, form);
    steps::Progress progress(window, attempts);
    DownloadEngine engine(job);
    const WorkerStart start = [&platform](std::function<void()> routine) {
        return platform.StartThread(std::move(routine));
    };
    auto finalDone = [&state, &form, &platform, attempts](const DownloadResult& result) {
        steps::FinalAnswered(attempts, result);
        form.QueueOnUiThread([&state, &form, &platform, attempts, result] {
            FinalCommandDone(state, form, platform, result, attempts);
        });
    };
    const DownloadResult result = engine.Run(progress, steps::Stop(attempts), start, finalDone);
    state.FlashFile.Close();

    if (result.End == DownloadEnd::HandedOver) return DownloadStart::HandedOver;
    return EndStoppedDownload(state, form, platform, result, window.TimerStartedHere(), attempts);
}

}  // namespace teskaro
