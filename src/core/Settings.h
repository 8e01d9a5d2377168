// The program's settings from its environment, read once as it starts. Both front ends and
// teskaro-simd take them before anything else and hand them to what needs them; nothing below
// reads the environment itself, so what the program was started with is what it runs by. The
// libraries it uses read their own variables (Qt its platform and paths, sd-bus the bus's
// address), as they would in any program.
#pragma once

#include <optional>
#include <string>

namespace teskaro {

struct Settings {
    // TESKARO_DRIVES as it was set, even empty (a value the program refuses); nothing when unset.
    std::optional<std::string> Drives{};
    // The others: nothing when unset or empty, as an empty value is taken for none.
    std::optional<std::string> SimState{};   // TESKARO_SIM_STATE: the simulated drives' folder
    std::optional<std::string> SimTrace{};   // TESKARO_SIM_TRACE: where their commands are traced
    std::optional<std::string> Record{};     // TESKARO_RECORD: the window's session recording
    std::optional<std::string> StateHome{};  // XDG_STATE_HOME, absolute or not
    std::optional<std::string> Home{};       // HOME
};

// The settings the environment holds now. The only place the program reads its environment.
Settings SettingsFromEnvironment();

}  // namespace teskaro
