// Where the program keeps its state for this user, as its settings name it, and whether a folder
// found there can be trusted with it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Error.h"
#include "Settings.h"
#include "TransportKind.h"

namespace teskaro {

// The one rule for where what the program records is kept. The real drives': the user's state
// folder, $XDG_STATE_HOME/teskaro (an absolute XDG_STATE_HOME only, as the XDG rules say), else
// $HOME/.local/state/teskaro. The simulated drives' (their flashed firmware, their history):
// TESKARO_SIM_STATE, else the user's state folder. When no folder can be named, an error whose
// line says why ("neither XDG_STATE_HOME nor HOME is set", or that XDG_STATE_HOME is not an
// absolute path and HOME is not set; for the simulated drives after "TESKARO_SIM_STATE is not
// set, ").
Expected<std::filesystem::path> StateFolder(TransportKind kind, const Settings& settings);

// Why the folder shown as shown, as fstat or stat gave it, can't be trusted with this user's
// state files: another user owns it (root aside), or its group or others may write in it and
// no sticky bit keeps them from replacing what is there ("its folder /s is writable by others
// (mode 0777)"). Nothing when it can.
std::optional<std::string> UnsafeStateFolderReason(const struct stat& folder,
                                                   const std::filesystem::path& shown);

// Why a state file, as fstat or lstat gave it, is not this user's to use ("it belongs to user
// 65534, not to this one"). Nothing when it is.
std::optional<std::string> ForeignStateFileReason(const struct stat& file);

}  // namespace teskaro
