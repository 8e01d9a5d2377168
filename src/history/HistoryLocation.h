// Where the flash history is kept, for the real drives and for simulated ones.
#pragma once

#include <filesystem>

#include "Error.h"
#include "Settings.h"
#include "TransportKind.h"

namespace teskaro {

// Real drives: history.db in the user's state folder. Simulated drives keep theirs beside their
// flashed firmware, as simulated-history.db in their state folder, so a simulated download never
// shows up among real ones (StateFolder says which folders those are). When no folder can be
// named, StateFolder's error, which says why.
Expected<std::filesystem::path> HistoryPath(TransportKind kind, const Settings& settings);

}  // namespace teskaro
