// How the program's windows come and go around the message loop: made, run, and destroyed only
// once it is known that no final command is still with the drive.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>

#include "FlashState.h"

namespace teskaro {

// Makes the windows and runs the loop over them; a failure of either is handed to failed.
// When the loop is over while a final command's worker still waits on the drive, that worker
// will touch the transport and the window's queue when it returns: the program ends there, with
// nothing destroyed under it. Otherwise the windows are destroyed and 0 is returned.
template <typename Windows>
int RunWindowsUntilClosed(const FlashState& state,
                          const std::function<std::unique_ptr<Windows>()>& make,
                          const std::function<void(Windows&)>& run,
                          const std::function<void(const char* what)>& failed) {
    std::unique_ptr<Windows> windows;
    try {
        windows = make();
        run(*windows);
    } catch (const std::exception& failure) {
        failed(failure.what());
    }
    if (state.DownloadInProgress) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    windows.reset();
    return 0;
}

}  // namespace teskaro
