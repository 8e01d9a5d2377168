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
#include <thread>
#include <utility>
#include <vector>

#include "AcceptedImage.h"
#include "CliTexts.h"
#include "CommandLog.h"
#include "Commands.h"
#include "Confirmation.h"
#include "Discovery.h"
#include "DownloadAttempt.h"
#include "DownloadEngine.h"
#include "DownloadSignals.h"
#include "DriveActivations.h"
#include "FlashOutcome.h"
#include "FlashReport.h"
#include "FlashRun.h"
#include "FlashSession.h"
#include "FlashVerdict.h"
#include "Hex.h"
#include "ImageFileCheck.h"
#include "ImageFileWatch.h"
#include "ImageRecord.h"
#include "ImageReport.h"
#include "Json.h"
#include "LogindInhibitor.h"
#include "ImageFile.h"
#include "PowerOff.h"
#include "Sha256.h"
#include "StartThread.h"
#include "TowerFlash.h"
#include "TransportSelection.h"

namespace teskaro::cli {
namespace {

// With --verbose every command on the drives, the scan's included, is told on stderr with the
// drive's answer, whichever drives are in use.
CommandLog::Sink TellCommand(TerminalOutput& output) {
    return [&output](const std::string& line) { output.Error(line); };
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

// Without --yes the question needs a terminal to be answered on.
bool CanBeConfirmed(const CliArguments& arguments, TerminalOutput& output, bool inIsTerminal,
                    FlashReport* report) {
    // A dry run writes nothing and asks nothing.
    if (arguments.Yes || arguments.DryRun || inIsTerminal) return true;
    SayFailure(output, report, NeedsYesLine, NotConfirmedError);
    return false;
}

// The image is one a drive would take; the exit code when it is not.
std::optional<int> RefuseImage(const CliArguments& arguments, TerminalOutput& output,
                               const ImageReport& image, const AcceptedImage& accepted,
                               FlashReport* report) {
    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);
    if (image.Failure) {
        SayFailure(output, report, FileFailureLine(arguments.Image, *image.Failure),
                   ImageUnreadableError, image.Failure->Code);
        return ExitRefused;
    }
    if (!image.Accepted) {
        SayFailure(output, report,
                   "refused " + imagePath + ": " + image.Refusal +
                       "; nothing was sent (teskaro-cli info " + imagePath + " shows the record)",
                   ImageRefusedError);
        return ExitRefused;
    }
    // The bytes read are the bytes written: the digest asked for is checked on them, as they
    // were hashed once when accepted.
    if (!arguments.Sha256.empty() && accepted.Sha256() != arguments.Sha256) {
        SayFailure(output, report,
                   "refused " + imagePath + ": its SHA-256 is " + accepted.Sha256() + ", not the " +
                       arguments.Sha256 + " that --sha256 asks for; nothing was sent",
                   ImageSha256Error);
        return ExitRefused;
    }
    return std::nullopt;
}

// The image flash writes: the bytes read, shared and hashed once, when they were accepted.
AcceptedImage AcceptImage(const ImageReport& image) {
    if (!image.Accepted || !image.Image || !image.Plan) return {};
    return AcceptedImage::Accept(image.Image, image.ImageRead, *image.Plan);
}

// The drive the image goes to, as the scan found it.
struct ChosenDrive {
    int Index = 0;
    FoundDrive Drive;
};

// The drive --drive names, or the first listed of the image's model, with its verdict; nothing,
// with the line said, when there is none the image can go to.
std::optional<ChosenDrive> PickDrive(const CliArguments& arguments, TerminalOutput& output,
                                     const std::vector<FoundDrive>& drives,
                                     const ImageReport& image, FlashReport* report,
                                     const PowerCycleWait& waiting, DriveVerdict& verdict) {
    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);
    std::vector<ListedDrive> listed;
    for (std::size_t i = 0; i < drives.size(); ++i)
        listed.push_back({static_cast<int>(i), drives[i].Adapter, drives[i].Target, drives[i].Entry,
                          drives[i].Serial});
    DriveChoice choice = ChooseDrives(listed, {imagePath, image.Model, image.Revision},
                                      arguments.Drives, arguments.All, arguments.SkipCurrent);
    if (arguments.SkipCurrent) LeaveWaitingAlone(choice, waiting);
    if (report != nullptr) report->TakeChoice(choice);
    if (choice.Drives.empty()) {
        SayFailure(output, report, choice.Error, choice.Code);
        return std::nullopt;
    }
    const DriveVerdict& chosen = choice.Drives.front();
    verdict = chosen;
    if (chosen.Kind == Verdict::Refused) {
        SayFailure(output, report, chosen.Reason, chosen.Code);
        return std::nullopt;
    }
    const auto index = static_cast<std::size_t>(chosen.Drive.Index);
    return ChosenDrive{chosen.Drive.Index, drives[index]};
}

// Says what is about to be written where, and with no --yes asks; false when not confirmed.
bool Confirm(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
             const ImageReport& image, const ChosenDrive& chosen, FlashReport* report) {
    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);
    const std::string where = "drive " + std::to_string(chosen.Index) + " (adapter " +
                              std::to_string(chosen.Drive.Adapter) + " target " +
                              std::to_string(chosen.Drive.Target) + ")";
    const std::string what = imagePath + " (" + Readable(image.Model.Shown()) + ", revision " +
                             Readable(EntryRevision(chosen.Drive.Entry).Shown()) + " -> " +
                             Readable(image.Revision.Shown()) + ")";
    if (arguments.Yes) {
        output.Step("writing " + what + " to " + where);
        return true;
    }
    if (SignalledBefore(output, report)) return false;
    output.Prompt("Write " + what + " to " + where + "? [y/N] ");
    const std::string answer = ReadAnswer(in);
    if (SignalledBefore(output, report)) return false;
    if (IsYes(answer)) return true;
    SayFailure(output, report, NotConfirmedLine, NotConfirmedError);
    return false;
}

