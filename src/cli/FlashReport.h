// What flash found and did, kept as it happens so that it can be said at the end: the image
// accepted, the drives chosen with their verdicts, and each download attempt's outcome. A dry
// run says it as text; flash --json (dry run or not) as one document.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CliArguments.h"
#include "DownloadAttempt.h"
#include "FlashOutcome.h"
#include "FlashVerdict.h"
#include "ImageReport.h"
#include "SharedHistory.h"
#include "TerminalOutput.h"
#include "TransportSelection.h"

namespace teskaro::cli {

// The stable codes of the error object of flash, besides those of the other commands.
// (A download's own ends have theirs in the outcome table.)
inline constexpr std::string_view NotConfirmedError = "not_confirmed";
inline constexpr std::string_view TooManyDrivesError = "too_many_drives";
// A drive's own code when the canaries written before it did not all succeed.
inline constexpr std::string_view CanaryFailedError = "canary_failed";
// The outcome a drive's entry gives then: nothing was sent to it.
inline constexpr std::string_view LeftAloneOutcome = "left-alone";

class FlashReport : public AttemptObserver {
public:
    // The image flash accepted, with sha256 the digest of the very bytes it read.
    void TakeImage(const ImageReport& image, std::string sha256);
    // The drives flash chose and what it decided for each.
    void TakeChoice(const DriveChoice& choice);
    // The history's row of an attempt recorded outside the download handlers.
    void TakeHistoryId(std::int64_t id);
    // A drive's attempt that the command line ran itself, with the stable code and the line it
    // ended with (empty for a success). Safe from any thread.
    void TakeOutcome(const DownloadAttempt& attempt, std::string code, std::string line);
    // A drive of several that was to be written and was sent nothing because the canaries
    // written before it did not all succeed, with its code and the line that said so. Safe from
    // any thread.
    void TakeLeftAlone(const ListedDrive& drive, std::string code, std::string line);
    // The error the command as a whole ends with, as it was said (the last one taken counts).
    void TakeError(std::string code, std::string line, std::string cause = {});
    // The command's error as it was taken; nothing when none was.
    [[nodiscard]] std::optional<TerminalOutput::CodedError> TakenError() const;
    // Where the attempts the command line runs itself are recorded (the flash history), as
    // their sessions tell it.
    [[nodiscard]] SharedHistory& History() { return history_; }

    void AttemptSending(DownloadAttempt& /*attempt*/) override {}
    void AttemptEnded(DownloadAttempt& attempt) override;

    // The dry run as lines of text: the image, then each chosen drive with its verdict.
    [[nodiscard]] std::vector<std::string> DryRunLines() const;
    // The document of flash --json: the command's error, when exitCode is not 0, is the last
    // one taken.
    [[nodiscard]] std::string Document(bool dryRun, int exitCode) const;

private:
    struct ImageFacts {
        std::string Path;  // as given, cut for a document
        std::string Sha256;
        ModelText Model;
        RevisionText Revision;
        std::int32_t BlockKiB = 0;
        std::int32_t CommandCount = 0;
        std::int32_t FinalBytes = 0;
        std::int32_t FinalKiB = 0;
    };
    struct DriveOutcome {
        DownloadAttempt Attempt;
        std::string Code;
        std::string Line;
        bool LeftAlone = false;  // nothing was sent to the drive: Attempt holds only its address
    };
    [[nodiscard]] const DriveOutcome* OutcomeOf(const ListedDrive& drive) const;

    mutable std::mutex mutex_;
    std::optional<ImageFacts> image_;
    std::optional<DriveChoice> choice_;
    std::vector<DriveOutcome> outcomes_;
    std::optional<TerminalOutput::CodedError> error_;
    SharedHistory history_;
    std::int64_t historyId_ = 0;
};

// Says a failure of flash with its code (and cause) and hands it to report, when there is one, as
// the command's error: the report takes what was said from here, never from the output.
void SayFailure(TerminalOutput& output, FlashReport* report, std::string_view line,
                std::string_view code, std::string_view cause = {});

// teskaro-cli flash with its report: a dry run decides and reports without a word that writes
// (and is kept out of the history); otherwise the download is recorded in the history. With
// --json the only thing on stdout is the report's document.
int RunReportedFlash(const CliArguments& arguments, const ProgramSettings& settings,
                     TerminalOutput& output, std::FILE* in, bool inIsTerminal);

}  // namespace teskaro::cli
