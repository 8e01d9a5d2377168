// teskaro-cli history: the download attempts the flash history holds, newest first, as text or
// one JSON document.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ActivationCheck.h"
#include "Commands.h"
#include "FileFailure.h"
#include "FileStream.h"
#include "FlashHistory.h"
#include "Hex.h"
#include "HistoryLocation.h"
#include "Json.h"
#include "TransportSelection.h"

namespace teskaro::cli {
namespace {

constexpr std::string_view NothingRecordedLine = "no download attempt has been recorded yet";
constexpr std::string_view NoStateFolderHint =
    ", so there is no state folder to keep it in; set XDG_STATE_HOME to an absolute path";
constexpr std::string_view NoSimStateFolderHint =
    ", so the simulated drives have no state folder; set TESKARO_SIM_STATE";
// The error member's causes for history_unreadable, besides a file's (FileFailure's codes).
constexpr std::string_view NoStateFolderCause = "no_state_folder";
constexpr std::string_view DatabaseCause = "database";
constexpr std::string_view DamagedCause = "damaged";
// Another user could have written it: its folder or one of its files.
constexpr std::string_view UnsafeCause = "unsafe";
// Only for a database SQLite itself calls damaged: any other failure leaves a healthy file.
constexpr std::string_view DatabaseAdvice = "move it aside: the next flash starts a new one";
constexpr std::string_view BusyAdvice =
    "another program is writing it: try again once that program has finished";
constexpr std::string_view LeftAsItIsAdvice = "it was left as it is";
constexpr std::string_view LinkAdvice =
    "put the database itself at that name: the history is never opened through a link";
constexpr std::string_view CheckPassedLine = "passed SQLite's integrity check";
constexpr std::string_view NothingToCheckLine =
    "no flash history has been written yet: nothing to check";
// A refusal's line may name an image: room for the longest name and the words around it.
constexpr std::size_t ReasonEchoLimit = 2 * PathEchoLimit;
// The final command's time on the line of commands sent, for an attempt whose drive answered it.
constexpr std::string_view FinalAnsweredText = "final command answered in ";
constexpr std::string_view KilledText =
    "the program ended before the outcome was known (it was killed, or the machine stopped)";

// A drive's or a file's bytes for a line of text: trailing blanks left off, unprintable bytes
// as \xXX.
std::string Readable(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return PrintableText(text);
}

// What happened, in one phrase.
std::string OutcomeText(const DownloadAttempt& attempt) {
    const std::string of = " of " + std::to_string(attempt.CommandCount);
    switch (attempt.Outcome) {
        case AttemptOutcome::Done:
            return "done";
        case AttemptOutcome::Refused:
            return "refused before anything was sent: " +
                   PrintableText(attempt.Reason, ReasonEchoLimit);
        case AttemptOutcome::CommandFailed:
            return "download command " + std::to_string(attempt.FailedCommand) + of +
                   (attempt.Status
                        ? " failed with status " +
                              HexByte(static_cast<std::uint32_t>(*attempt.Status))
                        : " was not sent: " + PrintableText(attempt.Reason, ReasonEchoLimit)) +
                   "; the final command was not sent";
        case AttemptOutcome::FinalCommandFailed:
            return "the final command (" + std::to_string(attempt.FailedCommand) + of +
                   ") failed with status " +
                   HexByte(static_cast<std::uint32_t>(attempt.Status.value_or(0)));
        case AttemptOutcome::Interrupted:
            // A stop the program itself made says why; a program that was killed could not.
            if (!attempt.Reason.empty())
                return "stopped: " + PrintableText(attempt.Reason, ReasonEchoLimit) +
                       "; the final command was not sent";
            return std::string(KilledText);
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
    std::string image = "   image    " + PrintableText(attempt.ImagePath, PathEchoLimit);
    if (attempt.ImageSize > 0) image += "  " + CountOf(attempt.ImageSize, "byte", "bytes");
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
        " of " + CountOf(attempt.CommandCount, "command", "commands") + " in " +
        std::to_string(attempt.DurationMs) + " ms" +
        (attempt.FinalCommandMs ? ", " + std::string(FinalAnsweredText) +
                                      std::to_string(*attempt.FinalCommandMs) + " ms"
                                : std::string()));
    if (!attempt.Serial.empty()) lines.push_back("   serial   " + PrintableText(attempt.Serial));
    if (attempt.Activation != ActivationState::None) {
        std::string activation = "   activation " + ActivationWords(attempt);
        if (attempt.ActivationChanged)
            activation += "  since " + UtcTimeText(*attempt.ActivationChanged);
        lines.push_back(activation);
    }
    return lines;
}

// One attempt as a JSON object, written straight into out: a history may hold a hundred
// thousand of them, and a tree of values for each costs more than the database's own read.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~JsonObjectWriter() { out_ += '}'; }
    JsonObjectWriter(const JsonObjectWriter&) = delete;
    JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;

