// The power-off request a download may end with, made to systemd-logind over sd-bus.
#pragma once

#include <string>

#include "Error.h"
#include "Logind.h"

namespace teskaro {

// Asks systemd-logind to power the machine off, never forced and without an interactive
// authorization prompt. busAddress names the D-Bus to ask logind on; empty means the system
// bus. Nothing when the request was accepted, otherwise why not in words (its code the system's
// error number).
[[nodiscard]] MaybeError RequestSystemPowerOff(
    const std::string& busAddress = {}, const LogindRefusalWords& words = TerminalNoPowerOff);

}  // namespace teskaro
