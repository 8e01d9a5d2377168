// Lines the command line's commands share: what the discovery's outcomes mean and what to do,
// in words that fit the drives in use (real drives or a simulated set).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Hex.h"
#include "Transport.h"

namespace teskaro::cli {

// A bare fragment without a full stop, since CommandPathNotReadyLine may append a colon and the
// reason.
inline constexpr std::string_view CommandPathNotReadyText =
    "the drive command path is not ready (ASPI Not Found!!)";
inline constexpr std::string_view NoDriveText =
    "no CD-ROM-class drive was found (Drive Not Found!!)";

// reason: why, as discovery's outcome or the transport gives it; empty when there is none.
inline std::string CommandPathNotReadyLine(const std::string& reason) {
    // The view is copied into a std::string so the rest can be appended. With an empty reason the
    // colon goes too, so the line doesn't end in a dangling one.
    return std::string(CommandPathNotReadyText) + (reason.empty() ? "" : ": " + reason);
}

// FindDrives uses this only when the scan met no busy drive; otherwise NoDriveBusyLine takes its
// place.
inline std::string NoDriveLine(const std::string& reason) {
    return std::string(NoDriveText) + (reason.empty() ? "" : ": " + reason);
}

// flash's lines, for one drive or for many.
constexpr std::string_view NeedsYesLine =
    "standard input is not a terminal, so flash can't ask for confirmation: pass --yes to "
    "write without asking";
constexpr std::string_view NotConfirmedLine = "not confirmed: nothing was written to the drive";
constexpr std::string_view NotConfirmedDrivesLine =
    "not confirmed: nothing was written to any drive";
constexpr std::string_view SimulatedInhibitorLine =
    "simulated drives: no shutdown lock is taken, none is needed";
constexpr std::string_view InhibitorNotHeldLine =
    "the shutdown lock is not held: keep this machine from suspending or powering off until the "
    "download has ended";
constexpr std::string_view SimulatedPowerOffLine = "the simulated machine powers off";
constexpr std::string_view PowerOffHint = ": power the machine off yourself";
constexpr std::string_view NoPowerOffAfterFailureLine =
    "the download did not succeed, so the machine is not powered off";
constexpr std::string_view NoPowerOffAfterSignalLine =
    "a signal asked this program to stop, so the machine is not powered off";

// FindDrives writes the scan's details first, and "the line above" points to them.
constexpr std::string_view NoDriveBusyLine =
    "no CD-ROM-class drive could be asked what it is: another program is using it (the line "
    "above says which); let that program finish, then try again";

// A signal before the download began, at the question or before it.
inline std::string InterruptedBeforeLine(std::string_view signal) {
    return "interrupted by " + std::string(signal) +
           " before the download began: nothing was sent to any drive; run flash again";
}

}  // namespace teskaro::cli
