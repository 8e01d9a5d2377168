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
#include "Discovery.h"
#include "DownloadAttempt.h"
#include "DownloadSignals.h"
#include "FinalCommand.h"
#include "FlashState.h"
#include "Hex.h"
#include "ImageRecord.h"
#include "ImageReport.h"
#include "Json.h"
#include "LogindInhibitor.h"
#include "OpenCommand.h"
#include "PowerOff.h"
#include "TerminalPort.h"
#include "TransportSelection.h"

namespace teskaro::cli {
namespace {

constexpr std::string_view NeedsYesLine =
    "standard input is not a terminal, so flash can't ask for confirmation: pass --yes to "
    "write without asking";
constexpr std::string_view NotConfirmedLine = "not confirmed: nothing was written to the drive";
constexpr std::string_view SimulatedInhibitorLine =
    "simulated drives: no shutdown lock is taken, none is needed";
constexpr std::string_view InhibitorNotHeldLine =
    "the shutdown lock is not held: keep this machine from suspending or powering off until the "
    "download has ended";
constexpr std::string_view SimulatedPowerOffLine = "the simulated machine powers off";
constexpr std::string_view DownloadOkLine =
    "DOWNLOAD OK!!: the drive starts on its new firmware once it is powered off and on";
constexpr std::string_view PowerOffHint = ": power the machine off yourself";
constexpr std::string_view NoPowerOffAfterFailureLine =
    "the download did not succeed, so the machine is not powered off";
constexpr std::string_view NoPowerOffAfterSignalLine =
    "a signal asked this program to stop, so the machine is not powered off";
constexpr std::string_view DriveBusyLine =
    "DOWNLOAD FAIL!!: the drive could not be had for this program alone (the line above says "
    "why): nothing was sent; run flash again once it is free";

constexpr std::string_view NoDriveBusyLine =
    "no CD-ROM-class drive could be asked what it is: another program is using it (the line "
    "above says which); let that program finish, then try again";

// What the download has been told by signals, shared between the thread that watches them and
// the threads that send the commands.
struct SignalState {
    std::mutex Mutex;
    int Received = 0;        // the first signal, 0 none
    bool FinalSent = false;  // the final command is with the drive: passed to it, not answered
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

bool IsYes(std::string answer) {
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

std::string ReadAnswer(std::FILE* in) {
    std::string answer;
    for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in))
        answer += static_cast<char>(c);
    return answer;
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
        {
            // The drive has answered, or never got the final command: a signal from now on is
            // held for nothing.
            std::lock_guard lock(signals_.Mutex);
            signals_.FinalSent = false;
        }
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
    if (arguments.Yes || inIsTerminal) return true;
    output.Error(NeedsYesLine);
    return false;
}

// The image is one a drive would take; the exit code when it is not.
std::optional<int> RefuseImage(const CliArguments& arguments, TerminalOutput& output,
                               const ImageReport& image) {
    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);
    if (image.Failure) {
        output.Error(FileFailureLine(arguments.Image, *image.Failure));
        return ExitRefused;
    }
    if (!image.Accepted) {
        output.Error("refused " + imagePath + ": " + image.Refusal +
                     "; nothing was sent (teskaro-cli info " + imagePath + " shows the record)");
        return ExitRefused;
    }
    return std::nullopt;
}

int FlashImage(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               ImageReport image, const FlashTarget& target);

}  // namespace

int RunFlash(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
             bool inIsTerminal, ImageReport* checked) {
    if (!CanBeConfirmed(arguments, output, inIsTerminal)) return ExitRefused;
    ImageReport image = InspectImage(arguments.Image);
    if (checked != nullptr) *checked = image;
    if (const auto refused = RefuseImage(arguments, output, image)) return *refused;

    TransportChoice choice = ChooseTransportFromEnvironment();
    if (!choice.Drives) {
        output.Error(choice.Error);
        return ExitRefused;
    }
    FlashState& state = TheFlashState();
    TerminalPort port;
    return FlashImage(
        arguments, output, in, std::move(image),
        FlashTarget{*choice.Drives, choice.Kind == TransportKind::SimulatedDrives, port, state});
}

int RunFlashOn(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               bool inIsTerminal, const FlashTarget& target) {
    if (!CanBeConfirmed(arguments, output, inIsTerminal)) return ExitRefused;
    ImageReport image = InspectImage(arguments.Image);
    if (const auto refused = RefuseImage(arguments, output, image)) return *refused;
    return FlashImage(arguments, output, in, std::move(image), target);
}

namespace {

int FlashImage(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               ImageReport image, const FlashTarget& target) {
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
        output.Error(CommandPathNotReadyLine(found.Why));
        return ExitRefused;
    }
    if (found.Result == DiscoveryOutcome::Kind::NoDrive) {
        // A drive another program holds can't be asked what it is: attaching it is no advice.
        output.Error(found.DriveBusy ? std::string(NoDriveBusyLine) : NoDriveLine(found.Why));
        return ExitRefused;
    }

