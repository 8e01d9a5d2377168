// Keeps each simulated drive's flashed firmware (its revision and the image it took) in a state
// folder, so that a restart shows the new revision as a real drive would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "SimDrive.h"

namespace teskaro {

// The program's state folder for this user: $XDG_STATE_HOME/teskaro (an absolute
// XDG_STATE_HOME only), else $HOME/.local/state/teskaro; nothing when neither is set.
std::optional<std::filesystem::path> UserStateFolderFromEnvironment();

// TESKARO_SIM_STATE, else the user's state folder; nothing when none of them is set.
std::optional<std::filesystem::path> SimStateFolderFromEnvironment();

class SimFirmwareStore {
public:
    explicit SimFirmwareStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The firmware kept for the drive at (adapter, target), when there is any and its image's
    // identification record names model: a state folder shared by several sets must not hand
    // one model's revision to another.
    [[nodiscard]] std::optional<SimFirmware> Load(std::uint8_t adapter, std::uint8_t target,
                                                  const std::string& model) const;

    // Keeps the firmware; returns an error line when it could not, empty otherwise.
    [[nodiscard]] std::string Save(std::uint8_t adapter, std::uint8_t target,
                                   const SimFirmware& firmware) const;

    [[nodiscard]] std::filesystem::path RevisionPath(std::uint8_t adapter,
                                                     std::uint8_t target) const;
    [[nodiscard]] std::filesystem::path ImagePath(std::uint8_t adapter, std::uint8_t target) const;

private:
    std::filesystem::path folder_;
};

// True when path names a regular file or nothing: the simulated drives write and read only
// plain files, never a device node a link or a setting might point at.
bool IsPlainFileOrAbsent(const std::filesystem::path& path);

}  // namespace teskaro
