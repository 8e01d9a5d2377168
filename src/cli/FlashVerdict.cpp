#include "FlashVerdict.h"

#include "ActivationCheck.h"
#include "Discovery.h"
#include "Echo.h"

namespace teskaro::cli {
namespace {

// Model and revision are filled in before the model test, so a refused drive can still be shown
// with both.
DriveVerdict Judge(const ListedDrive& drive, const ImageIdentity& image, bool skipCurrent) {
    DriveVerdict verdict;
    verdict.Drive = drive;
    verdict.Model = EntryModel(drive.Entry);
    verdict.Revision = EntryRevision(drive.Entry);
    if (verdict.Model.Raw() != image.Model.Raw()) {
        verdict.Kind = Verdict::Refused;
        verdict.Code = DifferentModelError;
        verdict.Reason = "Different Model !!: " + image.ShownPath + " is for \"" +
                         ReadableIdentity(image.Model.Shown()) + "\" but drive " +
                         std::to_string(drive.Index) + " is \"" +
                         ReadableIdentity(verdict.Model.Shown()) +
                         "\": pick a drive of that model (teskaro-cli list) or use the image "
                         "made for this one";
        return verdict;
    }
    // Byte for byte over the whole width, as identities are compared everywhere.
    const bool current = verdict.Revision.Raw() == image.Revision.Raw();
    // Only equality counts, not older or newer: a drive at "1.1" given a "1.0" image is Write even
    // with skipCurrent.
    verdict.Kind = current && skipCurrent ? Verdict::Current : Verdict::Write;
    return verdict;
}

}  // namespace

std::string_view VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Write:
            return "write";
        case Verdict::Current:
            return "current";
        case Verdict::Refused:
            return "refused";
    }
    return "refused";
}

// Only trailing spaces go; leading and inner ones stay.
std::string ReadableIdentity(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return PrintableText(text);
}

std::string DrivePlace(const ListedDrive& drive) {
    return "drive " + std::to_string(drive.Index) + " (adapter " + std::to_string(drive.Adapter) +
           " target " + std::to_string(drive.Target) + ")";
}

DriveChoice ChooseDrives(const std::vector<ListedDrive>& listed, const ImageIdentity& image,
                         const std::vector<int>& requested, bool all, bool skipCurrent) {
    DriveChoice choice;
    const int count = static_cast<int>(listed.size());
    for (const int index : requested) {
        // One bad index drops the verdicts already made: asking for 0 and 7 of two drives takes
        // neither.
        if (index < 0 || index >= count) {
            choice.Drives.clear();
            choice.Code = NoSuchDriveError;
            choice.Error =
                "there is no drive " + std::to_string(index) + ": " +
                (count == 1 ? std::string("only drive 0 is listed")
                            : "drives 0 to " + std::to_string(count - 1) + " are listed") +
                " (teskaro-cli list shows them)";
            return choice;
        }
        choice.Drives.push_back(Judge(listed[static_cast<std::size_t>(index)], image, skipCurrent));
    }
    // Explicit requests win over all, even if each drive was refused.
    if (!requested.empty()) return choice;
    for (const ListedDrive& drive : listed) {
        if (EntryModel(drive.Entry).Raw() != image.Model.Raw()) continue;
        choice.Drives.push_back(Judge(drive, image, skipCurrent));
        // The first match ends the search even when it is Current; no later drive is tried.
        if (!all) return choice;
    }
    if (!choice.Drives.empty()) return choice;
    choice.Code = DifferentModelError;
    choice.Error = "no listed drive is a \"" + ReadableIdentity(image.Model.Shown()) +
                   "\", the model " + image.ShownPath +
                   " is for: teskaro-cli list shows the drives; use the image made for yours";
    return choice;
}

void LeaveWaitingAlone(DriveChoice& choice, const PowerCycleWait& waiting) {
    if (!waiting) return;
    for (DriveVerdict& drive : choice.Drives) {
        if (drive.Kind != Verdict::Write || !waiting(drive.Drive)) continue;
        drive.Kind = Verdict::Current;
        drive.WaitsForPowerCycle = true;
    }
}

std::string LeftAloneLine(const DriveVerdict& drive) {
    if (drive.WaitsForPowerCycle)
        return ": " + std::string(PendingNote) +
               " (this very image); left alone, nothing was sent (--skip-current)";
    return " is already at " + ReadableIdentity(drive.Revision.Shown()) +
           ": left alone, nothing was sent (--skip-current)";
}

}  // namespace teskaro::cli
