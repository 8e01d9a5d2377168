// Lines the command line's commands share: what the discovery's outcomes mean and what to do,
// in words that fit the drives in use (real drives or a simulated set).
#pragma once

#include <string>
#include <string_view>

namespace teskaro::cli {

inline constexpr std::string_view CommandPathNotReadyText =
    "the drive command path is not ready (ASPI Not Found!!)";
inline constexpr std::string_view NoDriveText =
    "no CD-ROM-class drive was found (Drive Not Found!!)";

// reason: why, as discovery's outcome or the transport gives it; empty when there is none.
inline std::string CommandPathNotReadyLine(const std::string& reason) {
    return std::string(CommandPathNotReadyText) + (reason.empty() ? "" : ": " + reason);
}

inline std::string NoDriveLine(const std::string& reason) {
    return std::string(NoDriveText) + (reason.empty() ? "" : ": " + reason);
}

}  // namespace teskaro::cli
