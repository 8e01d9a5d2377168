#include "FlashOutcome.h"

#include <array>

#include "Hex.h"
#include "Transport.h"

namespace teskaro {
namespace {

constexpr std::string_view DownloadOkLine =
    "DOWNLOAD OK!!: the drive starts on its new firmware once it is powered off and on";
constexpr std::string_view DriveBusyLine =
    "DOWNLOAD FAIL!!: the drive could not be had for this program alone (the line above says "
    "why): nothing was sent; run flash again once it is free";

// The table: every end, what it is recorded as, what the program exits with, and its code.
constexpr std::array<OutcomeRow, 8> Outcomes{{
    {FlashEnd::Done, AttemptOutcome::Done, AttemptDoneExit, ""},
    {FlashEnd::FinalFailed, AttemptOutcome::FinalCommandFailed, AttemptFinalFailedExit,
     FinalCommandFailedError},
    {FlashEnd::BlockFailed, AttemptOutcome::CommandFailed, AttemptBlockFailedExit,
     DownloadFailedError},
    {FlashEnd::FileChanged, AttemptOutcome::CommandFailed, AttemptBlockFailedExit,
     ImageChangedError},
    {FlashEnd::Interrupted, AttemptOutcome::Interrupted, AttemptInterruptedExit, InterruptedError},
    {FlashEnd::DriveBusy, AttemptOutcome::Refused, AttemptRefusedExit, DriveBusyError},
    {FlashEnd::DriveChanged, AttemptOutcome::Refused, AttemptRefusedExit, DriveChangedError},
    {FlashEnd::WorkerNotStarted, AttemptOutcome::CommandFailed, AttemptBlockFailedExit,
     DownloadFailedError},
}};

FlashEnd EndOf(DownloadEnd end) {
    switch (end) {
        case DownloadEnd::Done:
            return FlashEnd::Done;
        case DownloadEnd::FinalFailed:
            return FlashEnd::FinalFailed;
        case DownloadEnd::BlockFailed:
            return FlashEnd::BlockFailed;
        case DownloadEnd::FileChanged:
            return FlashEnd::FileChanged;
        case DownloadEnd::DriveBusy:
            return FlashEnd::DriveBusy;
        case DownloadEnd::DriveChanged:
            return FlashEnd::DriveChanged;
        case DownloadEnd::WorkerNotStarted:
            return FlashEnd::WorkerNotStarted;
        case DownloadEnd::Interrupted:
        case DownloadEnd::HandedOver:  // no answer came: stopped, as far as anyone knows
            break;
    }
    return FlashEnd::Interrupted;
}

// A failure with nothing sent refused the download rather than broke it off.
int ExitOf(const OutcomeRow& row, int sent) {
    if (row.Attempt == AttemptOutcome::CommandFailed && sent == 0) return AttemptRefusedExit;
    return row.Exit;
}

std::string StatusWords(std::optional<int> status, const std::string& sense) {
    return HexByte(static_cast<std::uint32_t>(status.value_or(SS_ERR))) +
           (sense.empty() ? "" : " (" + sense + ")");
}

}  // namespace

const OutcomeRow& RowOf(FlashEnd end) {
    for (const OutcomeRow& row : Outcomes)
        if (row.End == end) return row;
    return Outcomes.back();
}

FlashOutcome OutcomeOf(const DownloadResult& result, std::string_view signal) {
    FlashOutcome outcome;
    outcome.End = EndOf(result.End);
    outcome.CommandsSent = result.CommandsSent;
    outcome.CommandCount = result.CommandCount;
    outcome.Status = result.Status;
    outcome.Sense = result.Detail.Sense;
    if (outcome.End == FlashEnd::Interrupted) outcome.Signal = std::string(signal);
    outcome.Refusal = result.Refusal;
    outcome.RefusalAdvice = result.RefusalAdvice;
    return outcome;
}

int ExitCodeOf(const FlashOutcome& outcome) {
    return ExitOf(RowOf(outcome.End), outcome.CommandsSent);
}

std::string_view CodeOf(const FlashOutcome& outcome) {
    return RowOf(outcome.End).Code;
}

std::string LineOf(const FlashOutcome& outcome, const std::string& imagePath) {
    const std::string ofAll =
        std::to_string(outcome.CommandsSent) + " of " + std::to_string(outcome.CommandCount);
    switch (outcome.End) {
        case FlashEnd::Done:
            return std::string(DownloadOkLine);
        case FlashEnd::FinalFailed:
            return "DOWNLOAD FAIL!!: the drive answered the final command with status " +
                   StatusWords(outcome.Status, outcome.Sense) +
                   ": check that the image is the one made for this drive, then run flash again "
                   "before powering the drive off";
        case FlashEnd::BlockFailed:
            return "DOWNLOAD FAIL!!: download command " + ofAll + " failed with status " +
                   StatusWords(outcome.Status, outcome.Sense) +
                   "; the final command was not sent: check the drive and its connection, then "
                   "run flash again";
        case FlashEnd::FileChanged:
            return "DOWNLOAD FAIL!!: " + imagePath +
                   " changed while it was being written: it no longer holds the image that was "
                   "checked, so the download stopped after " +
                   ofAll +
                   " download commands and the final command was not sent; the drive keeps its "
                   "firmware: check the file, then run flash again";
        case FlashEnd::Interrupted:
            return "interrupted by " + outcome.Signal + ": " + ofAll +
                   " download commands were sent and the final command was not, so the drive was "
                   "not told to program its flash: run flash again to write " +
                   imagePath;
        case FlashEnd::DriveBusy:
            return std::string(DriveBusyLine);
        case FlashEnd::DriveChanged:
            // The line names the device found and the one checked, and what to do.
            return RefusalLine(outcome.Refusal, outcome.RefusalAdvice);
        case FlashEnd::WorkerNotStarted:
            return "DOWNLOAD FAIL!!: the final command's thread could not be started after " +
                   ofAll + " download commands; the final command was not sent: run flash again";
    }
    return {};
}

int AttemptExitCode(const DownloadAttempt& attempt) {
    for (const OutcomeRow& row : Outcomes)
        if (row.Attempt == attempt.Outcome) return ExitOf(row, attempt.CommandsSent.value_or(0));
    return AttemptInterruptedExit;
}

void TakeResult(DownloadAttempt& attempt, const DownloadResult& result) {
    const FlashEnd end = EndOf(result.End);
    attempt.Outcome = RowOf(end).Attempt;
    attempt.CommandCount = result.CommandCount;
    attempt.CommandsSent = result.CommandsSent;
    attempt.Status = result.Status;
    attempt.Sense = result.Detail.Sense;
    attempt.SenseRaw = result.Detail.SenseRaw;
    attempt.Detail = result.Detail.Line;
    // The serial the held drive gave is the drive's the attempt went to, or was refused.
    if (result.SerialAsked) attempt.Serial = result.Serial.value_or("");
    switch (end) {
        case FlashEnd::DriveBusy:
        case FlashEnd::DriveChanged:
            attempt.Reason =
                end == FlashEnd::DriveBusy ? std::string(DriveHeldReason) : result.Refusal;
            if (end == FlashEnd::DriveChanged) attempt.Advice = result.RefusalAdvice;
            attempt.Sense.clear();
            attempt.SenseRaw.clear();
            break;
        case FlashEnd::BlockFailed:
        case FlashEnd::FinalFailed:
            attempt.FailedCommand = result.CommandsSent;
            break;
        case FlashEnd::FileChanged:
        case FlashEnd::WorkerNotStarted:
            attempt.FailedCommand = result.CommandsSent + 1;
            attempt.Reason =
                std::string(end == FlashEnd::FileChanged ? ShortReadReason : NoWorkerReason);
            break;
        case FlashEnd::Interrupted:
            if (!result.StopReason.empty())
                attempt.Reason = result.StopReason + ": stopped before command " +
                                 std::to_string(result.CommandsSent + 1) + " of " +
                                 std::to_string(result.CommandCount);
            break;
        case FlashEnd::Done:
            break;
    }
}

}  // namespace teskaro
