// The final command's outcome and the progress timer that ends in the
// power-off request.
#pragma once

#include <cstdint>
#include <string_view>

#include "AttemptTracker.h"
#include "DownloadAttempt.h"
#include "DownloadEngine.h"
#include "FlashOutcome.h"
#include "FlashState.h"
#include "FormPort.h"
#include "Platform.h"
#include "Transport.h"

namespace teskaro {

inline constexpr std::string_view DownloadOkText = "  DOWNLOAD OK!!  \nPower Off WINDOWS";
inline constexpr std::string_view DownloadFailText = " DOWNLOAD FAIL!! \nPower Off WINDOWS";
inline constexpr std::string_view OkStatusText = "OK";
inline constexpr std::string_view FailStatusText = "FAIL";
// A download that stopped before its final command went to the drive.
inline constexpr std::string_view BlockFailText = " DOWNLOAD FAIL!! ";

// What the window shows once a download has ended: the status field's text, the box's text and
// its flags, and whether the bar is filled before the box.
struct WindowTexts {
    std::string_view Status;
    std::string_view Box;
    unsigned BoxFlags = 0;
    bool FullBar = false;
};

// The one place a download's end becomes the window's texts: a final command answered good,
// one answered otherwise, and a download stopped before its final command went.
[[nodiscard]] WindowTexts WindowTextsOf(FlashEnd end);

// The final command's outcome, on the user-interface thread once the engine's worker has had
// the drive's answer and given the drive back.
// answer: the engine's result with the drive's answer, which the attempt's observers are told.
void FinalCommandDone(FlashState& state, FormPort& form, Platform& platform,
                      const DownloadResult& answer, AttemptTracker* attempts = nullptr);

// The progress timer's (Timer1, every second from the hand-over of the last block) tick: moves
// the bar and, once the final command has ended, stops itself and asks for the power-off.
void Timer1Timer(FlashState& state, FormPort& form, Platform& platform);

// The bar's position at a tick: (ticks x 100) div (N x N div 3 + 3).
int ProgressCurve(std::int32_t ticks, std::int32_t commandCount);

}  // namespace teskaro
