// teskaro-cli flash: the window's own handlers (discovery, Open, Download, the final command and
// its timer) driven through the terminal port, so the drive receives exactly what the window
// would send it. The image is read once, before the question: the question describes those
// bytes, and those bytes are what is written. What the command says, and its exit code, come
// from the values the handlers give (their outcomes and the attempt's), never from the window's
// texts.
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "BlockDownload.h"
#include "CliTexts.h"
#include "Commands.h"
#include "Confirmation.h"
#include "Discovery.h"
#include "DownloadAttempt.h"
#include "DownloadSignals.h"
#include "FinalCommand.h"
#include "FlashReport.h"
#include "FlashState.h"
#include "FlashVerdict.h"
#include "Hex.h"
#include "ImageRecord.h"
#include "ImageReport.h"
#include "Json.h"
#include "LogindInhibitor.h"
#include "OpenCommand.h"
#include "PowerOff.h"
#include "TerminalPort.h"
#include "TowerFlash.h"
#include "TransportSelection.h"

namespace teskaro::cli {
namespace {

// What the download has been told by signals, shared between the thread that watches them and
// the threads that send the commands.
struct SignalState {
    std::mutex Mutex;
    int Received = 0;        // the first signal, 0 none
    bool FinalSent = false;  // the final command has been passed to the drive
    bool HeldNoted = false;  // the line saying a signal is held has been written
};

// A model or revision for a line of text: up to a zero byte, trailing blanks left off.
std::string Readable(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return PrintableText(text);
}

// A box's text on one line; a box may show a drive's or an image's bytes.
std::string OneLine(std::string_view text) {
    std::string line;
    for (const char c : text) line += c == '\n' ? ' ' : c;
    return PrintableText(line, WholeText);
}

// The command line's view of a download attempt: each block on stderr as it goes, a signal's
// stop before the next command, and the outcome that the lines and the exit code come from.
class FlashWatch : public AttemptObserver {
public:
    FlashWatch(TerminalOutput& output, SignalState& signals) : output_(output), signals_(signals) {}

    // Told once the final command has answered, before the window's outcome is shown.
    std::function<void(const DownloadAttempt&)> FinalAnswered;

    void AttemptSending(DownloadAttempt& /*attempt*/) override {}
    void AttemptEnded(DownloadAttempt& attempt) override {
        ended_ = attempt;
        const bool answered = attempt.Outcome == AttemptOutcome::Done ||
                              attempt.Outcome == AttemptOutcome::FinalCommandFailed;
        if (answered && FinalAnswered) FinalAnswered(attempt);
    }
    void BlockSent(const DownloadAttempt& attempt, int number, int status,
                   const CommandDetail& /*detail*/) override {
        // The final command's time is shown by the timer instead.
        if (status == SS_COMP) output_.BlockSent(number, attempt.CommandCount - 1);
    }
    std::string StopBefore(const DownloadAttempt& attempt, int number) override {
        // A signal stops the download before its next command; once the final command has
        // gone, the drive's answer is waited for whatever arrives.
        std::lock_guard lock(signals_.Mutex);
        if (signals_.Received != 0) return std::string(SignalName(signals_.Received)) + " received";
        if (number == attempt.CommandCount) signals_.FinalSent = true;
        return {};
    }
    void FinalCommandSending(const DownloadAttempt& /*attempt*/) override {
        output_.FinalCommandStarted();
    }

