// Finding the CD-ROM-class drives behind every host adapter at start, and the user's choice of
// another drive in the list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCommands.h"
#include "FlashState.h"
#include "FormPort.h"
#include "Platform.h"
#include "Transport.h"

namespace teskaro {

inline constexpr std::string_view AspiNotFoundText = "ASPI Not Found!!";
inline constexpr std::string_view DriveNotFoundText = "Drive Not Found!!";
inline constexpr std::string_view ChangeDriveCaption = "CHANGE DRIVE";
inline constexpr std::string_view NotOpenText = "NOT OPEN";

// A drive found by the scan: where it is and its list text (INQUIRY bytes 8 to 35, cut at a
// zero byte).
struct FoundDrive {
    std::uint8_t Adapter = 0;
    std::uint8_t Target = 0;
    std::string Entry;
    InquiryIdentity Identity;  // what it answered, whole
    // The unit serial number the drive gave, its padding cut off; nothing for a drive that has
    // none, or that was not asked (the window's scan asks no drive for it).
    std::optional<std::string> Serial{};
};

// The unit serial number of the drive at (adapter, target): the list of vital product data
// pages first, and the serial page only when that list names it. A drive without such pages
// (it refuses the INQUIRY, or its list lacks the serial page) or with a blank serial has none:
// nothing is retried and nothing is said. Two commands at most.
std::optional<std::string> ReadDriveSerial(Transport& transport, std::uint8_t adapter,
                                           std::uint8_t target);

// Whether the command line's scan also asks each CD-ROM-class drive for its serial number.
enum class SerialQuery {
    Skip,
    Ask,
};

// What the scan's buffer holds: INQUIRY's data and the zero byte written after it.
inline constexpr std::size_t ScanBufferLength = InquiryDataLength + 1;

// The support query and the INQUIRY scan of targets 0..7 of every adapter, in adapter then
// target order, through ExecuteScsiCommand into buffer (at least ScanBufferLength bytes). Returns
// false, with no command sent, when the command path is not ready. Every drive found is returned,
// however many: the window keeps the first DriveTableEntries of them. What the transport said about
// each failed INQUIRY goes into details when given; busy, when given, is set when an INQUIRY found
// its device held by another program. Shared by the window and the command line.
bool ScanDrives(Transport& transport, std::uint8_t* buffer, std::uint8_t& adapterCount,
                std::vector<FoundDrive>& drives, std::vector<std::string>* details = nullptr,
                bool* busy = nullptr);

// The most adapters the side-by-side scan asks at once.
inline constexpr int MaxScanWorkers = 16;

// The command line's scan: the same support query and the same INQUIRY commands as ScanDrives,
// but the adapters side by side, each on a thread and a buffer of its own with its targets in
// order, so that a machine with many host adapters is scanned in about the time of one. The
// drives, the details and busy come out as ScanDrives gives them, in adapter then target order.
// With SerialQuery::Ask each CD-ROM-class drive found is asked for its serial (ReadDriveSerial)
// right after its INQUIRY, on its adapter's thread. The window keeps ScanDrives: one INQUIRY at a
// time into its one transfer buffer, nothing more.
bool ScanDrivesSideBySide(Transport& transport, std::uint8_t& adapterCount,
                          std::vector<FoundDrive>& drives,
                          std::vector<std::string>* details = nullptr, bool* busy = nullptr,
                          SerialQuery serials = SerialQuery::Skip);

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

// The model (first 24 characters) and revision (the 4 after) of a list entry's text.
ModelText EntryModel(std::string_view entry);
RevisionText EntryRevision(std::string_view entry);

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
