// The Download command: sends every block but the last on the user-interface thread, then hands
// the last one to the final command worker.
#pragma once

#include <optional>
#include <string_view>

#include "BlockPlan.h"
#include "FlashState.h"
#include "FormPort.h"
#include "Platform.h"
#include "Transport.h"

namespace teskaro {

inline constexpr std::string_view FlashFileNotOpenedText = "Flash File Not Opened!!";
inline constexpr std::string_view WaitText = "WAIT..";
inline constexpr std::string_view BlockFailText = " DOWNLOAD FAIL!! ";

// What the Download command did, for a front end that says more than the window's boxes.
enum class DownloadStart {
    Refused,           // a box before the first command; nothing was sent
    DriveBusy,         // another program holds the drive (said on stderr); nothing was sent
    BlockFailed,       // a full block's command failed; the final command was not sent
    FileChanged,       // the file no longer held the accepted image: stopped before the next
                       // command, the final command not sent
    WorkerNotStarted,  // every full block went, but the final command's thread did not start
    HandedOver,        // the final command is on its way; its outcome comes through the queue
};

// The checks made before the first command, each refusal with its box: an image is loaded, its
// file still holds exactly the accepted bytes, and the record describes a download that can be
// sent whole. On success the plan is returned and state.FlashFile is left open on the image for
// the comparisons the download makes; on refusal it is closed.
std::optional<BlockPlan> CheckBeforeDownload(FlashState& state, Platform& platform);

DownloadStart ToolButton2Click(FlashState& state, FormPort& form, Platform& platform,
                               Transport& transport);

}  // namespace teskaro
