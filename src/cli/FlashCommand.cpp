// teskaro-cli flash: the window's own handlers (discovery, Open, Download, the final command and
// its timer) driven through the terminal port, so the drive receives exactly what the window
// would send it. The image is read once, before the question: the question describes those
// bytes, and those bytes are what is written.
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "BlockDownload.h"
#include "CliTexts.h"
#include "Commands.h"
#include "CountingTransport.h"
#include "Discovery.h"
#include "DownloadSignals.h"
#include "FinalCommand.h"
#include "FlashState.h"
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

// What the download has been told by signals, shared between the thread that watches them and
// the threads that send the commands.
struct SignalState {
    std::mutex Mutex;
    int Received = 0;        // the first signal, 0 none
    bool FinalSent = false;  // the final command has been passed to the drive
    bool HeldNoted = false;  // the line saying a signal is held has been written
};

std::string StatusHex(std::uint8_t status) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(status));
    return text;
}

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

// Selects entry index as the automatic mode's match does: no "CHANGE DRIVE" box, and the image
// is opened afresh afterwards.
void SelectDrive(FlashState& state, FormPort& form, int index) {
    state.SelectedDrive = static_cast<std::uint8_t>(index);
    state.SelectedTargetId = state.DriveTargetIds[state.SelectedDrive];
    state.SelectedAdapterId = state.DriveAdapterIds[state.SelectedDrive];
    TakeDriveIdentity(state, form.DriveEntry(index));
    form.SetDriveListIndex(index);
}

}  // namespace