    // The attempt once it has ended; nothing before.
    [[nodiscard]] const std::optional<DownloadAttempt>& Ended() const { return ended_; }

private:
    TerminalOutput& output_;
    SignalState& signals_;
    std::optional<DownloadAttempt> ended_;
};

// The exit code an attempt ends the command with.
int ExitCodeFor(const DownloadAttempt& attempt) {
    switch (attempt.Outcome) {
        case AttemptOutcome::Done:
            return ExitDone;
        case AttemptOutcome::Refused:
            return ExitRefused;
        case AttemptOutcome::CommandFailed:
            // Stopped before its first command had gone: nothing was sent.
            return attempt.CommandsSent.value_or(0) > 0 ? ExitBlockFailed : ExitRefused;
        case AttemptOutcome::FinalCommandFailed:
            return ExitFinalFailed;
        case AttemptOutcome::Interrupted:
            return ExitInterrupted;
    }
    return ExitRefused;
}

// Without --yes the question needs a terminal to be answered on.
bool CanBeConfirmed(const CliArguments& arguments, TerminalOutput& output, bool inIsTerminal) {
    // A dry run writes nothing and asks nothing.
    if (arguments.Yes || arguments.DryRun || inIsTerminal) return true;
    output.Error(NeedsYesLine, NotConfirmedError);
    return false;
}

// The image is one a drive would take; the exit code when it is not.
std::optional<int> RefuseImage(const CliArguments& arguments, TerminalOutput& output,
                               const ImageReport& image) {
    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);
    if (image.Failure) {
        output.Error(FileFailureLine(arguments.Image, *image.Failure), ImageUnreadableError,
                     image.Failure->Code);
        return ExitRefused;
    }
    if (!image.Accepted) {
        output.Error("refused " + imagePath + ": " + image.Refusal +
                         "; nothing was sent (teskaro-cli info " + imagePath + " shows the record)",
                     ImageRefusedError);
        return ExitRefused;
    }
    return std::nullopt;
}

int FlashImage(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               ImageReport image, const FlashTarget& target, FlashReport& report);

}  // namespace

int RunFlash(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
             bool inIsTerminal, FlashReport& report) {
    if (!CanBeConfirmed(arguments, output, inIsTerminal)) return ExitRefused;
    ImageReport image = InspectImage(arguments.Image);
    if (const auto refused = RefuseImage(arguments, output, image)) return *refused;

    TransportChoice choice = ChooseTransportFromEnvironment();
    if (!choice.Drives) {
        output.Error(choice.Error, DrivesSettingError);
        return ExitRefused;
    }
    // Many drives at once: each with an engine of its own.
    if (arguments.All || arguments.Drives.size() > 1)
        return FlashDrives(arguments, output, in, image, *choice.Drives,
                           choice.Kind == TransportKind::SimulatedDrives, report);
    FlashState& state = TheFlashState();
    TerminalPort port;
    return FlashImage(
        arguments, output, in, std::move(image),
        FlashTarget{*choice.Drives, choice.Kind == TransportKind::SimulatedDrives, port, state},
        report);
}

int RunFlashOn(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               bool inIsTerminal, const FlashTarget& target) {
    if (!CanBeConfirmed(arguments, output, inIsTerminal)) return ExitRefused;
    ImageReport image = InspectImage(arguments.Image);
    if (const auto refused = RefuseImage(arguments, output, image)) return *refused;
    FlashReport report;
    return FlashImage(arguments, output, in, std::move(image), target, report);
}

namespace {

int FlashImage(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               ImageReport image, const FlashTarget& target, FlashReport& report) {
    report.TakeImage(image);
    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);
    Transport& drives = target.Drives;
    const bool simulated = target.Simulated;
    TerminalPort& port = target.Port;
    FlashState& state = target.State;
    if (!state.TransferBuffer)
        state.TransferBuffer = std::make_unique<std::uint8_t[]>(TransferBufferSize);

    // Discovery exactly as at the window's start; its failures end the command here.
    const DiscoveryOutcome found = RunDriveDiscovery(state, port, port, drives);
    for (const std::string& line : found.Details) output.Error(line);
    if (found.Result == DiscoveryOutcome::Kind::NotReady) {
        output.Error(CommandPathNotReadyLine(found.Why), CommandPathNotReadyError);
        return ExitRefused;
    }
    if (found.Result == DiscoveryOutcome::Kind::NoDrive) {
        // A drive another program holds can't be asked what it is: attaching it is no advice.
        output.Error(found.DriveBusy ? std::string(NoDriveBusyLine) : NoDriveLine(found.Why),
                     NoDriveError);
        return ExitRefused;
    }

