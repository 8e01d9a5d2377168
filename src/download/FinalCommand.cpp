/*
 * Reports the final command's answer and ends the download's busy state, which the timer routine,
 * moving the bar by ticks alone, waits on before it asks for shutdown.
 */
#include "FinalCommand.h"

#include <utility>

#include "DownloadAttempt.h"

namespace teskaro {

void FinalCommandDone(FlashState& state, FormPort& form, Platform& platform, int status,
                      const CommandDetail& detail, AttemptTracker* attempts) {
    platform.SetScreenCursor(ScreenCursor::Default);
    platform.ReleaseCapture();
    attempt::FinalDone(attempts, status, detail);
    if (status == SS_COMP) {
        form.SetProgressPosition(100);
        form.SetStaticText(StatusField::Status, OkStatusText);
        platform.MessageBoxA(DownloadOkText, MessageCaption, MB_SYSTEMMODAL);
    } else {
        form.SetStaticText(StatusField::Status, FailStatusText);
        platform.MessageBoxA(DownloadFailText, MessageCaption, MB_SYSTEMMODAL | MB_ICONERROR);
    }
    // Cleared only after the message call returns: while it is nonzero, no timer tick gets as far
    // as the shutdown.
    state.DownloadBusy = 0;
    state.DownloadInProgress = false;
    form.SetCommandsEnabled(true);
    platform.ReleaseShutdownInhibitor();
}

int ProgressCurve(std::int32_t ticks, std::int32_t commandCount) {
    // The added 3 keeps the divisor above zero for a count of 0; 9 commands give 81 / 3 + 3 = 30,
    // so tick 15 shows 50.
    return (ticks * 100) / (commandCount * commandCount / 3 + 3);
}

void Timer1Timer(FlashState& state, FormPort& form, Platform& platform) {
    if (form.ProgressPosition() < 100) {
        form.SetProgressPosition(ProgressCurve(state.ProgressTicks, state.Identity.CommandCount));
        ++state.ProgressTicks;
    }
    if (state.DownloadBusy != 0) return;
    // Stopped first, so that later ticks don't ask for shutdown again.
    form.SetTimerEnabled(false);
    platform.ExitWindowsEx(EWX_SHUTDOWN);
}

}  // namespace teskaro
