// How one drive's download ended, and everything that follows from it, in one table: the exit
// code, the history's outcome word (which the JSON document's "outcome" also uses), the stable
// code of the JSON document's error, and the line said. Every front end takes them from here;
// none derives them again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DownloadAttempt.h"
#include "DownloadEngine.h"

namespace teskaro {

// The stable codes of a download's error object.
inline constexpr std::string_view DriveBusyError = "drive_busy";
inline constexpr std::string_view DriveChangedError = "drive_changed";
inline constexpr std::string_view ImageChangedError = "image_changed";
inline constexpr std::string_view DownloadFailedError = "download_failed";
inline constexpr std::string_view FinalCommandFailedError = "final_command_failed";
inline constexpr std::string_view InterruptedError = "interrupted";

// How the engine's download of one drive ended.
enum class FlashEnd {
    Done,              // the final command answered good
    FinalFailed,       // the final command answered with a bad status
    BlockFailed,       // a full block's command failed
    FileChanged,       // the file stopped being the accepted image between two commands
    Interrupted,       // a signal stopped it before the next command
    DriveBusy,         // the drive could not be held; nothing sent
    DriveChanged,      // the held drive is not the one checked; nothing sent
    WorkerNotStarted,  // the final command's thread could not be started
};

// One drive's outcome as a value: its end and the facts its line says.
struct FlashOutcome {
    FlashEnd End = FlashEnd::DriveBusy;
    int CommandsSent = 0;
    int CommandCount = 0;
    std::optional<int> Status;  // the failed or final command's
    std::string Sense;          // decoded, when the transport gave it
    std::string Signal;         // Interrupted: the signal's name
    std::string Refusal;        // DriveChanged: why
    std::string RefusalAdvice;  // DriveChanged: what to do
};

// The outcome of the engine's result; signal names the signal that stopped the download, when
// one did.
[[nodiscard]] FlashOutcome OutcomeOf(const DownloadResult& result, std::string_view signal);

// A row of the table.
struct OutcomeRow {
    FlashEnd End;
    AttemptOutcome Attempt;  // the history's outcome (OutcomeName gives its word)
    int Exit;                // the exit code; a failure with nothing sent exits as refused
    std::string_view Code;   // the JSON error's code; empty for a success
};
[[nodiscard]] const OutcomeRow& RowOf(FlashEnd end);

// The outcome's exit code, its JSON code, and its line (imagePath already made printable).
[[nodiscard]] int ExitCodeOf(const FlashOutcome& outcome);
[[nodiscard]] std::string_view CodeOf(const FlashOutcome& outcome);
[[nodiscard]] std::string LineOf(const FlashOutcome& outcome, const std::string& imagePath);

// The exit status the attempt's outcome ends a front end with, from the same table: one stopped
// before its first command had gone sent nothing, and counts as refused.
[[nodiscard]] int AttemptExitCode(const DownloadAttempt& attempt);

// The attempt's record of the outcome: how far the commands got, how it ended, the failed
// command's status and sense, and why.
void TakeResult(DownloadAttempt& attempt, const DownloadResult& result);

}  // namespace teskaro
