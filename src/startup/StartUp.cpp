/*
 * Runs the steps of the main window's creation in sequence, with AutoLoadImage after discovery
 * because it searches the listed drives for the image's model.
 */
#include "StartUp.h"

#include "AutoMode.h"
#include "DriveList.h"

namespace teskaro {

std::optional<DiscoveryOutcome> FormCreate(FlashState& state, FormPort& form, Platform& platform,
                                           Transport& transport, const AutoModeNote& note) {
    std::optional<DiscoveryOutcome> found;
    ResolveAutoRunName(state, platform, note);
    if (!state.TransferBuffer) state.TransferBuffer = AllocateTransferBuffer();

    if (platform.IsNtFamily()) {
        // Turned off before AutoLoadImage, which still runs on this path and then only clears the
        // image name.
        state.AutoRunMode = 0;
        platform.MessageBoxA(WrongPlatformText, MessageCaption, MB_SYSTEMMODAL | MB_ICONERROR);
        platform.PostQuitMessage(0);
    } else {
        found = RunDriveDiscovery(state, form, platform, transport);
    }
    AutoLoadImage(state, form, platform, note);
    form.WidenDriveList();
    return found;
}

}  // namespace teskaro
