// Where the flash history is kept, for the real drives and for simulated ones.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "TransportKind.h"

namespace teskaro {

// Real drives: history.db in the user's state folder ($XDG_STATE_HOME/teskaro, else
// ~/.local/state/teskaro). Simulated drives keep theirs beside their flashed firmware, as
// simulated-history.db in their state folder (TESKARO_SIM_STATE, else the same folder), so a
// simulated download never shows up among real ones. Nothing when no folder can be named.
std::optional<std::filesystem::path> HistoryPath(TransportKind kind);

// Why HistoryPath(kind) names nothing, as the environment stands: "neither XDG_STATE_HOME nor
// HOME is set", or that XDG_STATE_HOME is set but not to an absolute path.
std::string NoHistoryFolderReason(TransportKind kind);

}  // namespace teskaro
