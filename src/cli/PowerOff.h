// The power-off request a download may end with, made to systemd-logind over sd-bus.
#pragma once

#include <string>

namespace teskaro::cli {

// Asks systemd-logind to power the machine off, never forced and without an interactive
// authorization prompt. busAddress names the D-Bus to ask logind on; empty means the system
// bus. Returns an empty string when the request was accepted, otherwise one line that says why
// not.
std::string RequestSystemPowerOff(const std::string& busAddress = {});

}  // namespace teskaro::cli
