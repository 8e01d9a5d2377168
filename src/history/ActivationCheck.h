// Whether the drives took what they were given: a drive runs new firmware only from its next
// power-up, so a download that ended done is pending until a scan after a new boot of the
// machine finds the drive again, and its revision then says what became of it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DownloadAttempt.h"
#include "Error.h"
#include "FlashHistory.h"
#include "Settings.h"
#include "TransportKind.h"

namespace teskaro {

// What is said with each activation state, after it.
inline constexpr std::string_view PendingNote = "written, waiting for a power cycle";
inline constexpr std::string_view NotTakenNote =
    "the drive still reports the revision it had before: a warm reboot may not power a drive "
    "down; power the machine off fully, then check again";
inline constexpr std::string_view UnknownNote =
    "the image carries the revision the drive had before, so its revision can't tell whether "
    "the new firmware runs";

// A drive as a scan found it: where, its model and revision as the history keeps them (the
// list text's), and its serial (empty when it gave none).
struct SeenDrive {
    int Adapter = 0;
    int Target = 0;
    std::string Model;
    std::string Revision;
    std::string Serial;
};

// Whether attempt was made on drive: the same serial when both have one, else the same address;
// the same model either way.
bool SameDrive(const DownloadAttempt& attempt, const SeenDrive& drive);

// What a drive that reports revisionNow after a new boot tells of attempt.
ActivationState JudgeActivation(const DownloadAttempt& attempt, std::string_view revisionNow);

// The activation with what is said with it, for a line: "pending (written, waiting for a power
// cycle)", "other (reports 1.09)", ...; empty for None.
std::string ActivationWords(const DownloadAttempt& attempt);

// The machine's boot, for the drives of kind: the real drives' the kernel's boot id; the
// simulated ones' the boot counter of their state folder (so a test never depends on the real
// one). Empty when it can't be known: no activation can be told then.
std::string MachineBoot(TransportKind kind, const Settings& settings);

// One pending attempt the check looked at, as it is after it.
struct CheckedActivation {
    DownloadAttempt Attempt;
    bool Seen = false;     // a drive the scan found is the one it was made on
    bool NewBoot = false;  // the machine has booted since
};

// Settles every pending attempt of history made in another boot than boot whose drive is among
// drives, writing each new state with now as when it changed; gives every attempt that was
// pending, as it is now. Nothing is settled when boot is empty.
Expected<std::vector<CheckedActivation>> CheckActivations(
    FlashHistory& history, std::string_view boot, const std::vector<SeenDrive>& drives,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The newest attempt of history on drive, if any.
Expected<std::optional<DownloadAttempt>> LastAttemptOn(FlashHistory& history,
                                                       const SeenDrive& drive);

}  // namespace teskaro