// The line that says why the image was refused by the checks before the first command. The
// record's plan was accepted with the image, for these very bytes: what is left to refuse is a
// file that no longer is the image checked.
std::string ImageRefusedLine(const CliArguments& arguments, const FileStream& file) {
    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);
    // The file that was checked can't be compared with the bytes asked about any more.
    if (const int error = file.LastError(); error != 0)
        return FileFailureLine(arguments.Image, DescribeFileFailure(arguments.Image, error)) +
               " (Flash File Not Opened!!): it vanished after it was checked, and nothing was "
               "sent";
    return imagePath +
           " changed or vanished after it was checked (Flash File Not Opened!!): nothing was "
           "sent; check the file, then run flash again";
}

// One download as the command line runs it: the engine's progress on stderr, a signal's stop
// before the next command, the final command on a worker while the bar moves, and the outcome.
class PlainFlash : public DownloadProgress {
public:
    // From here to the outcome the program decides what a signal means: between two blocks it
    // stops the download, during the final command it is held, and after it no power-off
    // follows.
    PlainFlash(const CliArguments& arguments, TerminalOutput& output, const FlashTarget& target)
        : arguments_(arguments),
          output_(output),
          target_(target),
          signals_(1, [&output](int signal, int /*finishing*/) {
              output.Error(std::string(SignalName(signal)) +
                           " received while the drive runs the final command: held until the "
                           "drive answers, so that its outcome is known");
          }) {}

    // DownloadProgress: the lines on stderr; the session tells the history.
    void BlockSent(int number, int count, int status, const CommandDetail& /*detail*/) override {
        if (status == SS_COMP) output_.BlockSent(number, count);
    }
    void BlocksSent() override { timerStart_ = Clock::now(); }
    void FinalSending() override { output_.FinalCommandStarted(usual_); }
    // How long the final command usually takes on this drive's model, shown beside its time.
    void SetUsualFinal(std::optional<UsualRange> usual) { usual_ = usual; }

    [[nodiscard]] int Signal() const { return signals_.Signal(); }

