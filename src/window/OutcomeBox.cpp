/*
 * Turns a download's end into the window's texts and moves the progress bar up to the power-off
 * request. FinalCommandDone and Timer1Timer meet in DownloadBusy: once it is 0, the next tick
 * stops the timer and asks for the shutdown, whether the final command succeeded or failed.
 */
#include "OutcomeBox.h"

#include <utility>

#include "AttemptTracker.h"
#include "DownloadAttempt.h"
#include "FlashOutcome.h"
#include "SteppedSession.h"

namespace teskaro {

WindowTexts WindowTextsOf(FlashEnd end) {
    constexpr unsigned ErrorBox = MB_SYSTEMMODAL | MB_ICONERROR;
    switch (end) {
        case FlashEnd::Done:
            return {OkStatusText, DownloadOkText, MB_SYSTEMMODAL, true};
        case FlashEnd::FinalFailed:
            return {FailStatusText, DownloadFailText, ErrorBox, false};
        case FlashEnd::BlockFailed:
        case FlashEnd::FileChanged:
        case FlashEnd::Interrupted:
        case FlashEnd::DriveBusy:
        case FlashEnd::DriveChanged:
        case FlashEnd::WorkerNotStarted:
            break;
    }
    return {FailStatusText, BlockFailText, ErrorBox, false};
}

void FinalCommandDone(FlashState& state, FormPort& form, Platform& platform,
                      const DownloadResult& answer, AttemptTracker* attempts) {
    platform.SetScreenCursor(ScreenCursor::Default);
    platform.ReleaseCapture();
    const WindowTexts texts = WindowTextsOf(steps::End(attempts, answer).End);
    if (texts.FullBar) form.SetProgressPosition(100);
    form.SetStaticText(StatusField::Status, texts.Status);
    platform.MessageBoxA(texts.Box, MessageCaption, texts.BoxFlags);
    // Cleared after the box call: a tick that comes earlier still finds 1 and asks for no
    // power-off.
    state.DownloadBusy = 0;
    state.DownloadInProgress = false;
    form.SetCommandsEnabled(true);
    platform.ReleaseShutdownInhibitor();
}

// For 16 commands the divisor is 256 / 3 + 3 = 88, so tick 44 gives 50 and tick 88 gives 100. The
// added 3 keeps it above zero when the count is 0.
int ProgressCurve(std::int32_t ticks, std::int32_t commandCount) {
    return (ticks * 100) / (commandCount * commandCount / 3 + 3);
}

void Timer1Timer(FlashState& state, FormPort& form, Platform& platform) {
    if (form.ProgressPosition() < 100) {
        form.SetProgressPosition(ProgressCurve(state.ProgressTicks, state.Identity.CommandCount));
        ++state.ProgressTicks;
    }
    if (state.DownloadBusy != 0) return;
    // Switched off first, so that no further tick repeats the request.
    form.SetTimerEnabled(false);
    platform.ExitWindowsEx(EWX_SHUTDOWN);
}

}  // namespace teskaro
