// teskaro-cli flash with its attempt kept in the flash history: every attempt a flash session
// runs is told to the history as its sink; a refusal of the command line's own, before any
// session, is recorded here through a refused session, with the failure the report was handed
// as it was said.
#include <chrono>
#include <filesystem>

#include "ActivationCheck.h"
#include "Commands.h"
#include "DownloadAttempt.h"
#include "Echo.h"
#include "FlashReport.h"
#include "FlashSession.h"
#include "HistoryLocation.h"
#include "HistoryRecorder.h"
#include "ImageReport.h"
#include "TransportSelection.h"

namespace teskaro::cli {

int RunRecordedFlash(const CliArguments& arguments, const ProgramSettings& settings,
                     TerminalOutput& output, std::FILE* in, bool inIsTerminal,
                     FlashReport& report) {
    const auto kind = settings.Drives ? std::optional(settings.Drives->Kind()) : std::nullopt;
    // Drives TESKARO_DRIVES can't name are refused before any attempt: no history for them.
    HistoryRecorder recorder(
        CommandLineFrontEnd,
        kind ? HistoryPath(*kind, settings.Environment) : settings.Drives.Problem(),
        [&output](const std::string& line) { output.Error(line); },
        kind == TransportKind::RealDrives);
    if (kind) recorder.SetBoot(MachineBoot(*kind, settings.Environment));
    const auto startedAt = std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();

    // Drives written at once are recorded by the command line itself.
    report.History().RecordTo(
        [&recorder](DownloadAttempt& attempt) { recorder.Record(attempt); },
        [&recorder](const DownloadAttempt& attempt) { recorder.RecordProgress(attempt); });
    CheckedImage checked;
    const int code =
        RunFlash(arguments, settings, output, in, inIsTerminal, report, &recorder, &checked);
    const ImageReport& image = checked.Report;

    if (code == ExitRefused && recorder.AttemptsSeen() == 0 && kind) {
        const auto history = report.History().RefusalSink();
        FlashSession session;
        session.Started = started;
        session.Sink = history.get();
        DownloadAttempt& attempt = session.Attempt;
        attempt.Started = startedAt;
        attempt.ImagePath = arguments.Image;
        // What flash read and checked, never the file read again; a digest only of an image that
        // was accepted (a huge or unreadable file is never hashed).
        if (image.Size) attempt.ImageSize = *image.Size;
        if (image.Accepted) attempt.ImageSha256 = checked.Sha256;
        if (image.HasRecord) {
            attempt.RevisionInstalled = std::string(image.Revision.Shown());
            attempt.CommandCount = image.CommandCount;
        }
        // The refusal as it was said, unescaped: the history escapes what it shows, once.
        const auto said = report.TakenError();
        const DownloadAttempt refused =
            RefuseSession(session, BytesOfPrintable(said ? said->Line : std::string()));
        report.TakeHistoryId(refused.Id);
    }
    return code;
}

}  // namespace teskaro::cli
