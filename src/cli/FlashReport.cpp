#include "FlashReport.h"

#include "ActivationCheck.h"
#include "Commands.h"
#include "Hex.h"
#include "Json.h"

namespace teskaro::cli {
namespace {

// A dry run says once what it did and did not send.
constexpr std::string_view DryRunLine =
    "dry run: nothing was written; the drives were only asked who they are (INQUIRY), as list "
    "asks them";

// The list text cut into the INQUIRY fields it is made of: vendor 8, product 16, revision 4.
std::string Field(const std::string& entry, std::size_t from, std::size_t length) {
    // substr throws when its start lies past the end, so a short entry gives an empty field
    // instead. A length that runs over is cut: in a 26-character entry the revision, from 24, has
    // two characters.
    return from < entry.size() ? entry.substr(from, length) : std::string();
}

// A failure said without a code of its own: the code its exit code stands for.
std::string_view CodeForExit(int exitCode) {
    // Document asks this only when the error it reports has no code. Exit codes without a case
    // here, ExitRefused among them, read as "refused".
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

// An unset value becomes null rather than 0, so an unknown count or status can be told from a real
// zero.
JsonValue NumberOrNull(const std::optional<int>& value) {
    return value ? JsonValue(*value) : JsonValue();
}

// A drive's serial number in its entry: the held drive's once an attempt asked it, the scan's
// otherwise; null when it gave none.
JsonValue SerialOf(const ListedDrive& drive, const DownloadAttempt* attempt) {
    if (attempt != nullptr && !attempt->Serial.empty()) return JsonText(attempt->Serial);
    if (attempt == nullptr && drive.Serial) return JsonText(*drive.Serial);
    return JsonValue();
}

// Both sides lose their padding before they are joined: "1.0 " and "1.1 " give "revision 1.0 ->
// 1.1".
std::string RevisionChange(const DriveVerdict& drive, const RevisionText& to) {
    return "revision " + ReadableIdentity(drive.Revision.Shown()) + " -> " +
           ReadableIdentity(to.Shown());
}

}  // namespace

void FlashReport::TakeImage(const ImageReport& image, std::string sha256) {
    image_ = ImageFacts{image.Path,
                        std::move(sha256),
                        image.Model,
                        image.Revision,
                        image.BlockKiB,
                        image.CommandCount,
                        image.Sizes.FinalBytes,
                        image.Sizes.FinalKiB};
}

void FlashReport::TakeChoice(const DriveChoice& choice) {
    // The order of the drives here is the order of the text lines and of the JSON entries.
    choice_ = choice;
}

void FlashReport::TakeHistoryId(std::int64_t id) {
    // Zero means no row. Any other value wins in Document over the rows found in the drives'
    // attempts.
    historyId_ = id;
}

void FlashReport::AttemptEnded(DownloadAttempt& attempt) {
    // The empty code and line make Document fall back to the command's own error if this attempt
    // failed.
    TakeOutcome(attempt, {}, {});
}

void FlashReport::TakeOutcome(const DownloadAttempt& attempt, std::string code, std::string line) {
    std::lock_guard lock(mutex_);
    // The attempt is copied, so its Id has to be set before this call; an Id given later would not
    // reach the document.
    outcomes_.push_back({attempt, std::move(code), std::move(line)});
}

void FlashReport::TakeLeftAlone(const ListedDrive& drive, std::string code, std::string line) {
    DownloadAttempt address;
    address.Adapter = drive.Adapter;
    address.Target = drive.Target;
    address.CommandsSent = 0;
    std::lock_guard lock(mutex_);
    outcomes_.push_back({std::move(address), std::move(code), std::move(line), true});
}

void FlashReport::TakeError(std::string code, std::string line, std::string cause) {
    std::lock_guard lock(mutex_);
    error_ = TerminalOutput::CodedError{std::move(code), std::move(cause), std::move(line)};
}

std::optional<TerminalOutput::CodedError> FlashReport::TakenError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void SayFailure(TerminalOutput& output, FlashReport* report, std::string_view line,
                std::string_view code, std::string_view cause) {
    output.Error(line, code, cause);
    if (report != nullptr)
        report->TakeError(std::string(code), std::string(line), std::string(cause));
}

// The first outcome stored for the address wins. The pointer leads into outcomes_, so a later
// TakeOutcome may invalidate it.
const FlashReport::DriveOutcome* FlashReport::OutcomeOf(const ListedDrive& drive) const {
    for (const DriveOutcome& outcome : outcomes_)
        if (outcome.Attempt.Adapter == drive.Adapter && outcome.Attempt.Target == drive.Target)
            return &outcome;
    return nullptr;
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
    // The drive lines need the image's revision to compare with, so without an image or a choice
    // the text ends here.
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

std::string FlashReport::Document(bool dryRun, int exitCode) const {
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

    // The command's error, as it was said.
    const TerminalOutput::CodedError failed = error_.value_or(TerminalOutput::CodedError{});
    JsonValue drives = JsonValue::array();
    std::int64_t onlyRow = 0;
    int rows = 0;
    if (choice_) {
        for (const DriveVerdict& drive : choice_->Drives) {
            const std::string& entry = drive.Drive.Entry;
            // The attempt that wrote this drive, when one did.
            const DriveOutcome* ran = OutcomeOf(drive.Drive);
            const DownloadAttempt* attempt = ran != nullptr ? &ran->Attempt : nullptr;
            JsonValue outcome = null;
            JsonValue message = null;
            JsonValue code = null;
            const std::string to = image_ ? RevisionChange(drive, image_->Revision) : "";
            switch (drive.Kind) {
                case Verdict::Write:
                    if (dryRun) {
                        message = JsonText("would write, " + to, WholeText);
                    } else if (ran != nullptr && ran->LeftAlone) {
                        outcome = JsonText(LeftAloneOutcome);
                        message = JsonText(ran->Line, WholeText);
                        code = JsonText(ran->Code);
                    } else if (attempt != nullptr) {
                        outcome = JsonText(OutcomeName(attempt->Outcome));
                        if (attempt->Outcome == AttemptOutcome::Done) {
                            message = JsonText("written, " + to, WholeText);
                        } else {
                            message =
                                JsonText(ran->Line.empty() ? failed.Line : ran->Line, WholeText);
                            code = JsonText(ran->Code.empty() ? failed.Code : ran->Code);
                        }
                    } else if (exitCode != ExitDone) {
                        // Refused after the choice, before the download began (not confirmed).
                        outcome = JsonText(OutcomeName(AttemptOutcome::Refused));
                        message = JsonText(failed.Line, WholeText);
                        code = JsonText(failed.Code);
                    }
                    break;
                case Verdict::Current:
                    if (!dryRun) outcome = JsonText(VerdictName(Verdict::Current));
                    message =
                        JsonText(drive.WaitsForPowerCycle
                                     ? std::string(PendingNote)
                                     : "already at " + ReadableIdentity(drive.Revision.Shown()),
                                 WholeText);
                    break;
                case Verdict::Refused:
                    if (!dryRun) outcome = JsonText(OutcomeName(AttemptOutcome::Refused));
                    message = JsonText(drive.Reason, WholeText);
                    code = JsonText(drive.Code);
                    break;
            }
            const std::int64_t row = attempt != nullptr ? attempt->Id : 0;
            if (row != 0) {
                onlyRow = row;
                ++rows;
            }
            drives.push_back({
                {"index", drive.Drive.Index},
                {"adapter", drive.Drive.Adapter},
                {"target", drive.Drive.Target},
                {"vendor", JsonText(Field(entry, 0, 8))},
                {"product", JsonText(Field(entry, 8, 16))},
                {"revision", JsonText(Field(entry, 24, 4))},
                // The serial the held drive gave once an attempt asked it, else the scan's.
                {"serial",
                 SerialOf(drive.Drive, ran != nullptr && !ran->LeftAlone ? attempt : nullptr)},
                {"verdict", JsonText(VerdictName(drive.Kind))},
                {"outcome", outcome},
                {"commands_sent",
                 attempt != nullptr ? NumberOrNull(attempt->CommandsSent) : JsonValue(0)},
                {"command_count", image_ ? JsonValue(image_->CommandCount) : null},
                {"status", attempt != nullptr ? NumberOrNull(attempt->Status) : null},
                {"sense",
                 attempt != nullptr && !attempt->Sense.empty() ? JsonText(attempt->Sense) : null},
                // The sense bytes as the drive sent them, beside their decoded words.
                {"sense_raw", attempt != nullptr && !attempt->SenseRaw.empty()
                                  ? JsonValue(HexBytes(attempt->SenseRaw))
                                  : null},
                {"message", message},
                {"code", code},
                {"history_id", row != 0 ? JsonValue(row) : null},
                // A drive runs what it was given only from its next power-up.
                {"activation",
                 drive.WaitsForPowerCycle ||
                         (attempt != nullptr && attempt->Activation == ActivationState::Pending)
                     ? JsonValue(ActivationName(ActivationState::Pending))
                     : null},
            });
        }
    }
    // The one row of the command: a refusal recorded before any drive was written, or the
    // attempt of the only drive written. Several drives: each entry names its own.
    const std::int64_t historyId = historyId_ != 0 ? historyId_ : rows == 1 ? onlyRow : 0;

    JsonValue document{{"dry_run", dryRun},
                       {"image", image},
                       {"drives", drives},
                       {"history_id", historyId != 0 ? JsonValue(historyId) : null}};
    if (exitCode != ExitDone && exitCode != ExitOutputLost)
        document["error"] = JsonError(failed.Code.empty() ? CodeForExit(exitCode) : failed.Code,
                                      failed.Line, failed.Cause);
    return JsonDocument(document);
}

int RunReportedFlash(const CliArguments& arguments, const ProgramSettings& settings,
                     TerminalOutput& output, std::FILE* in, bool inIsTerminal) {
    FlashReport report;
    if (arguments.Json) output.SetResultsAside();
    const int code = arguments.DryRun
                         ? RunFlash(arguments, settings, output, in, inIsTerminal, report)
                         : RunRecordedFlash(arguments, settings, output, in, inIsTerminal, report);
    if (arguments.Json) {
        output.Document(report.Document(arguments.DryRun, code));
    } else if (arguments.DryRun) {
        for (const std::string& line : report.DryRunLines()) output.Result(line);
    }
    return code;
}

}  // namespace teskaro::cli
