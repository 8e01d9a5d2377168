// The power-off request a download may end with, made to systemd-logind over D-Bus.
#pragma once

#include <string>

namespace teskaro::cli {

// Asks systemd-logind to power the machine off, never forced and without an interactive
// authorization prompt, by running busctl with a fixed argument list (no shell, nothing from
// the user in it). Returns an empty string when the request was accepted, otherwise one line
// that says why not.
std::string RequestSystemPowerOff();

}  // namespace teskaro::cli
