/*
 * Settles pending download attempts by comparing the revision a drive reports after a new boot
 * with those in its history row. CheckActivations pairs each pending row with a scanned drive
 * through SameDrive, lets JudgeActivation decide and writes the verdict back. The boot text it is
 * given has to be in the form the rows keep, or every row would seem to come from another boot.
 */
#include "ActivationCheck.h"

#include <fstream>

#include "Echo.h"
#include "SimPowerCycle.h"
#include "StateFolder.h"

namespace teskaro {
namespace {

// Where the kernel says which boot this is: a new one every boot.
constexpr const char* BootIdFile = "/proc/sys/kernel/random/boot_id";

}  // namespace

// Two serials that differ mean another drive even at the same address, and two that match mean the
// same drive even after it moved. An attempt with no address recorded never matches by address.
bool SameDrive(const DownloadAttempt& attempt, const SeenDrive& drive) {
    if (attempt.Model != drive.Model) return false;
    if (!attempt.Serial.empty() && !drive.Serial.empty()) return attempt.Serial == drive.Serial;
    return attempt.Adapter == drive.Adapter && attempt.Target == drive.Target;
}

ActivationState JudgeActivation(const DownloadAttempt& attempt, std::string_view revisionNow) {
    // Tested first, because with equal revisions a match would fit both Verified and NotTaken.
    // From 1.07 to 1.08, a drive now reporting 1.08 is Verified, 1.07 NotTaken and 1.09 Other.
    if (attempt.RevisionInstalled == attempt.RevisionBefore) return ActivationState::Unknown;
    if (revisionNow == attempt.RevisionInstalled) return ActivationState::Verified;
    if (revisionNow == attempt.RevisionBefore) return ActivationState::NotTaken;
    return ActivationState::Other;
}

std::string ActivationWords(const DownloadAttempt& attempt) {
    const std::string name(ActivationName(attempt.Activation));
    switch (attempt.Activation) {
        case ActivationState::None:
            return {};
        case ActivationState::Pending:
            return name + " (" + std::string(PendingNote) + ")";
        case ActivationState::Verified:
            return name + " (runs " + PrintableText(attempt.RevisionInstalled) + ")";
        case ActivationState::NotTaken:
            return name + " (" + std::string(NotTakenNote) + ")";
        case ActivationState::Other:
            return name + " (reports " + PrintableText(attempt.RevisionAfter) + ", not " +
                   PrintableText(attempt.RevisionInstalled) + ")";
        case ActivationState::Unknown:
            return name + " (" + std::string(UnknownNote) + ")";
    }
    // Reached only by a value outside the enumerators above.
    return name;
}

std::string MachineBoot(TransportKind kind, const Settings& settings) {
    if (kind == TransportKind::SimulatedDrives) {
        const auto folder = StateFolder(kind, settings);
        if (!folder) return {};
        // The prefix keeps a simulated boot from ever equalling a kernel boot id.
        return "simulated boot " + std::to_string(SimBootCount(*folder));
    }
    std::ifstream file(BootIdFile);
    std::string id;
    if (!std::getline(file, id)) return {};
    return id;
}

Expected<std::vector<CheckedActivation>> CheckActivations(
    FlashHistory& history, std::string_view boot, const std::vector<SeenDrive>& drives,
    std::chrono::system_clock::time_point now) {
    auto pending = history.Pending();
    if (!pending) return std::move(pending).Problem();
    std::vector<CheckedActivation> checked;
    for (DownloadAttempt& attempt : *pending) {
        CheckedActivation one{std::move(attempt)};
        DownloadAttempt& row = one.Attempt;
        // Both boots must be known: a row without one stays pending rather than being judged on a
        // guess.
        one.NewBoot = !boot.empty() && !row.BootId.empty() && row.BootId != boot;
        for (const SeenDrive& drive : drives) {
            if (!SameDrive(row, drive)) continue;
            one.Seen = true;
            // In the same boot the old firmware may still be running, so the drive counts as seen
            // but its revision proves nothing yet.
            if (!one.NewBoot) break;
            row.Activation = JudgeActivation(row, drive.Revision);
            row.RevisionAfter = drive.Revision;
            row.ActivationChanged = now;
            // Rows written before a failure stay settled and are no longer pending, so a later
            // check takes up only the rest.
            const auto written = history.RecordActivation(row);
            if (!written) return std::move(written).Problem();
            break;
        }
        checked.push_back(std::move(one));
    }
    return checked;
}

Expected<std::optional<DownloadAttempt>> LastAttemptOn(FlashHistory& history,
                                                       const SeenDrive& drive) {
    // The lookup finds rows by address or serial, newest first, and SameDrive then passes over
    // those of another drive that once sat at this address.
    return history.NewestAt(
        drive.Adapter, drive.Target, drive.Serial,
        [&drive](const DownloadAttempt& attempt) { return SameDrive(attempt, drive); });
}

}  // namespace teskaro
