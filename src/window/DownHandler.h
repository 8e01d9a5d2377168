// The Download command: sends every block but the last on the user-interface thread, then hands
// the last one to the final command worker.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "AttemptTracker.h"
#include "BlockPlan.h"
#include "DownloadAttempt.h"
#include "FlashState.h"
#include "FormPort.h"
#include "ImageFileWatch.h"
#include "OutcomeBox.h"
#include "Platform.h"
#include "Transport.h"

namespace teskaro {

inline constexpr std::string_view FlashFileNotOpenedText = "Flash File Not Opened!!";
inline constexpr std::string_view WaitText = "WAIT..";

// What the Download command did, for a front end that says more than the window's boxes. The
// attempt's observers are told the rest: how many commands went, the status and the sense.
enum class DownloadStart {
    AlreadyRunning,    // a download is under way: nothing done, nothing shown
    NoImage,           // no image is open, or its file can't be opened; nothing was sent
    ImageChanged,      // the file no longer holds the image that was opened; nothing was sent
    PlanRefused,       // the record describes no download that can be sent whole; nothing sent
    DriveBusy,         // another program holds the drive; nothing was sent
    DriveChanged,      // the held drive is not the one that was checked, or would not say who
                       // it is; nothing was sent
    BlockFailed,       // a full block's command failed; the final command was not sent
    FileChanged,       // the file no longer held the accepted image: stopped before the next
                       // command, the final command not sent
    WorkerNotStarted,  // every full block went, but the final command's thread did not start
    Interrupted,       // an observer asked to stop before the next command; the final command
                       // was not sent
    HandedOver,        // the final command is on its way; its outcome comes through the queue
};

// Nothing was sent: the download was refused before its first command.
[[nodiscard]] constexpr bool RefusedBeforeSending(DownloadStart start) {
    return start == DownloadStart::AlreadyRunning || start == DownloadStart::NoImage ||
           start == DownloadStart::ImageChanged || start == DownloadStart::PlanRefused ||
           start == DownloadStart::DriveBusy || start == DownloadStart::DriveChanged;
}

// The window's checks before the first command, each refusal with its box: an image is loaded, its
// file still holds exactly the accepted bytes, and the record describes a download that can be
// sent whole. On success the plan is returned and state.FlashFile is left open on the image for
// the comparisons the download makes; on refusal it is closed, and refusal (when given) says
// which check refused. The file's bytes are compared through watch when one is given, which then
// watches that file for the download.
std::optional<BlockPlan> CheckBeforeDownload(FlashState& state, Platform& platform,
                                             DownloadStart* refusal = nullptr,
                                             ImageFileWatch* watch = nullptr,
                                             AttemptTracker* attempts = nullptr);

// The Download tool button (ToolButton2) and the Download menu item: checks, sends the full
// blocks, and hands the last one to the final command's worker. attempts, when given, is told
// of the attempt from the press to the outcome.
DownloadStart ToolButton2Click(FlashState& state, FormPort& form, Platform& platform,
                               Transport& transport, AttemptTracker* attempts = nullptr);

}  // namespace teskaro
