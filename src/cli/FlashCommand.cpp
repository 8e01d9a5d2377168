// teskaro-cli flash: the drives found by the window's own scan, the image checked as the
// window checks it, and the download engine, so the drive receives exactly what the window would
// send it. The image is read once, before the question: the question describes those bytes, and
// those bytes are what is written. What the command says, and its exit code, come from the
// engine's outcome, never from a window's texts.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "BlockDownload.h"
#include "CliTexts.h"
#include "Commands.h"
#include "Discovery.h"
#include "DownloadAttempt.h"
#include "DownloadEngine.h"
#include "DownloadSignals.h"
#include "FinalCommand.h"
#include "Hex.h"
#include "ImageFileWatch.h"
#include "ImageRecord.h"
#include "ImageReport.h"
#include "Json.h"
#include "LogindInhibitor.h"
#include "OpenCommand.h"
#include "PowerOff.h"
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

// The drive the image goes to, as the scan found it.
struct ChosenDrive {
    int Index = 0;
    FoundDrive Drive;
};

// The drives as the window finds them at its start; nothing, with the line said, when none can
// be written.
std::optional<std::vector<FoundDrive>> FindDrives(Transport& drives, TerminalOutput& output) {
    std::array<std::uint8_t, 64> buffer{};  // INQUIRY's 36 bytes and the scan's zero byte
    std::uint8_t adapterCount = 0;
    std::vector<FoundDrive> found;
    std::vector<std::string> details;
    bool busy = false;
    const bool ready = ScanDrives(drives, buffer.data(), adapterCount, found, &details, &busy);
    for (const std::string& line : details) output.Error(line);
    if (!ready) {
        output.Error(CommandPathNotReadyLine(drives.NotReadyReason()));
        return std::nullopt;
    }
    if (found.empty()) {
        // A drive another program holds can't be asked what it is: attaching it is no advice.
        output.Error(busy ? std::string(NoDriveBusyLine) : NoDriveLine(drives.NoDriveReason()));
        return std::nullopt;
    }
    return found;
}

// The drive --drive names, or the first listed of the image's model; nothing, with the line
// said, when there is none the image can go to.
std::optional<ChosenDrive> PickDrive(const CliArguments& arguments, TerminalOutput& output,
                                     const std::vector<FoundDrive>& drives,
                                     const ImageReport& image) {
    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);
    const auto count = static_cast<int>(drives.size());
    auto modelOf = [&](int index) { return EntryModel(drives[index].Entry); };
    if (arguments.Drive) {
        const int index = *arguments.Drive;
        if (index >= count) {
            output.Error("there is no drive " + std::to_string(index) + ": " +
                         (count == 1 ? std::string("only drive 0 is listed")
                                     : "drives 0 to " + std::to_string(count - 1) + " are listed") +
                         " (teskaro-cli list shows them)");
            return std::nullopt;
        }
        if (modelOf(index).Raw() != image.Model.Raw()) {
            output.Error("Different Model !!: " + imagePath + " is for \"" +
                         Readable(image.Model.Shown()) + "\" but drive " + std::to_string(index) +
                         " is \"" + Readable(modelOf(index).Shown()) +
                         "\": pick a drive of that model (teskaro-cli list) or use the image "
                         "made for this one");
            return std::nullopt;
        }
        return ChosenDrive{index, drives[index]};
    }
    for (int i = 0; i < count; ++i)
        if (modelOf(i).Raw() == image.Model.Raw()) return ChosenDrive{i, drives[i]};
    output.Error("no listed drive is a \"" + Readable(image.Model.Shown()) + "\", the model " +
                 imagePath +
                 " is for: teskaro-cli list shows the drives; use the image made for "
                 "yours");
    return std::nullopt;
}

// Says what is about to be written where, and with no --yes asks; false when not confirmed.
bool Confirm(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
             const ImageReport& image, const ChosenDrive& chosen) {
    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);
    const std::string where = "drive " + std::to_string(chosen.Index) + " (adapter " +
                              std::to_string(chosen.Drive.Adapter) + " target " +
                              std::to_string(chosen.Drive.Target) + ")";
    const std::string what = imagePath + " (" + Readable(image.Model.Shown()) + ", revision " +
                             Readable(EntryRevision(chosen.Drive.Entry).Shown()) + " -> " +
                             Readable(image.Revision.Shown()) + ")";
    if (arguments.Yes) {
        output.Result("writing " + what + " to " + where);
        return true;
    }
    output.Prompt("Write " + what + " to " + where + "? [y/N] ");
    if (IsYes(ReadAnswer(in))) return true;
    output.Error(NotConfirmedLine);
    return false;
}