    std::vector<ListedDrive> listed;
    for (int i = 0; i < state.DriveCount; ++i)
        listed.push_back({i, state.DriveAdapterIds[static_cast<std::size_t>(i)],
                          state.DriveTargetIds[static_cast<std::size_t>(i)], port.DriveEntry(i)});
    const DriveChoice choice = ChooseDrives(listed, {imagePath, image.Model, image.Revision},
                                            arguments.Drives, arguments.All, arguments.SkipCurrent);
    report.TakeChoice(choice);
    if (choice.Drives.empty()) {
        output.Error(choice.Error, choice.Code);
        return ExitRefused;
    }
    const DriveVerdict& chosen = choice.Drives.front();
    if (chosen.Kind == Verdict::Refused) {
        output.Error(chosen.Reason, chosen.Code);
        return ExitRefused;
    }
    if (arguments.DryRun) return ExitDone;
    if (chosen.Kind == Verdict::Current) {
        output.Result(DrivePlace(chosen.Drive) + " is already at " +
                      ReadableIdentity(chosen.Revision.Shown()) +
                      ": left alone, nothing was sent (--skip-current)");
        return ExitDone;
    }
    const int index = chosen.Drive.Index;
    // As the automatic mode's match selects: no "CHANGE DRIVE" box, and the image is opened
    // afresh afterwards.
    SelectDrive(state, port, index);
    port.SetDriveListIndex(index);

    const DriveIdentity& identity = state.Identity;
    const std::string where = "drive " + std::to_string(index) + " (adapter " +
                              std::to_string(state.SelectedAdapterId) + " target " +
                              std::to_string(state.SelectedTargetId) + ")";
    const std::string what = imagePath + " (" + Readable(image.Model.Shown()) + ", revision " +
                             Readable(identity.DriveRevision.Shown()) + " -> " +
                             Readable(image.Revision.Shown()) + ")";
    if (arguments.Yes) {
        output.Result("writing " + what + " to " + where);
    } else {
        output.Prompt("Write " + what + " to " + where + "? [y/N] ");
        if (!IsYes(ReadAnswer(in))) {
            output.Error(NotConfirmedLine, NotConfirmedError);
            return ExitRefused;
        }
    }

    // The Open command's checks and report, on the very bytes the question described: the file
    // is not read again for what is written, only compared with them.
    state.FlashFileName = arguments.Image;
    if (!TakeImage(state, std::move(image.Image))) {
        output.Error("can't read the identification record of " + imagePath +
                         " (File Not Opened!!): check the file, then run flash again",
                     ImageUnreadableError);
        return ExitRefused;
    }
    const OpenOutcome opened = AcceptLoadedImage(state, port, port);
    if (opened.Result == OpenOutcome::Kind::DifferentModel) {
        output.Error("Different Model !!: " + imagePath +
                         " is not for the selected drive: teskaro-cli list shows the drives",
                     DifferentModelError);
        return ExitRefused;
    }
    output.Result(OneLine(
        FormatImageFacts(OpenOkFormat, opened.BlockBytes, opened.FinalKiB, opened.CommandCount)));

    // Real drives: logind's shutdown lock, as the window holds it, from the first block to the
    // outcome. Without it the download goes on, and the user is told to keep the machine up.
    LogindInhibitor inhibitor;
    bool inhibitorNoted = false;
    port.InhibitorTaken = [&] {
        if (inhibitorNoted) return;
        inhibitorNoted = true;
        if (simulated) {
            output.Error(SimulatedInhibitorLine);
            return;
        }
        const std::string refused = inhibitor.Take();
        if (!refused.empty()) output.Error(refused + ": " + std::string(InhibitorNotHeldLine));
    };
    port.InhibitorReleased = [&] { inhibitor.Release(); };
    port.ProgressMoved = [&](int position) {
        if (port.WorkerStarted()) output.FinalCommandProgress(position);
    };
    port.TimerTick = [&] { Timer1Timer(state, port, port); };

    SignalState signals;
    FlashWatch watch(output, signals);
    const ObservedAttempts watched(watch);
    auto interruptedLine = [&](const DownloadAttempt& attempt) {
        std::lock_guard lock(signals.Mutex);
        return InterruptedLine(SignalName(signals.Received), attempt.CommandsSent.value_or(0),
                               attempt.CommandCount, imagePath);
    };
    // The final command's answer is said as the window shows its box, before any power-off.
    watch.FinalAnswered = [&](const DownloadAttempt& attempt) {
        if (!attempt.Detail.empty()) output.Error(attempt.Detail);
        if (attempt.Outcome == AttemptOutcome::Done)
            output.Result(DownloadOkLine);
        else
            output.Error(FinalFailedLine(attempt.Status, attempt.Sense), FinalCommandFailedError);
    };

