#include "OutcomeBox.h"

#include <utility>

#include "DownloadAttempt.h"
#include "FlashOutcome.h"

namespace teskaro {

void FinalCommandDone(FlashState& state, FormPort& form, Platform& platform,
                      const DownloadResult& answer, AttemptTracker* attempts) {
    const int status = answer.Status.value_or(SS_ERR);
    platform.SetScreenCursor(ScreenCursor::Default);
    platform.ReleaseCapture();
    attempt::Ended(attempts, [&answer](DownloadAttempt& attempt) { TakeResult(attempt, answer); });
    if (status == SS_COMP) {
        form.SetProgressPosition(100);
        form.SetStaticText(StatusField::Status, OkStatusText);
        platform.MessageBoxA(DownloadOkText, MessageCaption, MB_SYSTEMMODAL);
    } else {
        form.SetStaticText(StatusField::Status, FailStatusText);
        platform.MessageBoxA(DownloadFailText, MessageCaption, MB_SYSTEMMODAL | MB_ICONERROR);
    }
    state.DownloadBusy = 0;
    state.DownloadInProgress = false;
    form.SetCommandsEnabled(true);
    platform.ReleaseShutdownInhibitor();
}

int ProgressCurve(std::int32_t ticks, std::int32_t commandCount) {
    return (ticks * 100) / (commandCount * commandCount / 3 + 3);
}

void Timer1Timer(FlashState& state, FormPort& form, Platform& platform) {
    if (form.ProgressPosition() < 100) {
        form.SetProgressPosition(ProgressCurve(state.ProgressTicks, state.Identity.CommandCount));
        ++state.ProgressTicks;
    }
    if (state.DownloadBusy != 0) return;
    form.SetTimerEnabled(false);
    platform.ExitWindowsEx(EWX_SHUTDOWN);
}

}  // namespace teskaro
