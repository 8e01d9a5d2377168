/*
 * Builds the history database's path by appending a file name, chosen by transport kind, to the
 * state folder.
 */
#include "HistoryLocation.h"

#include "StateFolder.h"

namespace teskaro {

Expected<std::filesystem::path> HistoryPath(TransportKind kind, const Settings& settings) {
    auto folder = StateFolder(kind, settings);
    if (!folder) return folder;
    // Dereferencing needs the error return above to come first.
    return *folder /
           (kind == TransportKind::SimulatedDrives ? "simulated-history.db" : "history.db");
}

}  // namespace teskaro
