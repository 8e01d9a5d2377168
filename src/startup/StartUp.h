// The start-up sequence that runs while the main window is created.
#pragma once

#include <optional>
#include <string_view>

#include "AutoMode.h"
#include "DriveList.h"
#include "FlashState.h"
#include "FormPort.h"
#include "Platform.h"
#include "Transport.h"

namespace teskaro {

inline constexpr std::string_view ApplicationTitle = "TESKARO ORV";
inline constexpr std::string_view WrongPlatformText = "Run in WINDOWS 98/ME !!";

// The main window's creation handler: runs once, as the window is built, before it is shown.
// ResolveAutoRunName, the transfer buffer, the platform check, drive discovery, AutoLoadImage
// and the widening of the drive list, in that order, on every path. Returns what discovery
// found; nothing when the platform check refused before it.
// note is told what automatic mode decided, and why its image did not open.
std::optional<DiscoveryOutcome> FormCreate(FlashState& state, FormPort& form, Platform& platform,
                                           Transport& transport, const AutoModeNote& note = {});

}  // namespace teskaro