    void Text(std::string_view key, std::string_view text, std::size_t limit = EchoLimit) {
        Key(key);
        out_ += JsonString(text, limit);
    }
    // Empty text is unknown: null.
    void TextOrNull(std::string_view key, std::string_view text, std::size_t limit = EchoLimit) {
        if (text.empty())
            Null(key);
        else
            Text(key, text, limit);
    }
    void Number(std::string_view key, std::int64_t value) {
        Key(key);
        out_ += std::to_string(value);
    }
    void Number(std::string_view key, const std::optional<int>& value) {
        if (value)
            Number(key, *value);
        else
            Null(key);
    }
    void Number(std::string_view key, const std::optional<std::int64_t>& value) {
        if (value)
            Number(key, *value);
        else
            Null(key);
    }
    void Null(std::string_view key) {
        Key(key);
        out_ += "null";
    }

private:
    void Key(std::string_view key) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += key;
        out_ += "\":";
    }

    std::string& out_;
    bool first_ = true;
};

void AppendAttemptJson(const DownloadAttempt& attempt, std::string& out) {
    JsonObjectWriter object(out);
    const bool drive = attempt.Adapter && attempt.Target;
    object.Number("id", attempt.Id);
    object.Text("started_at", UtcTimeText(attempt.Started));
    object.Text("front_end", attempt.FrontEnd);
    object.Number("adapter", attempt.Adapter);
    object.Number("target", attempt.Target);
    if (drive) {
        object.Text("model", attempt.Model);
        object.Text("revision_before", attempt.RevisionBefore);
    } else {
        object.Null("model");
        object.Null("revision_before");
    }
    object.Text("image", attempt.ImagePath, PathEchoLimit);
    object.Number("image_size", attempt.ImageSize);
    object.TextOrNull("image_sha256", attempt.ImageSha256);
    object.Text("revision_installed", attempt.RevisionInstalled);
    object.Number("commands_sent", attempt.CommandsSent);
    object.Number("command_count", attempt.CommandCount);
    object.Text("outcome", OutcomeName(attempt.Outcome));
    object.Number("failed_command", attempt.FailedCommand > 0
                                        ? std::optional<int>(attempt.FailedCommand)
                                        : std::nullopt);
    object.Number("status", attempt.Status);
    object.TextOrNull("sense", attempt.Sense);
    object.TextOrNull("reason", attempt.Reason, ReasonEchoLimit);
    object.Number("duration_ms", attempt.DurationMs);
    // Only an attempt whose drive answered its final command has its time.
    object.Number("final_command_ms", attempt.FinalCommandMs);
    object.TextOrNull("serial", attempt.Serial);
    object.TextOrNull("activation", ActivationName(attempt.Activation));
    object.TextOrNull("activation_changed_at", attempt.ActivationChanged
                                                   ? UtcTimeText(*attempt.ActivationChanged)
                                                   : std::string());
    object.TextOrNull("revision_after", attempt.RevisionAfter);
}

// The attempts of history as they are read, to stdout a chunk at a time: as lines, a blank line
// between two attempts, or as the one document {"version", "attempts": [...], "damaged"}.
class AttemptStream {
public:
    AttemptStream(TerminalOutput& output, bool json) : output_(output), json_(json) {
        chunk_.reserve(ChunkBytes + ChunkBytes / 4);
        if (json_) chunk_ = "{\"version\":" + std::to_string(JsonFormatVersion) + ",\"attempts\":[";
    }

    void Add(const DownloadAttempt& attempt) {
        if (json_) {
            if (count_ > 0) chunk_ += ',';
            AppendAttemptJson(attempt, chunk_);
        } else {
            if (count_ > 0) chunk_ += '\n';
            for (const auto& line : AttemptLines(attempt)) {
                chunk_ += line;
                chunk_ += '\n';
            }
        }
        ++count_;
        if (chunk_.size() >= ChunkBytes) Flush();
    }

