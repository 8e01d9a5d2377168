// Where the flash history is kept, for the real drives and for simulated ones.
#pragma once

#include <filesystem>
#include <optional>

#include "TransportSelection.h"

namespace teskaro {

// Real drives: history.db in the user's state folder ($XDG_STATE_HOME/teskaro, else
// ~/.local/state/teskaro). Simulated drives keep theirs beside their flashed firmware, as
// simulated-history.db in their state folder (TESKARO_SIM_STATE, else the same folder), so a
// simulated download never shows up among real ones. Nothing when no folder can be named.
std::optional<std::filesystem::path> HistoryPath(TransportKind kind);

}  // namespace teskaro
