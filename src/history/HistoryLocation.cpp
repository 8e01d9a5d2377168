/*
 * Builds the database's path from folders the environment names and, when there is none, words the
 * reason.
 */
#include "HistoryLocation.h"

#include <cstdlib>

#include "Echo.h"
#include "StateFolder.h"

namespace teskaro {

std::optional<std::filesystem::path> HistoryPath(TransportKind kind) {
    if (kind == TransportKind::SimulatedDrives) {
        const auto folder = SimStateFolderFromEnvironment();
        if (!folder) return {};
        return *folder / "simulated-history.db";
    }
    const auto folder = UserStateFolderFromEnvironment();
    if (!folder) return {};
    return *folder / "history.db";
}

std::string NoHistoryFolderReason(TransportKind kind) {
    const char* state = std::getenv("XDG_STATE_HOME");
    // An empty value counts as unset; only a non-empty one without a leading slash, such as
    // "state/x", is blamed.
    const bool relative = state != nullptr && *state != '\0' && *state != '/';
    std::string reason =
        relative ? "XDG_STATE_HOME is \"" + PrintableText(state, PathEchoLimit) +
                       "\", not an absolute path, so it is not used, and HOME is not set"
                 : std::string("neither XDG_STATE_HOME nor HOME is set");
    // Simulated drives have one more variable to try, so it goes in front of either reason.
    if (kind == TransportKind::SimulatedDrives) reason = "TESKARO_SIM_STATE is not set, " + reason;
    return reason;
}

}  // namespace teskaro