// The attempt as it stands when the download is asked for: the drive and the image.
DownloadAttempt BeginAttempt(const CliArguments& arguments, const ImageReport& image,
                             const ChosenDrive& chosen) {
    DownloadAttempt attempt;
    attempt.Started = std::chrono::system_clock::now();
    attempt.Adapter = chosen.Drive.Adapter;
    attempt.Target = chosen.Drive.Target;
    attempt.Model = std::string(EntryModel(chosen.Drive.Entry).Shown());
    attempt.RevisionBefore = std::string(EntryRevision(chosen.Drive.Entry).Shown());
    attempt.ImagePath = arguments.Image;
    attempt.ImageSize = static_cast<std::int64_t>(image.Image.size());
    attempt.ImageSha256 = AcceptedImageDigest(image.Image);
    attempt.RevisionInstalled = std::string(image.Revision.Shown());
    attempt.CommandCount = image.CommandCount;
    return attempt;
}

// The line that says why the image was refused by the checks before the first command.
void SayImageRefused(const CliArguments& arguments, TerminalOutput& output, const ImageCheck& check,
                     const FileStream& file) {
    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);
    if (check.Refusal == DownloadStart::PlanRefused) {
        output.Error("refused " + imagePath + ": " + check.Reason +
                     "; nothing was sent (teskaro-cli info " + imagePath + " says why)");
        return;
    }
    // The file that was checked can't be compared with the bytes asked about any more.
    if (const int error = file.LastError(); error != 0)
        output.Error(FileFailureLine(arguments.Image, DescribeFileFailure(arguments.Image, error)) +
                     " (Flash File Not Opened!!): it vanished after it was checked, and nothing "
                     "was sent");
    else
        output.Error(imagePath +
                     " changed or vanished after it was checked (Flash File Not Opened!!): "
                     "nothing was sent; check the file, then run flash again");
}

// One download as the command line runs it: the engine's progress on stderr, a signal's stop
// before the next command, the final command on a worker while the bar moves, and the outcome.
class FlashRun : public DownloadProgress {
public:
    FlashRun(const CliArguments& arguments, TerminalOutput& output, const FlashTarget& target,
             int commandCount)
        : arguments_(arguments), output_(output), target_(target), commandCount_(commandCount) {}

    // DownloadProgress
    void BlockSent(int number, int count, int status, const CommandDetail& /*detail*/) override {
        if (status == SS_COMP) output_.BlockSent(number, count);
    }
    void BlocksSent() override { timerStart_ = Clock::now(); }
    void FinalSending() override { output_.FinalCommandStarted(); }

    // A signal stops the download before its next command; once the final command has gone,
    // the drive's answer is waited for whatever arrives.
    std::string StopBefore(int number, int count) {
        std::lock_guard lock(signals_);
        if (signal_ != 0) return std::string(SignalName(signal_)) + " received";
        if (number == count) finalSent_ = true;
        return {};
    }
    void SignalArrived(int signal) {
        std::lock_guard lock(signals_);
        if (signal_ == 0) signal_ = signal;
        if (finalSent_ && !heldNoted_) {
            heldNoted_ = true;
            output_.Error(std::string(SignalName(signal)) +
                          " received while the drive runs the final command: held until the "
                          "drive answers, so that its outcome is known");
        }
    }
    [[nodiscard]] int Signal() {
        std::lock_guard lock(signals_);
        return signal_;
    }

    // The final command on a worker; the bar moves once a second, as the window's timer moves
    // it, until the drive has answered.
    DownloadResult RunWithFinalOnWorker(DownloadEngine& engine) {
        const StopRequest stop = [this](int number, int count) {
            return StopBefore(number, count);
        };
        const WorkerStart start = target_.StartWorker ? target_.StartWorker : StartThread;
        DownloadResult handed = engine.Run(*this, stop, start, [this](const DownloadResult& end) {
            {
                // The drive has answered: a signal from now on is held for nothing.
                std::lock_guard lock(signals_);
                finalSent_ = false;
            }
            std::lock_guard lock(final_);
            answer_ = end;
            // Woken under the lock: once the waiting thread holds it again, this worker no
            // longer touches the run, which may then end.
            answered_.notify_one();
        });
        if (handed.End != DownloadEnd::HandedOver) return handed;
        return WaitForAnswer();
    }