    // The final command on a worker; its time is shown once a second, as the window's timer
    // ticks, until the drive has answered. The blocks' rate is counted from the first block's
    // command: the hold on the drive and its identity check before it are no part of it.
    DownloadResult RunWithFinalOnWorker(DownloadEngine& engine, DownloadProgress& progress,
                                        const BlockPlan& plan) {
        const auto blocks = static_cast<int>(plan.FullBlocks.size());
        const std::int64_t blockBytes = blocks == 0 ? 0 : plan.FullBlocks.front().Length;
        // A signal stops the download before its next command; once the final command has
        // gone, the drive's answer is waited for whatever arrives.
        const StopRequest stop = [this, blocks, blockBytes, signalled = signals_.StopFor(0)](
                                     int number, int count) {
            if (number == 1) output_.BlocksStarting(blocks, blockBytes);
            return signalled(number, count);
        };
        const WorkerStart start = target_.StartWorker ? target_.StartWorker : StartDetachedThread;
        DownloadResult handed =
            engine.Run(progress, stop, start, [this](const DownloadResult& end) {
                // The drive has answered: a signal from now on is held for nothing.
                signals_.FinalAnswered(0);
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
        if (const MaybeError refused = RequestSystemPowerOff())
            output_.Error(PrintableText(refused->Message()) + std::string(PowerOffHint));
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds TickInterval{1};

    // The first tick from now on: the timer ticks every second from the hand-over.
    [[nodiscard]] Clock::time_point NextTick() const {
        const auto elapsed = Clock::now() - timerStart_;
        return timerStart_ + (elapsed / TickInterval + 1) * TickInterval;
    }

    DownloadResult WaitForAnswer() {
        std::unique_lock lock(final_);
        int ticks = 0;
        while (!answer_) {
            const auto tick = timerStart_ + (ticks + 1) * TickInterval;
            if (answered_.wait_until(lock, tick, [this] { return answer_.has_value(); })) break;
            // Ticks missed while the machine was busy are not made up, as a window's timer's
            // are not.
            while (timerStart_ + (ticks + 1) * TickInterval <= Clock::now()) ++ticks;
            output_.FinalCommandTick();
        }
        // The time the drive took comes before the outcome is said.
        if (answer_->FinalAnswered()) output_.FinalCommandAnswered();
        output_.EndProgress();
        return *answer_;
    }

    const CliArguments& arguments_;
    TerminalOutput& output_;
    const FlashTarget& target_;
    Clock::time_point timerStart_ = Clock::now();
    std::optional<UsualRange> usual_;

    FlashRun signals_;

    std::mutex final_;
    std::condition_variable answered_;
    std::optional<DownloadResult> answer_;
};

// The lines for a download that ended, whatever way it ended: the transport's detail, then the
// outcome's own line, with its code when it failed.
void SayOutcome(TerminalOutput& output, const DownloadAttempt& attempt, const FlashOutcome& outcome,
                const std::string& line) {
    if (!attempt.Detail.empty()) output.Error(attempt.Detail);
    if (ExitCodeOf(outcome) == ExitDone)
        output.Result(line);
    else
        output.Error(line, CodeOf(outcome));
}

// Real drives: logind's shutdown lock, as the window holds it, from the first block to the
// outcome. Without it the download goes on, and the user is told to keep the machine up.
void TakeShutdownLock(LogindInhibitor& inhibitor, TerminalOutput& output, bool simulated) {
    if (simulated) {
        output.Note(SimulatedInhibitorLine);
        return;
    }
    if (const MaybeError refused = inhibitor.Take())
        output.Error(refused->Message() + ": " + std::string(InhibitorNotHeldLine));
}

// The image's checks, the download and its outcome, on the chosen drive.
int Download(const CliArguments& arguments, TerminalOutput& output, const ImageReport& image,
             const AcceptedImage& accepted, const ChosenDrive& chosen, const FlashTarget& target) {
    FlashSession session;
    session.Attempt = BeginAttempt(
        {.Adapter = chosen.Drive.Adapter,
         .Target = chosen.Drive.Target,
         .Model = std::string(EntryModel(chosen.Drive.Entry).Shown()),
         .RevisionBefore = std::string(EntryRevision(chosen.Drive.Entry).Shown()),
         .Serial = chosen.Drive.Serial.value_or("")},
        arguments.Image, accepted, std::string(image.Revision.Shown()), image.CommandCount);
    session.Sink = target.History;
    const std::string path = ResolveCaseInsensitive(arguments.Image);
    // The attempt's line and code, when it failed, handed to the report as they are, after the
    // history, so that the report sees the attempt's row.
    auto report = [&](DownloadAttempt& attempt, std::string_view code, const std::string& line) {
        if (target.Report == nullptr) return;
        if (code.empty()) {
            target.Report->AttemptEnded(attempt);
            return;
        }
        target.Report->TakeOutcome(attempt, std::string(code), line);
        target.Report->TakeError(std::string(code), line);
    };
    PlainFlash run(arguments, output, target);
    if (target.UsualFinal) run.SetUsualFinal(target.UsualFinal(session.Attempt.Model));

    FileStream file;
    ImageFileWatch watch(path, accepted.Bytes(), accepted.Read());
    const ImageCheck check =
        CheckImageFile(file, path, accepted.Bytes(), image.BlockKiB, image.CommandCount, watch);
    if (!check.Plan) {
        DownloadAttempt attempt = RefuseSession(session, check.Reason.Message());
        const std::string line = ImageRefusedLine(arguments, file);
        report(attempt, ImageChangedError, line);
        output.Error(line, ImageChangedError);
        return AttemptExitCode(attempt);
    }

    LogindInhibitor inhibitor;
    TakeShutdownLock(inhibitor, output, target.Simulated);
    session.Job.Drives = &target.Drives;
    session.Job.Adapter = chosen.Drive.Adapter;
    session.Job.Target = chosen.Drive.Target;
    session.Job.Identity = chosen.Drive.Identity;
    session.Job.Serial = {.Asked = true, .Serial = chosen.Drive.Serial};
    session.Job.Image = accepted.Bytes();
    session.Job.Plan = *check.Plan;
    session.Job.File = &watch;
    session.Progress = &run;
    session.Runner = [&run, &plan = *check.Plan](DownloadEngine& engine, DownloadProgress& progress,
                                                 const StopRequest&) {
        return run.RunWithFinalOnWorker(engine, progress, plan);
    };
    session.AfterEngine = [&inhibitor] { inhibitor.Release(); };
    session.Signal = [&run] { return std::string(SignalName(run.Signal())); };
    SessionEnd end = RunSession(session);
    const std::string line = LineOf(end.Outcome, PrintableText(arguments.Image, PathEchoLimit));
    report(end.Attempt, CodeOf(end.Outcome), line);
    SayOutcome(output, end.Attempt, end.Outcome, line);
    if (end.Result.FinalAnswered()) run.PowerOffAfter(end.Attempt);
    return ExitCodeOf(end.Outcome);
}

// flash once the image has been read and found one a drive would take.
int FlashImage(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               const ImageReport& image, const AcceptedImage& accepted, const FlashTarget& target) {
    if (target.Report != nullptr) target.Report->TakeImage(image, accepted.Sha256());
    const auto drives = FindDrives(target.Drives, output, arguments.Verbose, target.Report);
    if (!drives) return ExitRefused;
    DriveVerdict verdict;
    const auto chosen =
        PickDrive(arguments, output, *drives, image, target.Report, target.Waiting, verdict);
    if (!chosen) return ExitRefused;
    // A dry run ends with the verdict; a drive already at the image's revision is left alone.
    if (arguments.DryRun) return ExitDone;
    if (verdict.Kind == Verdict::Current) {
        output.Result(DrivePlace({chosen->Index, chosen->Drive.Adapter, chosen->Drive.Target, {}}) +
                      LeftAloneLine(verdict));
        return ExitDone;
    }
    if (!Confirm(arguments, output, in, image, *chosen, target.Report))
        return FirstSignal() != 0 ? ExitInterrupted : ExitRefused;
    if (target.Confirmed) target.Confirmed();

    // The Open command's report, on the very bytes the question described: the file is not
    // read again for what is written, only compared with them.
    const ImageSizes sizes = DeriveImageSizes(static_cast<std::int32_t>(accepted.Size()),
                                              image.BlockKiB, image.CommandCount);
    output.Note(OneLine(
        FormatImageFacts(OpenOkFormat, sizes.BlockBytes, sizes.FinalKiB, image.CommandCount)));
    return Download(arguments, output, image, accepted, *chosen, target);
}

}  // namespace

bool SignalledBefore(TerminalOutput& output, FlashReport* report) {
    const int signal = FirstSignal();
    if (signal == 0) return false;
    SayFailure(output, report, InterruptedBeforeLine(SignalName(signal)), InterruptedError);
    return true;
}

// The drives as the window finds them at its start, each CD-ROM-class drive with the serial
// number it gives, as list reads it; nothing, with the line said, when none can be written.
std::optional<std::vector<FoundDrive>> FindDrives(Transport& drives, TerminalOutput& output,
                                                  bool inOrder, FlashReport* report) {
    std::array<std::uint8_t, ScanBufferLength> buffer{};
    std::uint8_t adapterCount = 0;
    std::vector<FoundDrive> found;
    std::vector<std::string> details;
    bool busy = false;
    // Adapters side by side, unless each command is told as it goes; then each drive is asked for
    // its serial after the scan, one drive after another.
    const bool ready =
        inOrder
            ? ScanDrives(drives, buffer.data(), adapterCount, found, &details, &busy)
            : ScanDrivesSideBySide(drives, adapterCount, found, &details, &busy, SerialQuery::Ask);
    if (inOrder)
        for (FoundDrive& drive : found)
            drive.Serial = ReadDriveSerial(drives, drive.Adapter, drive.Target);
    for (const std::string& line : details) output.Error(line);
    if (!ready) {
        SayFailure(output, report, CommandPathNotReadyLine(drives.NotReadyReason()),
                   CommandPathNotReadyError);
        return std::nullopt;
    }
    if (found.empty()) {
        // A drive another program holds can't be asked what it is: attaching it is no advice.
        SayFailure(output, report,
                   busy ? std::string(NoDriveBusyLine) : NoDriveLine(drives.NoDriveReason()),
                   NoDriveError);
        return std::nullopt;
    }
    return found;
}

int RunFlash(const CliArguments& arguments, const ProgramSettings& settings, TerminalOutput& output,
             std::FILE* in, bool inIsTerminal, FlashReport& report, AttemptSink* history,
             CheckedImage* checked) {
    if (!CanBeConfirmed(arguments, output, inIsTerminal, &report)) return ExitRefused;
    const ImageReport image = InspectImage(arguments.Image);
    const AcceptedImage accepted = AcceptImage(image);
    if (checked != nullptr) *checked = {image, accepted.Sha256()};
    if (const auto refused = RefuseImage(arguments, output, image, accepted, &report))
        return *refused;

    auto chosen = ChooseTransport(settings, NoticesTo(output));
    if (!chosen) {
        SayFailure(output, &report, chosen.Problem().Message(), DrivesSettingError);
        return ExitRefused;
    }
    TransportChoice& choice = *chosen;
    if (!arguments.Record.empty())
        RecordSession(choice,
                      {.File = arguments.Record,
                       .Program = TESKARO_VERSION,
                       .ImageSha256 = accepted.Sha256()},
                      NoticesTo(output));
    const bool simulated = choice.Kind == TransportKind::SimulatedDrives;
    // The history says which drives already have this image and wait for a power cycle, and how
    // long a model's final command usually takes: read once for all of them.
    FlashHistoryLookups lookups(choice.Kind, settings.Environment);
    const PowerCycleWait waiting = [&lookups,
                                    sha256 = accepted.Sha256()](const ListedDrive& drive) {
        return lookups.WaitsForPowerCycle(drive, sha256);
    };
    CommandLog logged(*choice.Drives, TellCommand(output));
    Transport& drives = arguments.Verbose ? logged : *choice.Drives;
    const UsualFinalLookup usualFinal = [&lookups](std::string_view model) {
        return lookups.UsualFinalCommand(model);
    };
    // Many drives at once: each with an engine of its own.
    if (arguments.All || arguments.Drives.size() > 1)
        return FlashDrives(arguments, output, in, image, accepted, drives, simulated, report,
                           waiting, usualFinal);
    FlashTarget target{.Drives = drives, .Simulated = simulated, .Waiting = waiting};
    target.UsualFinal = usualFinal;
    target.History = history;
    target.Report = &report;
    return FlashImage(arguments, output, in, image, accepted, target);
}

int RunFlashOn(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               bool inIsTerminal, const FlashTarget& target) {
    if (!CanBeConfirmed(arguments, output, inIsTerminal, target.Report)) return ExitRefused;
    const ImageReport image = InspectImage(arguments.Image);
    const AcceptedImage accepted = AcceptImage(image);
    if (const auto refused = RefuseImage(arguments, output, image, accepted, target.Report))
        return *refused;
    if (!arguments.Verbose) return FlashImage(arguments, output, in, image, accepted, target);
    CommandLog logged(target.Drives, TellCommand(output));
    const FlashTarget told{.Drives = logged,
                           .Simulated = target.Simulated,
                           .History = target.History,
                           .Report = target.Report,
                           .StartWorker = target.StartWorker,
                           .Confirmed = target.Confirmed,
                           .Waiting = target.Waiting,
                           .UsualFinal = target.UsualFinal};
    return FlashImage(arguments, output, in, image, accepted, told);
}

}  // namespace teskaro::cli
