// teskaro-cli verify: whether every drive written since its last power cycle came back running
// the image it was given. The drives are scanned as list scans them, and the flash history's
// pending downloads are settled against what they report now.
#include <string>
#include <vector>

#include "ActivationCheck.h"
#include "ChosenDrives.h"
#include "CliTexts.h"
#include "Commands.h"
#include "Discovery.h"
#include "DriveActivations.h"
#include "Echo.h"
#include "FlashHistory.h"
#include "Json.h"
#include "TransportSelection.h"

namespace teskaro::cli {
namespace {

constexpr std::string_view NothingPendingLine =
    "no drive found has a download whose activation the history keeps";
constexpr std::string_view NoBootYetNote =
    "the machine has not been restarted since: power it off fully, then check again";
constexpr std::string_view NotFoundNote = "its drive was not found";
constexpr std::string_view NoHistoryLine =
    "no flash history has been written yet: nothing to check";

// Why a pending attempt is still pending after the check: its drive was found, so the machine
// has not booted since, or it was not.
std::string_view StillPendingWhy(const CheckedActivation& checked) {
    return checked.Seen ? NoBootYetNote : NotFoundNote;
}

std::string AttemptPlace(const DownloadAttempt& attempt) {
    std::string_view model = attempt.Model;
    while (!model.empty() && model.back() == ' ') model.remove_suffix(1);
    return "adapter " + std::to_string(attempt.Adapter.value_or(0)) + " target " +
           std::to_string(attempt.Target.value_or(0)) + "  " + PrintableText(model);
}

// The exit code for one attempt as the check left it.
int ExitOf(ActivationState state) {
    switch (state) {
        case ActivationState::Verified:
            return ExitDone;
        case ActivationState::NotTaken:
        case ActivationState::Other:
            return ExitNotTaken;
        case ActivationState::Pending:
        case ActivationState::Unknown:
        case ActivationState::None:
            return ExitNotTold;
    }
    return ExitNotTold;
}

}  // namespace

int RunVerify(const CliArguments& arguments, const ProgramSettings& settings,
              TerminalOutput& output) {
    auto refuse = [&](std::string_view code, const std::string& line) {
        return RefuseWithDocument(arguments, output, "attempts", code, line);
    };
    auto chosen = ChooseDrivesToAsk(arguments, settings, output, "attempts");
    if (!chosen) return ExitRefused;
    TransportChoice& choice = *chosen;
    std::uint8_t adapterCount = 0;
    std::vector<FoundDrive> drives;
    std::vector<std::string> details;
    const bool ready = ScanDrivesSideBySide(*choice.Drives, adapterCount, drives, &details, nullptr,
                                            SerialQuery::Ask);
    for (const std::string& line : details) output.Error(line);
    if (!ready)
        return refuse(CommandPathNotReadyError,
                      CommandPathNotReadyLine(choice.Drives->NotReadyReason()));

    auto checked = CheckDriveActivations(choice.Kind, settings.Environment, drives);
    if (!checked)
        return refuse(HistoryUnreadableError, "flash history " + checked.Problem().Message());
    // What is told: the last download to each drive found that has an activation (settled now
    // or by an earlier scan), and each pending one whose drive was not found.
    std::vector<CheckedActivation> told;
    for (const auto& last : checked->Last) {
        if (!last || last->Activation == ActivationState::None) continue;
        CheckedActivation one{*last, true, true};
        for (const CheckedActivation& now : checked->Checked)
            if (now.Attempt.Id == last->Id) one.NewBoot = now.NewBoot;
        told.push_back(std::move(one));
    }
    for (const CheckedActivation& now : checked->Checked)
        if (!now.Seen) told.push_back(now);
    if (!checked->HistoryFound || told.empty()) {
        const std::string_view line = checked->HistoryFound ? NothingPendingLine : NoHistoryLine;
        if (arguments.Json)
            output.Result(JsonDocument(JsonValue{{"attempts", JsonValue::array()}}));
        else
            output.Result(std::string(line));
        return ExitDone;
    }

    int exit = ExitDone;
    JsonValue listed = JsonValue::array();
    for (const CheckedActivation& one : told) {
        const DownloadAttempt& attempt = one.Attempt;
        // A drive not on its new revision says more than one not told yet.
        const int code = ExitOf(attempt.Activation);
        if (exit != ExitNotTaken && code != ExitDone) exit = code;
        std::string words = ActivationWords(attempt);
        if (attempt.Activation == ActivationState::Pending)
            words += ": " + std::string(StillPendingWhy(one));
        if (arguments.Json) {
            listed.push_back(
                {{"history_id", attempt.Id},
                 {"adapter", attempt.Adapter.value_or(0)},
                 {"target", attempt.Target.value_or(0)},
                 {"model", JsonText(attempt.Model)},
                 {"serial", attempt.Serial.empty() ? JsonValue(nullptr) : JsonText(attempt.Serial)},
                 {"revision_before", JsonText(attempt.RevisionBefore)},
                 {"revision_installed", JsonText(attempt.RevisionInstalled)},
                 {"revision_now", attempt.RevisionAfter.empty() ? JsonValue(nullptr)
                                                                : JsonText(attempt.RevisionAfter)},
                 {"activation", ActivationName(attempt.Activation)},
                 {"found", one.Seen},
                 {"new_boot", one.NewBoot},
                 {"message", words}});
        } else {
            output.Result(AttemptPlace(attempt) + "  history row " + std::to_string(attempt.Id) +
                          ": " + words);
        }
    }
    if (arguments.Json) output.Result(JsonDocument(JsonValue{{"attempts", listed}}));
    return exit;
}

}  // namespace teskaro::cli