    // The power-off, after the first tick that follows the outcome, as the window's timer asks
    // for it: only after a download that went through, and never after a signal.
    void PowerOffAfter(const DownloadAttempt& attempt) {
        if (!arguments_.PowerOff) return;
        std::this_thread::sleep_until(NextTick());
        if (attempt.Outcome != AttemptOutcome::Done) {
            output_.Error(NoPowerOffAfterFailureLine);
            return;
        }
        if (Signal() != 0) {
            output_.Error(NoPowerOffAfterSignalLine);
            return;
        }
        if (target_.Simulated) {
            output_.Error(SimulatedPowerOffLine);
            return;
        }
        const std::string refused = RequestSystemPowerOff();
        if (!refused.empty()) output_.Error(PrintableText(refused) + std::string(PowerOffHint));
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds TickInterval{1};

    static bool StartThread(std::function<void()> routine) {
        try {
            std::thread(std::move(routine)).detach();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // The first tick from now on: the timer ticks every second from the hand-over.
    [[nodiscard]] Clock::time_point NextTick() const {
        const auto elapsed = Clock::now() - timerStart_;
        return timerStart_ + (elapsed / TickInterval + 1) * TickInterval;
    }

    DownloadResult WaitForAnswer() {
        std::unique_lock lock(final_);
        int ticks = 0;
        int position = 0;
        while (!answer_) {
            const auto tick = timerStart_ + (ticks + 1) * TickInterval;
            if (answered_.wait_until(lock, tick, [this] { return answer_.has_value(); })) break;
            // Ticks missed while the machine was busy are not made up, as a window's timer's
            // are not.
            while (timerStart_ + (ticks + 1) * TickInterval <= Clock::now()) {
                if (position < 100) position = ProgressCurve(ticks, commandCount_);
                ++ticks;
            }
            output_.FinalCommandProgress(position);
        }
        // The bar's last position comes before the outcome is said.
        if (answer_->End == DownloadEnd::Done) output_.FinalCommandProgress(100);
        output_.EndProgress();
        return *answer_;
    }

    const CliArguments& arguments_;
    TerminalOutput& output_;
    const FlashTarget& target_;
    int commandCount_;
    Clock::time_point timerStart_ = Clock::now();

    std::mutex signals_;
    int signal_ = 0;          // the first signal, 0 none
    bool finalSent_ = false;  // the final command has been passed to the drive
    bool heldNoted_ = false;  // the line saying a signal is held has been written

    std::mutex final_;
    std::condition_variable answered_;
    std::optional<DownloadResult> answer_;
};

// The lines for a download that ended, whatever way it ended.
void SayOutcome(const CliArguments& arguments, TerminalOutput& output,
                const DownloadAttempt& attempt, const DownloadResult& result, int signal) {
    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);
    if (!attempt.Detail.empty()) output.Error(attempt.Detail);
    const std::string ofAll = std::to_string(attempt.CommandsSent.value_or(0)) + " of " +
                              std::to_string(attempt.CommandCount);
    const std::string status =
        HexByte(static_cast<std::uint32_t>(attempt.Status.value_or(SS_ERR))) +
        (attempt.Sense.empty() ? "" : " (" + attempt.Sense + ")");
    switch (result.End) {
        case DownloadEnd::Done:
            output.Result(DownloadOkLine);
            break;
        case DownloadEnd::FinalFailed:
            output.Error("DOWNLOAD FAIL!!: the drive answered the final command with status " +
                         status +
                         ": check that the image is the one made for this drive, then run flash "
                         "again before powering the drive off");
            break;
        case DownloadEnd::Interrupted:
            output.Error(std::string("interrupted by ") + SignalName(signal) + ": " + ofAll +
                         " download commands were sent and the final command was not, so the "
                         "drive was not told to program its flash: run flash again to write " +
                         imagePath);
            break;
        case DownloadEnd::DriveBusy:
            output.Error(DriveBusyLine);
            break;
        case DownloadEnd::DriveChanged:
            // The line names the device found and the one checked, and what to do.
            output.Error(result.Refusal);
            break;
        case DownloadEnd::BlockFailed:
            output.Error("DOWNLOAD FAIL!!: download command " + ofAll + " failed with status " +
                         status +
                         "; the final command was not sent: check the drive and its connection, "
                         "then run flash again");
            break;
        case DownloadEnd::FileChanged:
            output.Error("DOWNLOAD FAIL!!: " + imagePath +
                         " changed while it was being written: it no longer holds the image that "
                         "was checked, so the download stopped after " +
                         ofAll +
                         " download commands and the final command was not sent; the drive "
                         "keeps its firmware: check the file, then run flash again");
            break;
        case DownloadEnd::WorkerNotStarted:
            output.Error("DOWNLOAD FAIL!!: the final command's thread could not be started after " +
                         ofAll +
                         " download commands; the final command was not sent: run flash again");
            break;
        case DownloadEnd::HandedOver:
            break;
    }
}

// Real drives: logind's shutdown lock, as the window holds it, from the first block to the
// outcome. Without it the download goes on, and the user is told to keep the machine up.
void TakeShutdownLock(LogindInhibitor& inhibitor, TerminalOutput& output, bool simulated) {
    if (simulated) {
        output.Error(SimulatedInhibitorLine);
        return;
    }
    const std::string refused = inhibitor.Take();
    if (!refused.empty()) output.Error(refused + ": " + std::string(InhibitorNotHeldLine));
}

// The image's checks, the download and its outcome, on the chosen drive.
int Download(const CliArguments& arguments, TerminalOutput& output, const ImageReport& image,
             const ChosenDrive& chosen, const FlashTarget& target) {
    const auto started = std::chrono::steady_clock::now();
    DownloadAttempt attempt = BeginAttempt(arguments, image, chosen);
    const std::string path = ResolveCaseInsensitive(arguments.Image);
    auto ended = [&] {
        FinishAttempt(attempt, started);
        if (target.Observer != nullptr) target.Observer->AttemptEnded(attempt);
    };
    FlashRun run(arguments, output, target, image.CommandCount);
    // From here to the outcome the program decides what a signal means: between two blocks it
    // stops the download, during the final command it is held, and after it no power-off
    // follows.
    const DownloadSignals watcher([&run](int signal) { run.SignalArrived(signal); });

    FileStream file;
    ImageFileWatch watch(path, image.Image, image.ImageRead);
    const ImageCheck check =
        CheckImageFile(file, path, image.Image, image.BlockKiB, image.CommandCount, watch);
    if (!check.Plan) {
        attempt.Outcome = AttemptOutcome::Refused;
        attempt.CommandsSent = 0;
        attempt.Reason = check.Reason;
        ended();
        SayImageRefused(arguments, output, check, file);
        return ExitCodeFor(attempt);
    }

    LogindInhibitor inhibitor;
    TakeShutdownLock(inhibitor, output, target.Simulated);
    attempt.Outcome = AttemptOutcome::Interrupted;
    if (target.Observer != nullptr) target.Observer->AttemptSending(attempt);

    DownloadJob job;
    job.Drives = &target.Drives;
    job.Adapter = chosen.Drive.Adapter;
    job.Target = chosen.Drive.Target;
    job.Identity = chosen.Drive.Identity;
    job.Image = image.Image;
    job.Plan = *check.Plan;
    job.File = &watch;
    DownloadEngine engine(job);
    const DownloadResult result = run.RunWithFinalOnWorker(engine);
    inhibitor.Release();
    TakeResult(attempt, result);
    ended();
    SayOutcome(arguments, output, attempt, result, run.Signal());
    if (result.FinalAnswered()) run.PowerOffAfter(attempt);
    return ExitCodeFor(attempt);
}

// flash once the image has been read and found one a drive would take.
int FlashImage(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               const ImageReport& image, const FlashTarget& target) {
    const auto drives = FindDrives(target.Drives, output);
    if (!drives) return ExitRefused;
    const auto chosen = PickDrive(arguments, output, *drives, image);
    if (!chosen || !Confirm(arguments, output, in, image, *chosen)) return ExitRefused;
    if (target.Confirmed) target.Confirmed();

    // The Open command's report, on the very bytes the question described: the file is not
    // read again for what is written, only compared with them.
    const ImageSizes sizes = DeriveImageSizes(static_cast<std::int32_t>(image.Image.size()),
                                              image.BlockKiB, image.CommandCount);
    output.Result(OneLine(
        FormatImageFacts(OpenOkFormat, sizes.BlockBytes, sizes.FinalKiB, image.CommandCount)));
    return Download(arguments, output, image, *chosen, target);
}

}  // namespace

int RunFlash(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
             bool inIsTerminal, AttemptObserver* observer, ImageReport* checked) {
    if (!CanBeConfirmed(arguments, output, inIsTerminal)) return ExitRefused;
    const ImageReport image = InspectImage(arguments.Image);
    if (checked != nullptr) *checked = image;
    if (const auto refused = RefuseImage(arguments, output, image)) return *refused;

    TransportChoice choice = ChooseTransportFromEnvironment();
    if (!choice.Drives) {
        output.Error(choice.Error);
        return ExitRefused;
    }
    FlashTarget target{.Drives = *choice.Drives,
                       .Simulated = choice.Kind == TransportKind::SimulatedDrives};
    target.Observer = observer;
    return FlashImage(arguments, output, in, image, target);
}

int RunFlashOn(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               bool inIsTerminal, const FlashTarget& target) {
    if (!CanBeConfirmed(arguments, output, inIsTerminal)) return ExitRefused;
    const ImageReport image = InspectImage(arguments.Image);
    if (const auto refused = RefuseImage(arguments, output, image)) return *refused;
    return FlashImage(arguments, output, in, image, target);
}

}  // namespace teskaro::cli
