// The Download command: sends every block but the last on the user-interface thread, then hands
// the last one to the final command worker.
#pragma once

#include <string_view>

#include "FlashState.h"
#include "FormPort.h"
#include "Platform.h"
#include "Transport.h"

namespace teskaro {

inline constexpr std::string_view FlashFileNotOpenedText = "Flash File Not Opened!!";
inline constexpr std::string_view WaitText = "WAIT..";
inline constexpr std::string_view BlockFailText = " DOWNLOAD FAIL!! ";

void ToolButton2Click(FlashState& state, FormPort& form, Platform& platform, Transport& transport);

}  // namespace teskaro
