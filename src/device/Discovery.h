// Finding the CD-ROM-class drives behind every host adapter: the scan both front ends make, and
// the serial number a drive gives. The window's list of them is in DriveList.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCommands.h"
#include "IdentityText.h"
#include "InquiryIdentity.h"
#include "Transport.h"

namespace teskaro {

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

// The model (first 24 characters) and revision (the 4 after) of a list entry's text.
ModelText EntryModel(std::string_view entry);
RevisionText EntryRevision(std::string_view entry);

}  // namespace teskaro
