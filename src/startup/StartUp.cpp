#include "StartUp.h"

#include "AutoMode.h"
#include "Discovery.h"

namespace teskaro {

void FormCreate(FlashState& state, FormPort& form, Platform& platform, Transport& transport) {
    ResolveAutoRunName(state, platform);
    if (!state.TransferBuffer)
        state.TransferBuffer = std::make_unique<std::uint8_t[]>(TransferBufferSize);

    if (platform.IsNtFamily()) {
        state.AutoRunMode = 0;
        platform.MessageBoxA(WrongPlatformText, MessageCaption, MB_SYSTEMMODAL | MB_ICONERROR);
        platform.PostQuitMessage(0);
    } else {
        RunDriveDiscovery(state, form, platform, transport);
    }
    AutoLoadImage(state, form, platform);
    form.WidenDriveList();
}

}  // namespace teskaro
