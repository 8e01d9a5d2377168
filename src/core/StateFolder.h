// Where the program keeps its state for this user, as the environment names it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

namespace teskaro {

// The program's state folder for this user: $XDG_STATE_HOME/teskaro (an absolute
// XDG_STATE_HOME only), else $HOME/.local/state/teskaro; nothing when neither is set.
std::optional<std::filesystem::path> UserStateFolderFromEnvironment();

// The simulated drives' state folder: TESKARO_SIM_STATE, else the user's state folder; nothing
// when none of them is set.
std::optional<std::filesystem::path> SimStateFolderFromEnvironment();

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