    bool powerOffAsked = false;
    port.PowerOffRequested = [&] {
        powerOffAsked = true;
        if (!arguments.PowerOff) return true;
        // Only a download that went through is followed by a power-off: after a failure the
        // user has to run flash again first.
        const auto& ended = watch.Ended();
        if (!ended || ended->Outcome != AttemptOutcome::Done) {
            output.Error(NoPowerOffAfterFailureLine);
            return false;
        }
        {
            std::lock_guard lock(signals.Mutex);
            if (signals.Received != 0) {
                output.Error(NoPowerOffAfterSignalLine);
                return false;
            }
        }
        if (simulated) {
            output.Error(SimulatedPowerOffLine);
            return true;
        }
        const std::string refused = RequestSystemPowerOff();
        if (!refused.empty()) output.Error(PrintableText(refused) + std::string(PowerOffHint));
        return refused.empty();
    };

    // From the first block to the outcome the program decides what a signal means: between
    // two blocks it stops the download, during the final command it is held.
    const DownloadSignals watcher([&](int signal) {
        std::lock_guard lock(signals.Mutex);
        if (signals.Received == 0) signals.Received = signal;
        if (signals.FinalSent && !signals.HeldNoted) {
            signals.HeldNoted = true;
            output.Error(std::string(SignalName(signal)) +
                         " received while the drive runs the final command: held until the drive "
                         "answers, so that its outcome is known");
        }
    });

    const DownloadStart start = ToolButton2Click(state, port, port, drives);
    if (start != DownloadStart::HandedOver) {
        const auto& ended = watch.Ended();
        if (!ended) return ExitRefused;  // nothing began: a download was already under way
        const DownloadAttempt& attempt = *ended;
        if (!attempt.Detail.empty()) output.Error(attempt.Detail);
        const std::string ofAll = std::to_string(attempt.CommandsSent.value_or(0)) + " of " +
                                  std::to_string(attempt.CommandCount);
        switch (start) {
            case DownloadStart::Interrupted:
                output.Error(interruptedLine(attempt), InterruptedError);
                break;
            case DownloadStart::DriveBusy:
                output.Error(DriveBusyLine, DriveBusyError);
                break;
            case DownloadStart::NoImage:
            case DownloadStart::ImageChanged:
                // The file that was checked can't be compared with the bytes asked about any
                // more.
                if (const int error = state.FlashFile.LastError(); error != 0)
                    output.Error(FileFailureLine(arguments.Image,
                                                 DescribeFileFailure(arguments.Image, error)) +
                                     " (Flash File Not Opened!!): it vanished after it was "
                                     "checked, and nothing was sent",
                                 ImageChangedError);
                else
                    output.Error(imagePath +
                                     " changed or vanished after it was checked (Flash File Not "
                                     "Opened!!): nothing was sent; check the file, then run flash "
                                     "again",
                                 ImageChangedError);
                break;
            case DownloadStart::PlanRefused:
                output.Error("refused " + imagePath + ": " + attempt.Reason +
                                 "; nothing was sent (teskaro-cli info " + imagePath + " says why)",
                             ImageRefusedError);
                break;
            case DownloadStart::BlockFailed:
                output.Error(BlockFailedLine(attempt.CommandsSent.value_or(0), attempt.CommandCount,
                                             attempt.Status, attempt.Sense),
                             DownloadFailedError);
                break;
            case DownloadStart::FileChanged:
                output.Error(FileChangedLine(imagePath, attempt.CommandsSent.value_or(0),
                                             attempt.CommandCount),
                             ImageChangedError);
                break;
            case DownloadStart::WorkerNotStarted:
                output.Error(
                    "DOWNLOAD FAIL!!: the final command's thread could not be started after " +
                        ofAll +
                        " download commands; the final command was not sent: run flash again",
                    DownloadFailedError);
                break;
            case DownloadStart::AlreadyRunning:
            case DownloadStart::HandedOver:
                break;
        }
        return ExitCodeFor(attempt);
    }

    // The outcome comes back through the queue; with --poweroff the next tick after it asks for
    // the power-off, as the window's timer does.
    port.RunUntil(
        [&] { return !state.DownloadInProgress && (!arguments.PowerOff || powerOffAsked); });
    output.EndProgress();
    const auto& ended = watch.Ended();
    return ended ? ExitCodeFor(*ended) : ExitFinalFailed;
}

}  // namespace

}  // namespace teskaro::cli
