// The activation check of the command line's scan: every pending download of the flash history
// whose drive the scan found after a new boot is settled, and each drive found is given its last
// attempt. Shared by list and verify.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ActivationCheck.h"
#include "Discovery.h"
#include "DownloadAttempt.h"
#include "Error.h"
#include "FlashHistory.h"
#include "FlashVerdict.h"
#include "TerminalOutput.h"
#include "TransportKind.h"
#include "TransportSelection.h"

namespace teskaro::cli {

struct DriveActivations {
    // The history exists and could be read: only then is anything below known.
    bool HistoryFound = false;
    // Every attempt that was pending before the check, as it is after it, oldest first.
    std::vector<CheckedActivation> Checked;
    // For each drive found, in their order: its last attempt, when the history holds one.
    std::vector<std::optional<DownloadAttempt>> Last;
};

// The drives as the check compares them: the list text's model and revision, the serial.
SeenDrive Seen(const FoundDrive& drive);

// Runs the check over drives. The history is only read unless something is to be settled, and
// a missing history is no history, not an error; a history that can't be read or written is.
Expected<DriveActivations> CheckDriveActivations(TransportKind kind, const Settings& settings,
                                                 const std::vector<FoundDrive>& drives);

// What flash asks the history before it writes, from one reading of it: the history opened to
// read at the first question, and the machine's boot read once, for every drive and model that
// follows. A history that can't be read answers no to each question: the drives are then
// written as any others.
class FlashHistoryLookups {
public:
    FlashHistoryLookups(TransportKind kind, const Settings& settings)
        : kind_(kind), settings_(settings) {}

    // Whether the last download the history holds for drive (the same serial when both have one,
    // else its address and model) is of the image whose digest is sha256, done in this boot of
    // the machine and still pending.
    bool WaitsForPowerCycle(const ListedDrive& drive, std::string_view sha256);

    // How long the final command usually takes on drives of model (the list text's model), from
    // the newest successes the history holds of it; nothing when it holds too few (a flash never
    // waits on it).
    std::optional<UsualRange> UsualFinalCommand(std::string_view model);

private:
    // The history, opened at the first call; nothing when none is kept or it can't be read.
    FlashHistory* History();

    TransportKind kind_;
    const Settings& settings_;
    bool opened_ = false;
    std::unique_ptr<FlashHistory> history_;
    std::optional<std::string> boot_;
};

}  // namespace teskaro::cli
