// The description of a set of simulated drives: the built-in set, and the parser of a set file
// (one drive a line, key=value words). Parsing is a pure function of the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Error.h"
#include "InquiryIdentity.h"

namespace teskaro {

// The longest serial number a set file may give a drive.
inline constexpr std::size_t MaxSimSerialLength = 32;

// One simulated drive as a set describes it.
struct SimDriveDescription {
    std::uint8_t Adapter = 0;
    std::uint8_t Target = 0;
    std::uint8_t Peripheral = CdRomPeripheral;
    std::string Vendor;    // at most 8 characters; padded with spaces in INQUIRY data
    std::string Product;   // at most 16
    std::string Revision;  // at most 4
    int BlockKiB = 64;     // the bytes kept of each full transfer, in KiB
    int LatencyMs = 0;     // every command takes this long
    int FinalMs = 0;       // a good final command takes this much longer: the flash programming
    int FailAt = 0;        // the FailAt-th download command answers FailStatus; 0 never
    std::uint8_t FailStatus = 4;
    int GoneAfter = 0;  // after this many download commands the drive is gone; 0 never
    // The unit serial number its vital product data gives; nothing: no serial page, its list of
    // pages names only itself.
    std::optional<std::string> Serial{};
    // An old drive with no vital product data at all: it refuses every such INQUIRY.
    bool VitalProductData = true;
    // Runs firmware it took only from its next power-up, as real drives do: until the state
    // folder's boot counter moves on it reports the revision it ran before.
    bool ActivatesAtPowerCycle = false;
    // Such a drive that, at that power-up, does not take the new firmware and goes on running
    // the old: the firmware was written and not taken.
    bool RefusesActivation = false;
    // Another device at the same place: from the BecomesAt-th INQUIRY on (1 for the first) the
    // drive answers as, and is, the device the Becomes fields describe, as when a drive is
    // unplugged and another plugged in, or flashed by someone else. 0 never; a field not given
    // stays the drive's own.
    int BecomesAt = 0;
    std::optional<std::uint8_t> BecomesPeripheral{};
    std::optional<std::string> BecomesVendor{};
    std::optional<std::string> BecomesProduct{};
    std::optional<std::string> BecomesRevision{};
    std::optional<std::string> BecomesSerial{};  // the unit serial number it gives from then on
};

struct SimDriveSet {
    std::vector<SimDriveDescription> Drives;
    // From a `support` line; otherwise the highest adapter named + 1, ready.
    std::optional<std::uint8_t> SupportAdapters;
    std::optional<bool> SupportReady;
};

// The set the program runs with under TESKARO_DRIVES=sim: a disk at adapter 0 target 0 and a
// CD-ROM drive at adapter 0 target 1.
SimDriveSet BuiltInSimDriveSet();

// Reads a set file's text. Stops at the first line it can't read: the error's line is that
// line's number (1-based) and what is wrong on it, "3: unterminated quote", so that a caller
// puts the file's name and a colon in front and gives the usual FILE:LINE: form. Its code is 0.
Expected<SimDriveSet> ParseSimDriveSet(std::string_view text);

// The support word the set gives: bits 0-7 adapters, bits 8-15 ready.
std::uint32_t SimSupportWord(const SimDriveSet& set);

// What in the set keeps its command path from being ready, and what to change; empty when the
// path is ready.
std::string SimSetNotReadyReason(const SimDriveSet& set);
// What in the set keeps a scan from finding a CD-ROM-class drive, and what to change; empty when
// a scan finds one.
std::string SimSetNoDriveReason(const SimDriveSet& set);

}  // namespace teskaro
