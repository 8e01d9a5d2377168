// What flash decides about the listed drives before anything is sent: which drives it takes for
// an image, and for each one whether it would write it, leave it alone because it already runs
// the image's revision (--skip-current), or refuse it and why. Pure: it reads the identities that
// discovery found and sends nothing, so a dry run and a real flash decide alike, for one drive or
// for many.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IdentityText.h"

namespace teskaro::cli {

// The stable codes of the error object that a choice of drives can end with.
inline constexpr std::string_view NoSuchDriveError = "no_such_drive";
inline constexpr std::string_view DifferentModelError = "different_model";

// A drive as discovery listed it: its index in the list, its address and its list text (the
// INQUIRY's vendor, product and revision).
struct ListedDrive {
    int Index = 0;
    int Adapter = 0;
    int Target = 0;
    std::string Entry;
    // The unit serial number the scan read; nothing: the drive gave none.
    std::optional<std::string> Serial{};
};

enum class Verdict {
    Write,    // the drive takes the image: flash writes it
    Current,  // it already runs the image's revision and --skip-current leaves it alone
    Refused,  // flash would not write it: Reason says why
};

// The word the documents use for a verdict: "write", "current", "refused".
std::string_view VerdictName(Verdict verdict);

struct DriveVerdict {
    ListedDrive Drive;
    ModelText Model;        // the drive's, from its list text
    RevisionText Revision;  // the drive's revision now
    Verdict Kind = Verdict::Refused;
    std::string Code;    // Refused: the error code
    std::string Reason;  // Refused: one line that says why and what to do
    // Current: it was written with this very image, which it runs only from its next power-up.
    bool WaitsForPowerCycle = false;
};

// The image as the choice needs it.
struct ImageIdentity {
    std::string ShownPath;  // the image's name, already made printable
    ModelText Model;
    RevisionText Revision;
};

struct DriveChoice {
    // The drives taken, in list order, each with its verdict; empty when Error is set.
    std::vector<DriveVerdict> Drives;
    std::string Code;   // when no drive could be taken at all: the error code
    std::string Error;  // and the line that says why and what to do
};

// Takes the drives requested (indexes of the list, in the order given), or with all every listed
// drive of the image's model, or else the first listed drive of the image's model. A requested
// drive of another model is refused, with or without skipCurrent; a drive of the model whose
// revision equals the image's, byte for byte, is Current when skipCurrent and Write otherwise.
DriveChoice ChooseDrives(const std::vector<ListedDrive>& listed, const ImageIdentity& image,
                         const std::vector<int>& requested, bool all, bool skipCurrent);

// Whether the drive's last download was of this very image and waits for the drive's next
// power-up (the flash history knows).
using PowerCycleWait = std::function<bool(const ListedDrive& drive)>;

// With --skip-current a drive that would be written but was written with this image already,
// and waits for a power cycle to run it, is left alone as Current too.
void LeaveWaitingAlone(DriveChoice& choice, const PowerCycleWait& waiting);

// What is said of a drive --skip-current leaves alone, after its place.
std::string LeftAloneLine(const DriveVerdict& drive);

// A model or revision for a line of text: up to a zero byte, trailing blanks left off, and
// unprintable bytes as \xXX.
std::string ReadableIdentity(std::string_view text);

// "drive 0 (adapter 0 target 1)"
std::string DrivePlace(const ListedDrive& drive);

}  // namespace teskaro::cli