int RunFlash(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
             bool inIsTerminal) {
    if (!arguments.Yes && !inIsTerminal) {
        output.Error(NeedsYesLine);
        return ExitRefused;
    }

    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);
    ImageReport image = InspectImage(arguments.Image);
    if (image.Failure) {
        output.Error(FileFailureLine(arguments.Image, *image.Failure));
        return ExitRefused;
    }
    if (!image.Accepted) {
        output.Error("refused " + imagePath + ": " + image.Refusal +
                     "; nothing was sent (teskaro-cli info " + imagePath + " shows the record)");
        return ExitRefused;
    }

    TransportChoice choice = ChooseTransportFromEnvironment();
    if (!choice.Drives) {
        output.Error(choice.Error);
        return ExitRefused;
    }
    const bool simulated = choice.Kind == TransportKind::SimulatedDrives;

    FlashState& state = TheFlashState();
    if (!state.TransferBuffer)
        state.TransferBuffer = std::make_unique<std::uint8_t[]>(TransferBufferSize);

    TerminalPort port;
    const int fullBlocks = image.CommandCount - 1;
    SignalState signals;
    CountingTransport drives(
        *choice.Drives, state.DownloadCommand[0],
        [&output, fullBlocks](int number, std::uint8_t status) {
            // The final command's time is shown by the timer instead.
            if (number <= fullBlocks && status == SS_COMP) output.BlockSent(number, fullBlocks);
        },
        [&output, &signals, fullBlocks](int number) {
            // A signal stops the download before its next command; once the final command has
            // gone, the drive's answer is waited for whatever arrives.
            std::lock_guard lock(signals.Mutex);
            if (signals.Received != 0) return false;
            if (number > fullBlocks) {
                signals.FinalSent = true;
                output.FinalCommandStarted();
            }
            return true;
        });
    auto interruptedLine = [&] {
        std::lock_guard lock(signals.Mutex);
        return std::string("interrupted by ") + SignalName(signals.Received) + ": " +
               std::to_string(drives.DownloadCommands()) + " of " +
               std::to_string(image.CommandCount) +
               " download commands were sent and the final command was not, so the drive was "
               "not told to program its flash: run flash again to write " +
               imagePath;
    };

    port.BoxShown = [&](const ShownBox& box) {
        const std::string_view text = box.Text;
        if (text == AspiNotFoundText) {
            output.Error(CommandPathNotReadyLine(*choice.Drives));
        } else if (text == DriveNotFoundText) {
            output.Error(NoDriveLine(*choice.Drives));
        } else if (text == FileNotOpenedText) {
            // The image was read a moment ago: what failed now is said with its cause.
            if (const int error = state.FlashFile.LastError(); error != 0)
                output.Error(
                    FileFailureLine(arguments.Image, DescribeFileFailure(arguments.Image, error)) +
                    " (File Not Opened!!)");
            else
                output.Error("can't open " + imagePath +
                             " or read its identification record (File Not Opened!!): check the "
                             "file, then run flash again");
        } else if (text == DifferentModelText) {
            output.Error("Different Model !!: " + imagePath +
                         " is not for the selected drive: teskaro-cli list shows the drives");
        } else if (text == FlashFileNotOpenedText) {
            // The file that was checked can't be compared with the bytes asked about any more.
            if (const int error = state.FlashFile.LastError(); error != 0)
                output.Error(
                    FileFailureLine(arguments.Image, DescribeFileFailure(arguments.Image, error)) +
                    " (Flash File Not Opened!!): it vanished after it was checked, and nothing "
                    "was sent");
            else
                output.Error(imagePath +
                             " changed or vanished after it was checked (Flash File Not Opened!!): "
                             "nothing was sent; check the file, then run flash again");
        } else if (text == BlockFailText) {
            // Said once the Download command has returned, with what stopped it.
        } else if (text == DownloadOkText) {
            output.Result(DownloadOkLine);
        } else if (text == DownloadFailText && drives.Stopped()) {
            output.Error(interruptedLine());
        } else if (text == DownloadFailText) {
            output.Error("DOWNLOAD FAIL!!: the drive answered the final command with status " +
                         StatusHex(drives.LastDownloadStatus()) +
                         ": check that the image is the one made for this drive, then run flash "
                         "again before powering the drive off");
        } else if ((box.Flags & MB_ICONERROR) != 0) {
            output.Error(OneLine(text) + ": nothing was sent; teskaro-cli info " + imagePath +
                         " says why");
        } else {
            output.Result(OneLine(text));
        }
    };

    // Discovery exactly as at the window's start; its failures end the command here.
    RunDriveDiscovery(state, port, port, drives);
    if (port.QuitRequested()) return ExitRefused;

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
    SelectDrive(state, port, index);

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
    if (!TakeImage(state, std::move(image.Image)) || !AcceptLoadedImage(state, port, port))
        return ExitRefused;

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
    bool powerOffAsked = false;
    port.PowerOffRequested = [&] {
        powerOffAsked = true;
        if (!arguments.PowerOff) return true;
        // Only a download that went through is followed by a power-off: after a failure the
        // user has to run flash again first.
        if (port.StaticText(5) != OkStatusText || drives.Stopped()) {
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
        if (drives.Stopped()) {
            output.Error(interruptedLine());
            return ExitInterrupted;
        }
        if (start == DownloadStart::DriveBusy) {
            output.Error(DriveBusyLine);
            return ExitRefused;
        }
        const int sent = drives.DownloadCommands();
        const std::string ofAll =
            std::to_string(sent) + " of " + std::to_string(image.CommandCount);
        if (start == DownloadStart::BlockFailed)
            output.Error("DOWNLOAD FAIL!!: download command " + ofAll + " failed with status " +
                         StatusHex(drives.LastDownloadStatus()) +
                         "; the final command was not sent: check the drive and its "
                         "connection, then run flash again");
        else if (start == DownloadStart::FileChanged)
            output.Error("DOWNLOAD FAIL!!: " + imagePath +
                         " changed while it was being written: it no longer holds the image that "
                         "was checked, so the download stopped after " +
                         ofAll +
                         " download commands and the final command was not sent; the drive "
                         "keeps its firmware: check the file, then run flash again");
        else if (start == DownloadStart::WorkerNotStarted)
            output.Error("DOWNLOAD FAIL!!: the final command's thread could not be started after " +
                         ofAll +
                         " download commands; the final command was not sent: run flash again");
        return start != DownloadStart::Refused && sent > 0 ? ExitBlockFailed : ExitRefused;
    }

    // The outcome comes back through the queue; with --poweroff the next tick after it asks for
    // the power-off, as the window's timer does.
    port.RunUntil(
        [&] { return !state.DownloadInProgress && (!arguments.PowerOff || powerOffAsked); });
    output.EndProgress();
    if (drives.Stopped()) return ExitInterrupted;
    return port.StaticText(5) == OkStatusText ? ExitDone : ExitFinalFailed;
}

}  // namespace teskaro::cli
