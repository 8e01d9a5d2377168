#include "HistoryLocation.h"

#include "SimFirmwareStore.h"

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

}  // namespace teskaro
