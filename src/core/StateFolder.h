// Where the program keeps its state for this user, as the environment names it.
#pragma once

#include <filesystem>
#include <optional>

namespace teskaro {

// The program's state folder for this user: $XDG_STATE_HOME/teskaro (an absolute
// XDG_STATE_HOME only), else $HOME/.local/state/teskaro; nothing when neither is set.
std::optional<std::filesystem::path> UserStateFolderFromEnvironment();

// The simulated drives' state folder: TESKARO_SIM_STATE, else the user's state folder; nothing
// when none of them is set.
std::optional<std::filesystem::path> SimStateFolderFromEnvironment();

}  // namespace teskaro
