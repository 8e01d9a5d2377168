// teskaro-cli history: the download attempts the flash history holds, newest first, as text or
// one JSON document.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "FlashHistory.h"
#include "HistoryLocation.h"
#include "Json.h"
#include "TransportSelection.h"

namespace teskaro::cli {
namespace {

constexpr std::string_view EmptyHistory = "{\"attempts\":[]}";
constexpr std::string_view NothingRecordedLine = "no download attempt has been recorded yet";
constexpr std::string_view NoStateFolderLine =
    "no flash history: neither XDG_STATE_HOME nor HOME is set";
constexpr std::string_view UnknownDrivesLine =
    "TESKARO_DRIVES: unknown value: use scsi, sim or sim:FILE to say whose history to show";
constexpr std::string_view InterruptedText = "the program ended before the outcome was known";

// A drive's or a file's bytes for a line of text: trailing blanks left off, unprintable bytes
// as \xXX.
std::string Readable(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return PrintableText(text);
}

std::string StatusText(int status) {
    return "0x" + HexBytes(std::string(1, static_cast<char>(status)));
}

std::string JsonNumber(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "null";
}

std::optional<std::int64_t> Wide(const std::optional<int>& value) {
    if (!value) return {};
    return *value;
}

// What happened, in one phrase.
std::string OutcomeText(const DownloadAttempt& attempt) {
    const std::string of = " of " + std::to_string(attempt.CommandCount);
    switch (attempt.Outcome) {
        case AttemptOutcome::Done:
            return "done";
        case AttemptOutcome::Refused:
            return "refused before anything was sent: " + PrintableText(attempt.Reason);
        case AttemptOutcome::CommandFailed:
            return "download command " + std::to_string(attempt.FailedCommand) + of +
                   (attempt.Status ? " failed with status " + StatusText(*attempt.Status)
                                   : " was not sent: " + PrintableText(attempt.Reason)) +
                   "; the final command was not sent";
        case AttemptOutcome::FinalCommandFailed:
            return "the final command (" + std::to_string(attempt.FailedCommand) + of +
                   ") failed with status " + StatusText(attempt.Status.value_or(0));
        case AttemptOutcome::Interrupted:
            return std::string(InterruptedText);
    }
    return {};
}

std::vector<std::string> AttemptLines(const DownloadAttempt& attempt) {
    std::vector<std::string> lines;
    lines.push_back(std::to_string(attempt.Id) + "  " + UtcTimeText(attempt.Started) + "  " +
                    PrintableText(attempt.FrontEnd) + "  " +
                    std::string(OutcomeName(attempt.Outcome)));
    lines.push_back("   outcome  " + OutcomeText(attempt));
    if (attempt.Adapter && attempt.Target)
        lines.push_back("   drive    adapter " + std::to_string(*attempt.Adapter) + " target " +
                        std::to_string(*attempt.Target) + "  " + Readable(attempt.Model) +
                        "  revision " + Readable(attempt.RevisionBefore));
    else
        lines.push_back("   drive    none chosen");
    std::string image = "   image    " + PrintableText(attempt.ImagePath);
    if (attempt.ImageSize > 0) image += "  " + std::to_string(attempt.ImageSize) + " bytes";
    if (!attempt.RevisionInstalled.empty())
        image += "  installs revision " + Readable(attempt.RevisionInstalled);
    lines.push_back(image);
    lines.push_back("   sha256   " + (attempt.ImageSha256.empty()
                                          ? std::string("(not readable)")
                                          : PrintableText(attempt.ImageSha256)));
    if (!attempt.Sense.empty()) lines.push_back("   sense    " + PrintableText(attempt.Sense));
    lines.push_back(
        "   sent     " +
        (attempt.CommandsSent ? std::to_string(*attempt.CommandsSent) : std::string("unknown")) +
        " of " + std::to_string(attempt.CommandCount) + " commands in " +
        std::to_string(attempt.DurationMs) + " ms");
    return lines;
}

std::string AttemptJson(const DownloadAttempt& attempt) {
    const std::string null = "null";
    const bool drive = attempt.Adapter && attempt.Target;
    const std::vector<std::pair<std::string_view, std::string>> fields{
        {"id", std::to_string(attempt.Id)},
        {"started_at", JsonString(UtcTimeText(attempt.Started))},
        {"front_end", JsonString(attempt.FrontEnd)},
        {"adapter", JsonNumber(Wide(attempt.Adapter))},
        {"target", JsonNumber(Wide(attempt.Target))},
        {"model", drive ? JsonString(attempt.Model) : null},
        {"revision_before", drive ? JsonString(attempt.RevisionBefore) : null},
        {"image", JsonString(attempt.ImagePath)},
        {"image_size", std::to_string(attempt.ImageSize)},
        {"image_sha256", attempt.ImageSha256.empty() ? null : JsonString(attempt.ImageSha256)},
        {"revision_installed", JsonString(attempt.RevisionInstalled)},
        {"commands_sent", JsonNumber(Wide(attempt.CommandsSent))},
        {"command_count", std::to_string(attempt.CommandCount)},
        {"outcome", JsonString(OutcomeName(attempt.Outcome))},
        {"failed_command",
         attempt.FailedCommand > 0 ? std::to_string(attempt.FailedCommand) : null},
        {"status", JsonNumber(Wide(attempt.Status))},
        {"sense", attempt.Sense.empty() ? null : JsonString(attempt.Sense)},
        {"reason", attempt.Reason.empty() ? null : JsonString(attempt.Reason)},
        {"duration_ms", std::to_string(attempt.DurationMs)},
    };
    std::string document = "{";
    for (std::size_t i = 0; i < fields.size(); ++i)
        document += (i > 0 ? "," : "") + JsonString(fields[i].first) + ":" + fields[i].second;
    return document + "}";
}

}  // namespace

int RunHistory(const CliArguments& arguments, TerminalOutput& output) {
    auto refuse = [&](std::string_view line) {
        output.Error(line);
        if (arguments.Json) output.Result(EmptyHistory);
        return ExitRefused;
    };
    const auto kind = TransportKindFromEnvironment();
    if (!kind) return refuse(UnknownDrivesLine);
    const auto path = HistoryPath(*kind);
    if (!path) return refuse(NoStateFolderLine);

    std::vector<DownloadAttempt> attempts;
    std::error_code error;
    if (std::filesystem::exists(*path, error)) {
        HistoryOpen opened = OpenHistory(*path);
        if (!opened.History) return refuse("can't read the flash history " + opened.Error);
        HistoryRead read = opened.History->Newest(arguments.Limit);
        if (!read.Error.empty()) return refuse("can't read the flash history " + read.Error);
        attempts = std::move(read.Attempts);
    }

    if (arguments.Json) {
        std::string document = "{\"attempts\":[";
        for (std::size_t i = 0; i < attempts.size(); ++i)
            document += (i > 0 ? "," : "") + AttemptJson(attempts[i]);
        output.Result(document + "]}");
        return ExitDone;
    }
    if (attempts.empty()) {
        output.Result(NothingRecordedLine);
        return ExitDone;
    }
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        if (i > 0) output.Result("");
        for (const auto& line : AttemptLines(attempts[i])) output.Result(line);
    }
    return ExitDone;
}

}  // namespace teskaro::cli
