// Lines the command line's commands share: what the discovery's outcomes mean and what to do,
// in words that fit the drives in use (real drives or a simulated set).
#pragma once

#include <string>
#include <string_view>

#include "Transport.h"

namespace teskaro::cli {

inline constexpr std::string_view CommandPathNotReadyText =
    "the drive command path is not ready (ASPI Not Found!!)";
inline constexpr std::string_view NoDriveText =
    "no CD-ROM-class drive was found (Drive Not Found!!)";

inline std::string CommandPathNotReadyLine(const Transport& drives) {
    const std::string reason = drives.NotReadyReason();
    return std::string(CommandPathNotReadyText) + (reason.empty() ? "" : ": " + reason);
}

inline std::string NoDriveLine(const Transport& drives) {
    const std::string reason = drives.NoDriveReason();
    return std::string(NoDriveText) + (reason.empty() ? "" : ": " + reason);
}

}  // namespace teskaro::cli
