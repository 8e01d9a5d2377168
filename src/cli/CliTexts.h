// Lines the command line's commands share: what the discovery's outcomes mean and what to do.
#pragma once

#include <string_view>

namespace teskaro::cli {

inline constexpr std::string_view CommandPathNotReadyLine =
    "the drive command path is not ready (ASPI Not Found!!): load the SCSI generic driver "
    "(modprobe sg) and check that a drive is attached, or set TESKARO_DRIVES=sim for the "
    "simulated drives";
inline constexpr std::string_view NoDriveLine =
    "no CD-ROM-class drive was found (Drive Not Found!!): attach and power the drive, then try "
    "again; TESKARO_DRIVES=sim gives simulated drives";

}  // namespace teskaro::cli