    // The document ends with the count of damaged rows; lines end as they are.
    void End(int damaged) {
        if (json_) chunk_ += "],\"damaged\":" + std::to_string(damaged) + "}\n";
        Flush();
    }
    // The document ends after the attempts written so far, with why the rest is not there.
    void EndWithError(const JsonValue& error) {
        if (json_) chunk_ += "],\"error\":" + JsonValueText(error) + "}\n";
        Flush();
    }

    // Something has reached stdout already, so a refusal can no longer be the whole output.
    [[nodiscard]] bool Started() const { return flushed_; }
    [[nodiscard]] long long Count() const { return count_; }

private:
    // Written in chunks this large: few writes, and little held at any time.
    static constexpr std::size_t ChunkBytes = 64 * 1024;

    void Flush() {
        output_.Text(chunk_);
        chunk_.clear();
        flushed_ = true;
    }

    TerminalOutput& output_;
    bool json_;
    std::string chunk_;
    long long count_ = 0;
    bool flushed_ = false;
};

// Why the history at path can't be read as a file, or nothing when it can (or is not there
// yet: no history has been written, which is no failure). The name itself is looked at, not
// what a link there points to: the history is never read through one.
std::optional<FileFailure> HistoryFileFailure(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return DescribeFileFailure(path.native(), errno);
    }
    if (S_ISLNK(info.st_mode))
        return FileFailure{"not_a_regular_file", "it is a symbolic link, not the database itself",
                           std::string(LinkAdvice)};
    // A pipe or a folder is said to be one before anything opens it.
    if (!S_ISREG(info.st_mode)) return DescribeFileFailure(path.native(), 0);
    FileStream file;
    if (const MaybeError failed = file.Open(path.native()))
        return DescribeFileFailure(path.native(), failed->Code());
    return std::nullopt;
}

// A file's advice is for a file the user named; the history's name is the program's, so what
// stands in its way is moved aside, or its folder opened.
std::string HistoryFileAdvice(const FileFailure& failure) {
    if (failure.Code == "not_a_regular_file" && failure.Advice != LinkAdvice)
        return std::string(DatabaseAdvice);
    if (failure.Code == "folder_permission_denied")
        return "ask for search permission on that folder (ls -ld shows its owner)";
    return failure.Advice;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start))
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// What to do about a database SQLite could not read, by what it said.
std::string_view DatabaseFailureAdvice(const Error& failure) {
    if (IsDamagedHistoryFailure(failure)) return DatabaseAdvice;
    if (IsPassingHistoryFailure(failure)) return BusyAdvice;
    return LeftAsItIsAdvice;
}

// One run of the history command: what was asked, where it is said, and how a refusal reads.
class HistoryRun {
public:
    HistoryRun(const CliArguments& arguments, const ProgramSettings& settings,
               TerminalOutput& output)
        : arguments_(arguments), settings_(settings), output_(output) {}

    // The line on stderr and, with --json, the document that carries it; the exit code.
    int Refuse(std::string_view code, const std::string& line, std::string_view cause) {
        output_.Error(line);
        if (arguments_.Json)
            output_.Result(JsonDocument(JsonValue{{"attempts", JsonValue::array()},
                                                  {"error", JsonError(code, line, cause)}}));
        return ExitRefused;
    }

    // A database SQLite could not read. The history's lines start with its name, already shown
    // escaped.
    int Unreadable(const Error& failure) {
        return Refuse(HistoryUnreadableError, UnreadableLine(failure), UnreadableCause(failure));
    }
    static std::string UnreadableLine(const Error& failure) {
        return "can't read the flash history " + failure.Message() + "; " +
               std::string(DatabaseFailureAdvice(failure));
    }
    static std::string_view UnreadableCause(const Error& failure) {
        return IsDamagedHistoryFailure(failure) ? DamagedCause : DatabaseCause;
    }