    int index = -1;
    if (arguments.Drive) {
        index = *arguments.Drive;
        if (index >= state.DriveCount) {
            output.Error(
                "there is no drive " + std::to_string(index) + ": " +
                (state.DriveCount == 1
                     ? std::string("only drive 0 is listed")
                     : "drives 0 to " + std::to_string(state.DriveCount - 1) + " are listed") +
                " (teskaro-cli list shows them)");
            return ExitRefused;
        }
        if (EntryModel(port.DriveEntry(index)).Raw() != image.Model.Raw()) {
            output.Error("Different Model !!: " + imagePath + " is for \"" +
                         Readable(image.Model.Shown()) + "\" but drive " + std::to_string(index) +
                         " is \"" + Readable(EntryModel(port.DriveEntry(index)).Shown()) +
                         "\": pick a drive of that model (teskaro-cli list) or use the image "
                         "made for this one");
            return ExitRefused;
        }
    } else {
        for (int i = 0; i < state.DriveCount && index < 0; ++i)
            if (EntryModel(port.DriveEntry(i)).Raw() == image.Model.Raw()) index = i;
        if (index < 0) {
            output.Error("no listed drive is a \"" + Readable(image.Model.Shown()) +
                         "\", the model " + imagePath +
                         " is for: teskaro-cli list shows the drives; use the image made for "
                         "yours");
            return ExitRefused;
        }
    }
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
            output.Error(NotConfirmedLine);
            return ExitRefused;
        }
    }

    // The Open command's checks and report, on the very bytes the question described: the file
    // is not read again for what is written, only compared with them.
    state.FlashFileName = arguments.Image;
    if (!TakeImage(state, std::move(image.Image))) {
        output.Error("can't read the identification record of " + imagePath +
                     " (File Not Opened!!): check the file, then run flash again");
        return ExitRefused;
    }
    const OpenOutcome opened = AcceptLoadedImage(state, port, port);
    if (opened.Result == OpenOutcome::Kind::DifferentModel) {
        output.Error("Different Model !!: " + imagePath +
                     " is not for the selected drive: teskaro-cli list shows the drives");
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
        return std::string("interrupted by ") + SignalName(signals.Received) + ": " +
               std::to_string(attempt.CommandsSent.value_or(0)) + " of " +
               std::to_string(attempt.CommandCount) +
               " download commands were sent and the final command was not, so the drive was "
               "not told to program its flash: run flash again to write " +
               imagePath;
    };
    // The final command's answer is said as the window shows its box, before any power-off.
    watch.FinalAnswered = [&](const DownloadAttempt& attempt) {
        if (!attempt.Detail.empty()) output.Error(attempt.Detail);
        if (attempt.Outcome == AttemptOutcome::Done)
            output.Result(DownloadOkLine);
        else
            output.Error("DOWNLOAD FAIL!!: the drive answered the final command with status " +
                         HexByte(static_cast<std::uint32_t>(attempt.Status.value_or(SS_ERR))) +
                         (attempt.Sense.empty() ? "" : " (" + attempt.Sense + ")") +
                         ": check that the image is the one made for this drive, then run flash "
                         "again before powering the drive off");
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
                output.Error(interruptedLine(attempt));
                break;
            case DownloadStart::DriveBusy:
                output.Error(DriveBusyLine);
                break;
            case DownloadStart::NoImage:
            case DownloadStart::ImageChanged:
                // The file that was checked can't be compared with the bytes asked about any
                // more.
                if (const int error = state.FlashFile.LastError(); error != 0)
                    output.Error(FileFailureLine(arguments.Image,
                                                 DescribeFileFailure(arguments.Image, error)) +
                                 " (Flash File Not Opened!!): it vanished after it was checked, "
                                 "and nothing was sent");
                else
                    output.Error(imagePath +
                                 " changed or vanished after it was checked (Flash File Not "
                                 "Opened!!): nothing was sent; check the file, then run flash "
                                 "again");
                break;
            case DownloadStart::PlanRefused:
                output.Error("refused " + imagePath + ": " + attempt.Reason +
                             "; nothing was sent (teskaro-cli info " + imagePath + " says why)");
                break;
            case DownloadStart::BlockFailed:
                output.Error("DOWNLOAD FAIL!!: download command " + ofAll + " failed with status " +
                             HexByte(static_cast<std::uint32_t>(attempt.Status.value_or(SS_ERR))) +
                             (attempt.Sense.empty() ? "" : " (" + attempt.Sense + ")") +
                             "; the final command was not sent: check the drive and its "
                             "connection, then run flash again");
                break;
            case DownloadStart::FileChanged:
                output.Error("DOWNLOAD FAIL!!: " + imagePath +
                             " changed while it was being written: it no longer holds the image "
                             "that was checked, so the download stopped after " +
                             ofAll +
                             " download commands and the final command was not sent; the drive "
                             "keeps its firmware: check the file, then run flash again");
                break;
            case DownloadStart::WorkerNotStarted:
                output.Error(
                    "DOWNLOAD FAIL!!: the final command's thread could not be started after " +
                    ofAll + " download commands; the final command was not sent: run flash again");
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
