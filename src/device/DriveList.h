// The window's drive list: the drives the scan found taken into the flash state at start, and
// the user's choice of another drive in the list.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Discovery.h"
#include "FlashState.h"
#include "FormPort.h"
#include "Platform.h"
#include "Transport.h"

namespace teskaro {

inline constexpr std::string_view AspiNotFoundText = "ASPI Not Found!!";
inline constexpr std::string_view DriveNotFoundText = "Drive Not Found!!";
inline constexpr std::string_view ChangeDriveCaption = "CHANGE DRIVE";
inline constexpr std::string_view NotOpenText = "NOT OPEN";

// What discovery found, for a front end that says more than the window's boxes.
struct DiscoveryOutcome {
    enum class Kind {
        DrivesFound,  // at least one CD-ROM-class drive is listed
        NotReady,     // the command path is not ready: nothing was sent
        NoDrive,      // the scan found no CD-ROM-class drive
    };
    Kind Result = Kind::NotReady;
    int DriveCount = 0;  // the drives listed
    // The drives the scan found beyond the list's DriveTableEntries: found, never listed.
    int Unlisted = 0;
    // Why, in one line fitting this kind of drive: the transport's reason for NotReady and
    // NoDrive; empty when it has none.
    std::string Why;
    // What the transport said about each INQUIRY that failed, in the order sent.
    std::vector<std::string> Details;
    // An INQUIRY could not be sent because another program holds its device: a drive may be
    // there, only busy.
    bool DriveBusy = false;
};

// The window's line for the drives its list leaves out: "16 drives found; the drive list shows
// the first 8". Empty when the list shows every drive found.
std::string UnlistedDrivesLine(const DiscoveryOutcome& outcome);

// The start-up step: fills the tables and the drive list, selects entry 0, and reports "ASPI Not
// Found!!" or "Drive Not Found!!" with a quit request.
DiscoveryOutcome RunDriveDiscovery(FlashState& state, FormPort& form, Platform& platform,
                                   Transport& transport);

// Sets DriveModel and DriveRevision from a list entry's text.
void TakeDriveIdentity(FlashState& state, std::string_view entry);

// Makes entry index of the drive list the selected drive: its number and the model and revision
// its entry shows, then the adapter and target that commands go to. announce, when given, runs in
// between: the window's change of drive shows its box there, and until the box is closed commands
// still go to the drive selected before. The list's own position is the caller's to set.
void SelectDrive(FlashState& state, const FormPort& form, int index,
                 const std::function<void()>& announce = {});

// The drive list's (ComboBox1) change handler: the user picked an entry.
void ComboBox1Change(FlashState& state, FormPort& form, Platform& platform);

}  // namespace teskaro
