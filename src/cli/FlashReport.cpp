#include "FlashReport.h"

#include "Commands.h"
#include "Json.h"
#include "Sha256.h"

namespace teskaro::cli {
namespace {

// A dry run says once what it did and did not send.
constexpr std::string_view DryRunLine =
    "dry run: nothing was written; the drives were only asked who they are (INQUIRY), as list "
    "asks them";

// The list text cut into the INQUIRY fields it is made of: vendor 8, product 16, revision 4.
std::string Field(const std::string& entry, std::size_t from, std::size_t length) {
    return from < entry.size() ? entry.substr(from, length) : std::string();
}

// A failure said without a code of its own: the code its exit code stands for.
std::string_view CodeForExit(int exitCode) {
    switch (exitCode) {
        case ExitBlockFailed:
            return DownloadFailedError;
        case ExitFinalFailed:
            return FinalCommandFailedError;
        case ExitInterrupted:
            return InterruptedError;
        default:
            return "refused";
    }
}

JsonValue NumberOrNull(const std::optional<int>& value) {
    return value ? JsonValue(*value) : JsonValue();
}

std::string RevisionChange(const DriveVerdict& drive, const RevisionText& to) {
    return "revision " + ReadableIdentity(drive.Revision.Shown()) + " -> " +
           ReadableIdentity(to.Shown());
}

}  // namespace

void FlashReport::TakeImage(const ImageReport& image) {
    image_ = ImageFacts{image.Path,
                        Sha256Hex(image.Image),
                        image.Model,
                        image.Revision,
                        image.BlockKiB,
                        image.CommandCount,
                        image.Sizes.FinalBytes,
                        image.Sizes.FinalKiB};
}

void FlashReport::TakeChoice(const DriveChoice& choice) {
    choice_ = choice;
}

void FlashReport::TakeHistoryId(std::int64_t id) {
    historyId_ = id;
}

void FlashReport::AttemptEnded(DownloadAttempt& attempt) {
    attempt_ = attempt;
    if (attempt.Id != 0) historyId_ = attempt.Id;
}

std::vector<std::string> FlashReport::DryRunLines() const {
    std::vector<std::string> lines{std::string(DryRunLine)};
    if (image_)
        lines.push_back("image " + PrintableText(image_->Path, PathEchoLimit) + ": \"" +
                        ReadableIdentity(image_->Model.Shown()) + "\" revision " +
                        ReadableIdentity(image_->Revision.Shown()) + ", " +
                        std::to_string(image_->CommandCount) + " download commands, the last of " +
                        std::to_string(image_->FinalKiB) + " KiB (" +
                        std::to_string(image_->FinalBytes) + " bytes), sha256 " + image_->Sha256);
    if (!choice_ || !image_) return lines;
    for (const DriveVerdict& drive : choice_->Drives) {
        std::string line = DrivePlace(drive.Drive) + " \"" + ReadableIdentity(drive.Model.Shown()) +
                           "\" revision " + ReadableIdentity(drive.Revision.Shown()) + ": ";
        switch (drive.Kind) {
            case Verdict::Write:
                line += "would write, " + RevisionChange(drive, image_->Revision);
                break;
            case Verdict::Current:
                line += "already at " + ReadableIdentity(drive.Revision.Shown()) +
                        ", would be left alone";
                break;
            case Verdict::Refused:
                line += "refused: " + drive.Reason;
                break;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string FlashReport::Document(bool dryRun, int exitCode,
                                  const TerminalOutput::CodedError& error) const {
    const JsonValue null;
    JsonValue image = null;
    if (image_)
        image = {{"path", JsonText(image_->Path, PathEchoLimit)},
                 {"sha256", JsonText(image_->Sha256)},
                 {"model", JsonText(image_->Model.Shown())},
                 {"revision", JsonText(image_->Revision.Shown())},
                 {"block_kib", image_->BlockKiB},
                 {"command_count", image_->CommandCount},
                 {"final_kib", image_->FinalKiB},
                 {"final_bytes", image_->FinalBytes}};

    JsonValue drives = JsonValue::array();
    if (choice_) {
        for (const DriveVerdict& drive : choice_->Drives) {
            const std::string& entry = drive.Drive.Entry;
            // The attempt that wrote this drive, when one did.
            const bool attempted = attempt_ && attempt_->Adapter == drive.Drive.Adapter &&
                                   attempt_->Target == drive.Drive.Target;
            JsonValue outcome = null;
            JsonValue message = null;
            const std::string to = image_ ? RevisionChange(drive, image_->Revision) : "";
            switch (drive.Kind) {
                case Verdict::Write:
                    if (dryRun) {
                        message = JsonText("would write, " + to, WholeText);
                    } else if (attempted) {
                        outcome = JsonText(OutcomeName(attempt_->Outcome));
                        message = attempt_->Outcome == AttemptOutcome::Done
                                      ? JsonText("written, " + to, WholeText)
                                      : JsonText(error.Line, WholeText);
                    } else if (exitCode != ExitDone) {
                        // Refused after the choice, before the download began (not confirmed).
                        outcome = JsonText(OutcomeName(AttemptOutcome::Refused));
                        message = JsonText(error.Line, WholeText);
                    }
                    break;
                case Verdict::Current:
                    if (!dryRun) outcome = JsonText(VerdictName(Verdict::Current));
                    message = JsonText("already at " + ReadableIdentity(drive.Revision.Shown()),
                                       WholeText);
                    break;
                case Verdict::Refused:
                    if (!dryRun) outcome = JsonText(OutcomeName(AttemptOutcome::Refused));
                    message = JsonText(drive.Reason, WholeText);
                    break;
            }
            drives.push_back({
                {"index", drive.Drive.Index},
                {"adapter", drive.Drive.Adapter},
                {"target", drive.Drive.Target},
                {"vendor", JsonText(Field(entry, 0, 8))},
                {"product", JsonText(Field(entry, 8, 16))},
                {"revision", JsonText(Field(entry, 24, 4))},
                {"verdict", JsonText(VerdictName(drive.Kind))},
                {"outcome", outcome},
                {"commands_sent", attempted ? NumberOrNull(attempt_->CommandsSent) : JsonValue(0)},
                {"command_count", image_ ? JsonValue(image_->CommandCount) : null},
                {"status", attempted ? NumberOrNull(attempt_->Status) : null},
                {"sense", attempted && !attempt_->Sense.empty() ? JsonText(attempt_->Sense) : null},
                {"message", message},
            });
        }
    }

    JsonValue document{{"dry_run", dryRun},
                       {"image", image},
                       {"drives", drives},
                       {"history_id", historyId_ != 0 ? JsonValue(historyId_) : null}};
    if (exitCode != ExitDone && exitCode != ExitOutputLost)
        document["error"] = JsonError(error.Code.empty() ? CodeForExit(exitCode) : error.Code,
                                      error.Line, error.Cause);
    return JsonDocument(document);
}

int RunReportedFlash(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
                     bool inIsTerminal) {
    FlashReport report;
    if (arguments.Json) output.SetResultsAside();
    const int code = arguments.DryRun
                         ? RunFlash(arguments, output, in, inIsTerminal, report)
                         : RunRecordedFlash(arguments, output, in, inIsTerminal, report);
    if (arguments.Json) {
        output.Document(report.Document(arguments.DryRun, code, output.LastCodedError()));
    } else if (arguments.DryRun) {
        for (const std::string& line : report.DryRunLines()) output.Result(line);
    }
    return code;
}

}  // namespace teskaro::cli