    // The history this user's drives write, opened to read: null when there is none yet.
    // Nothing when the command ends here, with exit saying how.
    std::optional<std::unique_ptr<FlashHistory>> Open(int& exit) {
        // A value it can't name a kind for is refused outright, before any drive is reached.
        if (!settings_.Drives) {
            exit = Refuse(DrivesSettingError, settings_.Drives.Problem().Message(), {});
            return std::nullopt;
        }
        const TransportKind kind = settings_.Drives->Kind();
        const auto path = HistoryPath(kind, settings_.Environment);
        if (!path) {
            exit =
                Refuse(HistoryUnreadableError,
                       "no flash history: " + path.Problem().Message() +
                           std::string(kind == TransportKind::SimulatedDrives ? NoSimStateFolderHint
                                                                              : NoStateFolderHint),
                       NoStateFolderCause);
            return std::nullopt;
        }
        shownPath_ = PrintableText(path->native(), PathEchoLimit);
        if (const auto failure = HistoryFileFailure(*path)) {
            exit = Refuse(HistoryUnreadableError,
                          "can't read the flash history " + shownPath_ + ": " + failure->Cause +
                              "; " + HistoryFileAdvice(*failure),
                          failure->Code);
            return std::nullopt;
        }
        auto opened = OpenHistoryToRead(*path);
        if (!opened) {
            // As ssh says of a key file with loose modes: one line, and nothing of it is used.
            if (IsUnsafeHistoryFailure(opened.Problem()))
                exit =
                    Refuse(HistoryUnreadableError,
                           "refusing the flash history " + opened.Problem().Message(), UnsafeCause);
            else
                exit = Unreadable(opened.Problem());
            return std::nullopt;
        }
        return std::move(opened).Value();
    }

    // --check: SQLite's integrity check over the whole database, its findings said.
    int Check(FlashHistory* history) {
        if (history == nullptr) {
            if (arguments_.Json)
                output_.Result(
                    JsonDocument(JsonValue{{"ok", true}, {"findings", JsonValue::array()}}));
            else
                output_.Result(NothingToCheckLine);
            return ExitDone;
        }
        const auto check = history->CheckIntegrity();
        if (!check) return Unreadable(check.Problem());
        const std::vector<std::string>& found = *check;
        const bool ok = found.size() == 1 && found[0] == "ok";
        if (arguments_.Json) {
            JsonValue findings = JsonValue::array();
            for (const auto& finding : found) findings.push_back(JsonText(finding));
            output_.Result(JsonDocument(JsonValue{{"ok", ok}, {"findings", findings}}));
        } else if (ok) {
            output_.Result("the flash history " + shownPath_ + " " + std::string(CheckPassedLine));
        } else {
            std::string text;
            // A finding may run over several lines of its own.
            for (const auto& finding : found)
                for (const auto& line : SplitLines(finding)) text += PrintableText(line) + "\n";
            output_.Text(text);
        }
        if (ok) return ExitDone;
        output_.Error("the flash history " + shownPath_ + " is damaged (" +
                      CountOf(static_cast<long long>(found.size()), "finding", "findings") +
                      " above): " + std::string(DatabaseAdvice));
        return ExitRefused;
    }

    // The newest attempts, as lines or as one document, each written as it is read: the
    // history may hold a million of them, and none is kept once it is out.
    int Show(FlashHistory* history) {
        AttemptStream stream(output_, arguments_.Json);
        Expected<int> damaged = 0;
        if (history != nullptr)
            damaged = history->ShowNewest(
                arguments_.Limit,
                [&stream](const DownloadAttempt& attempt) { stream.Add(attempt); });
        if (!damaged) {
            const Error& failure = damaged.Problem();
            // Nothing out yet: refused as any history that can't be read.
            if (!stream.Started()) return Unreadable(failure);
            // Attempts already out stay out; the document still ends, and says why it ends there.
            const std::string line = UnreadableLine(failure);
            output_.Error(line);
            stream.EndWithError(JsonError(HistoryUnreadableError, line, UnreadableCause(failure)));
            return ExitRefused;
        }
        // Rows that are no attempt are never shown as one; they are counted, and said.
        if (*damaged > 0)
            output_.Error("the flash history " + shownPath_ + " has " +
                          CountOf(*damaged, "damaged row", "damaged rows") +
                          " (no id, time or outcome of its own), not shown: teskaro-cli history "
                          "--check checks the whole database");
        if (!arguments_.Json && stream.Count() == 0) {
            output_.Result(NothingRecordedLine);
            return ExitDone;
        }
        stream.End(*damaged);
        return ExitDone;
    }

private:
    const CliArguments& arguments_;
    const ProgramSettings& settings_;
    TerminalOutput& output_;
    std::string shownPath_;
};

}  // namespace

int RunHistory(const CliArguments& arguments, const ProgramSettings& settings,
               TerminalOutput& output) {
    HistoryRun run(arguments, settings, output);
    int exit = ExitRefused;
    const auto history = run.Open(exit);
    if (!history) return exit;
    return arguments.Check ? run.Check(history->get()) : run.Show(history->get());
}

}  // namespace teskaro::cli
