/*
 * Matches the drives a scan found against the flash history, by way of a SeenDrive made from each
 * one's entry and serial. CheckDriveActivations reads the pending attempts first, swaps its reader
 * for a writer only if one of them can be settled, then runs the check and looks up last attempts
 * through whichever handle it holds. FlashHistoryLookups instead opens one reader on demand, keeps
 * it with the boot identity for later questions, and turns a failure into "no" or nothing.
 */
#include "DriveActivations.h"

#include "FlashHistory.h"
#include "HistoryLocation.h"

namespace teskaro::cli {

SeenDrive Seen(const FoundDrive& drive) {
    return {drive.Adapter, drive.Target, std::string(EntryModel(drive.Entry).Shown()),
            std::string(EntryRevision(drive.Entry).Shown()), drive.Serial.value_or("")};
}

Expected<DriveActivations> CheckDriveActivations(TransportKind kind, const Settings& settings,
                                                 const std::vector<FoundDrive>& drives) {
    DriveActivations found;
    const auto path = HistoryPath(kind, settings);
    if (!path) return found;  // nowhere to keep one: none was kept
    auto reader = OpenHistoryToRead(*path);
    if (!reader) return std::move(reader).Problem();
    // Success with a null pointer means there is no history to read, so HistoryFound stays false
    // and the caller gets no error.
    if (!*reader) return found;
    std::vector<SeenDrive> seen;
    for (const FoundDrive& drive : drives) seen.push_back(Seen(drive));

    auto pending = (*reader)->Pending();
    if (!pending) return std::move(pending).Problem();
    std::unique_ptr<FlashHistory> history = std::move(*reader);
    const std::string boot = MachineBoot(kind, settings);
    bool settles = false;
    // A pending attempt counts only if both boot identities are known and differ: one made in boot
    // "A" settles in boot "B", but not in "A" or when either is empty.
    for (const DownloadAttempt& attempt : *pending)
        for (const SeenDrive& drive : seen)
            settles = settles || (SameDrive(attempt, drive) && !boot.empty() &&
                                  !attempt.BootId.empty() && attempt.BootId != boot);
    // Written only when a drive has come back after a new boot.
    if (settles) {
        // The reader is destroyed before the same path is opened for writing, so this function
        // never holds both at once.
        history.reset();
        auto writer = OpenHistory(*path);
        if (!writer) return std::move(writer).Problem();
        history = std::move(*writer);
    }
    auto checked = CheckActivations(*history, boot, seen);
    if (!checked) return std::move(checked).Problem();
    found.HistoryFound = true;
    found.Checked = std::move(*checked);
    // One entry is pushed per drive, even an empty one, so Last[i] belongs to drives[i].
    for (const SeenDrive& drive : seen) {
        auto last = LastAttemptOn(*history, drive);
        if (!last) return std::move(last).Problem();
        found.Last.push_back(std::move(*last));
    }
    return found;
}

FlashHistory* FlashHistoryLookups::History() {
    if (!opened_) {
        // Set before the attempt, so a failed opening is not retried at each question.
        opened_ = true;
        if (const auto path = HistoryPath(kind_, settings_))
            if (auto reader = OpenHistoryToRead(*path); reader && *reader)
                history_ = std::move(*reader);
    }
    return history_.get();
}

bool FlashHistoryLookups::WaitsForPowerCycle(const ListedDrive& drive, std::string_view sha256) {
    if (sha256.empty()) return false;
    FlashHistory* history = History();
    if (history == nullptr) return false;
    const SeenDrive seen{drive.Adapter, drive.Target, std::string(EntryModel(drive.Entry).Shown()),
                         std::string(EntryRevision(drive.Entry).Shown()),
                         // Another drive put in this one's place is not the one waiting.
                         drive.Serial.value_or("")};
    const auto last = LastAttemptOn(*history, seen);
    if (!last || !*last) return false;
    const DownloadAttempt& attempt = **last;
    // An empty boot identity is kept too, and then the answer below is no.
    if (!boot_) boot_ = MachineBoot(kind_, settings_);
    return attempt.Activation == ActivationState::Pending && attempt.ImageSha256 == sha256 &&
           !boot_->empty() && attempt.BootId == *boot_;
}

std::optional<UsualRange> FlashHistoryLookups::UsualFinalCommand(std::string_view model) {
    FlashHistory* history = History();
    if (history == nullptr) return std::nullopt;
    auto times = history->FinalCommandTimes(model, UsualFinalCommandSuccesses);
    if (!times) return std::nullopt;
    const auto usual = UsualFinalCommandOf(std::move(*times));
    if (!usual) return std::nullopt;
    return UsualRange{usual->P50, usual->P95};
}

}  // namespace teskaro::cli
