/*
 * Writes one image to several drives at once, each from a thread of its own, and ends with one
 * exit code for them all. FlashDrives first goes through what can refuse the command as a whole:
 * the scan, the choice of drives, the question, the plan and the check of the file. After that
 * each thread runs a DownloadEngine for its DriveRun and leaves the outcome there, to be read once
 * the threads are joined. TowerSignals links those threads with the signal watcher. The tally, the
 * exit code and any power-off come last, from the finished runs.
 */
#include "TowerFlash.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Cli.h"
#include "CliTexts.h"
#include "Commands.h"
#include "Confirmation.h"
#include "Discovery.h"
#include "DownloadAttempt.h"
#include "DownloadEngine.h"
#include "DownloadSignals.h"
#include "FlashReport.h"
#include "FlashVerdict.h"
#include "Hex.h"
#include "ImageFileWatch.h"
#include "Json.h"
#include "LogindInhibitor.h"
#include "OpenCommand.h"
#include "PowerOff.h"
#include "Sha256.h"

namespace teskaro::cli {
namespace {

constexpr std::string_view NoThreadReason = "no thread could be started to write the drive";
constexpr std::string_view DrivesRefusedLine =
    "nothing was sent to any drive: name only drives of the image's model (teskaro-cli list "
    "shows them)";

// One drive being written: its engine's inputs and what became of it.
struct DriveRun {
    DriveVerdict Drive;
    InquiryIdentity Identity;  // who the drive said it was when it was found
    std::string Place;         // "drive 0 (adapter 0 target 1)"
    // Opened and closed by FlashDrives through closeFiles; the struct itself closes nothing.
    std::FILE* File = nullptr;
    std::unique_ptr<ImageFileWatch> Watch;
    DownloadAttempt Attempt;
    int Exit = ExitDone;
    // Code, Line and Exit are set by the drive's thread without a lock, so FlashDrives reads them
    // after the join.
    std::string Code;        // the error code it ended with; empty for a success
    std::string Line;        // the line that said how it ended, with its place
    // Guarded by TowerSignals::Mutex, since the signal watcher reads it while the drive's thread
    // may be setting it.
    bool FinalSent = false;  // the final command has gone to the drive
};

// What the signals have said, shared by the watching thread and every drive's thread.
struct TowerSignals {
    // Guards the fields below and FinalSent of each DriveRun.
    std::mutex Mutex;
    // The first signal that came, 0 until then; later ones do not replace it, so the drives stop
    // with the same reason.
    int Received = 0;
    // Set once the user has been told that final commands are waited for, so that a repeated
    // signal does not say it again.
    bool HeldNoted = false;
};

// A drive's steps as lines of their own, each starting with the drive.
class DriveLines : public DownloadProgress {
public:
    DriveLines(TerminalOutput& output, std::string prefix)
        : output_(output), prefix_(std::move(prefix)) {}
    void BlockSent(int number, int count, int status, const CommandDetail& /*detail*/) override {
        // A block that ended with another status gets no step line; the failure is told by the
        // line Ended makes from the engine's result.
        if (status == SS_COMP)
            output_.Progress(prefix_ + "block " + std::to_string(number) + " of " +
                             std::to_string(count) + " sent");
    }
    void FinalSending() override {
        output_.Progress(prefix_ +
                         "final command sent: waiting for the drive to program its flash");
    }

private:
    TerminalOutput& output_;
    std::string prefix_;
};

// Turns an exit code into a number that grows with seriousness, from its place in
// SeriousnessOrder, most serious first. In a list of four codes the first ranks 4 and the last 1;
// a code that is not in the list ranks 0.
int Rank(int exit) {
    const auto* found = std::find(std::begin(SeriousnessOrder), std::end(SeriousnessOrder), exit);
    return static_cast<int>(std::end(SeriousnessOrder) - found);
}

// The attempt as it stands before the first command: the drive, the image, nothing sent yet.
DownloadAttempt Begun(const DriveVerdict& drive, const CliArguments& arguments,
                      const ImageReport& image, const std::string& digest) {
    DownloadAttempt attempt;
    attempt.Started = std::chrono::system_clock::now();
    attempt.Adapter = drive.Drive.Adapter;
    attempt.Target = drive.Drive.Target;
    attempt.Model = std::string(drive.Model.Shown());
    attempt.RevisionBefore = std::string(drive.Revision.Shown());
    // The path as it was given, not the printable form that the messages use.
    attempt.ImagePath = arguments.Image;
    attempt.ImageSize = image.Size.value_or(0);
    attempt.ImageSha256 = digest;
    attempt.RevisionInstalled = std::string(image.Revision.Shown());
    attempt.CommandCount = image.CommandCount;
    // An attempt counts as interrupted until its end is known, so the record made before the first
    // command already tells the truth if no later one follows.
    attempt.Outcome = AttemptOutcome::Interrupted;
    return attempt;
}

// The engine's result as the attempt the history keeps, and the line and code it ends with.
void Ended(DriveRun& run, const DownloadResult& result, const std::string& imagePath,
           std::string& line, std::string& code) {
    TakeResult(run.Attempt, result);
    // Done leaves code empty, which is how DriveRun marks a success; the other ends each set one.
    switch (result.End) {
        case DownloadEnd::Done:
            line = std::string(DownloadOkLine);
            break;
        case DownloadEnd::FinalFailed:
            line = FinalFailedLine(result.Status, result.Detail.Sense);
            code = FinalCommandFailedError;
            break;
        case DownloadEnd::BlockFailed:
            line = BlockFailedLine(result.CommandsSent, result.CommandCount, result.Status,
                                   result.Detail.Sense);
            code = DownloadFailedError;
            break;
        case DownloadEnd::FileChanged:
            line = FileChangedLine(imagePath, result.CommandsSent, result.CommandCount);
            code = ImageChangedError;
            break;
        case DownloadEnd::Interrupted:
            // The stop request in FlashDrives gives a reason such as "SIGTERM received", and the
            // line needs just the name: the text before the first space. With no space, find gives
            // npos and the whole reason is taken.
            line = InterruptedLine(result.StopReason.substr(0, result.StopReason.find(' ')),
                                   result.CommandsSent, result.CommandCount, imagePath);
            code = InterruptedError;
            break;
        case DownloadEnd::DriveChanged:
            line = RefusalLine(result.Refusal, ChangedDriveAdvice);
            code = DriveChangedError;
            break;
        // These three ends share one line and one code.
        case DownloadEnd::DriveBusy:
        case DownloadEnd::WorkerNotStarted:
        case DownloadEnd::HandedOver:
            line = std::string(DriveBusyLine);
            code = DriveBusyError;
            break;
    }
}

}  // namespace

// Expects an image that has already been accepted, and reads the answer from in unless --yes was
// given. With simulated set, the shutdown lock and the power-off are replaced by lines that say
// so, while the drives go through the same steps. The exit code is ExitDone when no drive failed,
// also when there was nothing to write.
int FlashDrives(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
                const ImageReport& image, Transport& drives, bool simulated, FlashReport& report) {
    report.TakeImage(image);
    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);

    // The scan that list and the window make: every drive is asked who it is, nothing more.
    const auto found = FindDrives(drives, output);
    if (!found) return ExitRefused;

    // Each drive's number is its index in found, which is what lets the identity be looked up by
    // Drive.Index further down.
    std::vector<ListedDrive> listed;
    for (std::size_t i = 0; i < found->size(); ++i)
        listed.push_back(
            {static_cast<int>(i), (*found)[i].Adapter, (*found)[i].Target, (*found)[i].Entry});
    const DriveChoice choice = ChooseDrives(listed, {imagePath, image.Model, image.Revision},
                                            arguments.Drives, arguments.All, arguments.SkipCurrent);
    // Taken before the checks below, so that the report holds the choice even when the command is
    // refused.
    report.TakeChoice(choice);
    if (choice.Drives.empty()) {
        output.Error(choice.Error, choice.Code);
        return ExitRefused;
    }
    // Drives named that can't take the image: nothing is sent to any, rather than to some.
    const bool refused =
        std::any_of(choice.Drives.begin(), choice.Drives.end(),
                    [](const auto& drive) { return drive.Kind == Verdict::Refused; });
    if (refused) {
        // Each refused drive gives its own reason first; the line for the whole command follows,
        // and so is the one LastCodedError returns.
        for (const DriveVerdict& drive : choice.Drives)
            if (drive.Kind == Verdict::Refused) output.Error(drive.Reason, drive.Code);
        output.Error(DrivesRefusedLine, DifferentModelError);
        return ExitRefused;
    }
    // A dry run ends here, after the choice has been judged but before the question, the shutdown
    // lock or any write.
    if (arguments.DryRun) return ExitDone;

    std::vector<std::unique_ptr<DriveRun>> runs;
    for (const DriveVerdict& drive : choice.Drives) {
        // A drive left alone gets no run, so it is missing from the question and from the tally
        // too: of three drives with one current, the end says "2 of 2 drives written".
        if (drive.Kind == Verdict::Current) {
            output.Result(DrivePlace(drive.Drive) + " is already at " +
                          ReadableIdentity(drive.Revision.Shown()) +
                          ": left alone, nothing was sent (--skip-current)");
            continue;
        }
        // Held by pointer so that a run keeps its address for the thread and the watcher that
        // refer to it.
        auto run = std::make_unique<DriveRun>();
        run->Drive = drive;
        run->Identity = (*found)[static_cast<std::size_t>(drive.Drive.Index)].Identity;
        run->Place = DrivePlace(drive.Drive);
        runs.push_back(std::move(run));
    }
    // Every chosen drive was current: a success, with nothing to ask.
    if (runs.empty()) return ExitDone;

    // One question for all of them.
    const std::string what = imagePath + " (" + ReadableIdentity(image.Model.Shown()) +
                             ", revision " + ReadableIdentity(image.Revision.Shown()) + ")";
    if (arguments.Yes) {
        for (const auto& run : runs)
            output.Step("writing " + what + " to " + run->Place + ", revision " +
                        ReadableIdentity(run->Drive.Revision.Shown()) + " now");
    } else {
        std::string question =
            "Write " + what + " to " + std::to_string(runs.size()) + " drives?\n";
        for (const auto& run : runs)
            question += "  " + run->Place + ", revision " +
                        ReadableIdentity(run->Drive.Revision.Shown()) + " now\n";
        output.Prompt(question + "[y/N] ");
        // Any answer that IsYes does not accept ends the command before a file is opened or a
        // drive written.
        if (!IsYes(ReadAnswer(in))) {
            output.Error(NotConfirmedDrivesLine, NotConfirmedError);
            return ExitRefused;
        }
    }

    // Each engine watches the file for itself; all of them send the one accepted copy.
    std::string planRefusal;
    // One plan serves all the drives, as they are sent the same image; a plan that can't be made
    // refuses the command before any thread starts.
    const auto plan = PlanDownload(static_cast<std::int32_t>(image.Image.size()), image.BlockKiB,
                                   image.CommandCount, &planRefusal);
    if (!plan) {
        output.Error("refused " + imagePath + ": " + planRefusal + "; nothing was sent",
                     ImageRefusedError);
        return ExitRefused;
    }
    const std::string path = ResolveCaseInsensitive(arguments.Image);
    // The exchange leaves null behind, so a file is closed once however often this is called, and
    // runs whose file was never opened are passed over.
    auto closeFiles = [&runs] {
        for (const auto& run : runs)
            if (run->File != nullptr) std::fclose(std::exchange(run->File, nullptr));
    };
    // Every run gets its own open file, so that the threads do not share a read position. All are
    // opened and compared with the checked image before the first thread starts: one failure here
    // closes those already open and leaves every drive untouched.
    for (const auto& run : runs) {
        run->File = std::fopen(path.c_str(), "rb");
        run->Watch = std::make_unique<ImageFileWatch>(path, image.Image);
        if (run->File == nullptr || !run->Watch->HoldsImage(run->File)) {
            closeFiles();
            output.Error(imagePath +
                             " changed or vanished after it was checked: nothing was sent to any "
                             "drive; check the file, then run flash again",
                         ImageChangedError);
            return ExitRefused;
        }
    }
    const std::string digest = Sha256Hex(image.Image);

    LogindInhibitor inhibitor;
    if (simulated) {
        output.Note(SimulatedInhibitorLine);
    } else if (const MaybeError why = inhibitor.Take()) {
        // Not getting the lock is told but does not stop the command.
        output.Error(why->Message() + ": " + std::string(InhibitorNotHeldLine));
    }

    // A signal stops every drive before its next command; a final command already with its
    // drive is waited for.
    TowerSignals signals;
    // Runs beside the drives' threads, hence the lock. Declared after runs and signals, which it
    // refers to, so it is destroyed before them.
    const DownloadSignals watcher([&](int signal) {
        std::lock_guard lock(signals.Mutex);
        if (signals.Received == 0) signals.Received = signal;
        const auto finishing =
            std::count_if(runs.begin(), runs.end(), [](const auto& run) { return run->FinalSent; });
        if (finishing > 0 && !signals.HeldNoted) {
            signals.HeldNoted = true;
            output.Error(std::string(SignalName(signal)) + " received while " +
                         std::to_string(finishing) +
                         (finishing == 1 ? " drive runs" : " drives run") +
                         " the final command: held until they answer, so that their outcomes are "
                         "known; the others stop before their next command");
        }
    });

    // The body of one drive's thread. It changes no run but its own; output, report, drives and
    // signals are shared with the other threads.
    auto write = [&](DriveRun& run) {
        run.Attempt = Begun(run.Drive, arguments, image, digest);
        report.Record(run.Attempt);
        // A steady clock for the time taken: unlike Attempt.Started, it does not jump when the
        // system's time is set.
        const auto started = std::chrono::steady_clock::now();
        DownloadJob job;
        job.Drives = &drives;
        job.Adapter = static_cast<std::uint8_t>(run.Drive.Drive.Adapter);
        job.Target = static_cast<std::uint8_t>(run.Drive.Drive.Target);
        // Once held, the drive must still say it is the one found and confirmed.
        job.Identity = run.Identity;
        job.Image = image.Image;
        job.Plan = *plan;
        job.File = run.Watch.get();
        DownloadEngine engine(job);
        DriveLines lines(output, run.Place + ": ");
        // Asked with the number of the command about to go; an empty answer lets it go. Looking at
        // Received and setting FinalSent under one lock leaves no gap: a signal either comes first
        // and stops the drive, or comes later and finds the final command marked. With 9 commands,
        // number 9 sets the mark.
        const StopRequest stop = [&](int number, int count) {
            std::lock_guard lock(signals.Mutex);
            if (signals.Received != 0)
                return std::string(SignalName(signals.Received)) + " received";
            if (number == count) run.FinalSent = true;
            return std::string();
        };
        const DownloadResult result = engine.Run(lines, stop);
        std::string line;
        std::string code;
        Ended(run, result, imagePath, line, code);
        FinishAttempt(run.Attempt, started);
        run.Exit = ExitCodeFor(run.Attempt);
        report.Record(run.Attempt);
        // Said before the outcome, so that the drive's last line is the one that tells how it
        // ended.
        if (!run.Attempt.Detail.empty()) output.Error(run.Place + ": " + run.Attempt.Detail);
        run.Code = code;
        run.Line = run.Place + ": " + line;
        if (run.Exit == ExitDone)
            output.Result(run.Line);
        else
            output.Error(run.Line, code);
        report.TakeOutcome(run.Attempt, code, run.Line);
    };

    std::vector<std::thread> threads;
    for (const auto& run : runs) {
        try {
            // std::thread copies its arguments, so std::ref is needed for the thread to work on
            // the run itself, which runs keeps alive past the join.
            threads.emplace_back(write, std::ref(*run));
        } catch (const std::system_error&) {
            // A drive without a thread ends as refused with nothing sent, and gets the same
            // record, line and outcome that write would have left. The loop goes on, so the other
            // drives are still written.
            run->Attempt = Begun(run->Drive, arguments, image, digest);
            run->Attempt.Outcome = AttemptOutcome::Refused;
            run->Attempt.CommandsSent = 0;
            run->Attempt.Reason = std::string(NoThreadReason);
            run->Exit = ExitRefused;
            report.Record(run->Attempt);
            run->Code = DownloadFailedError;
            run->Line = run->Place + ": " + std::string(NoThreadReason) +
                        "; nothing was sent to it: run flash again for it";
            output.Error(run->Line, run->Code);
            report.TakeOutcome(run->Attempt, run->Code, run->Line);
        }
    }
    // Nothing below may come earlier: until the joins the threads still use their files, need the
    // shutdown lock and fill in their runs.
    for (std::thread& thread : threads) thread.join();
    closeFiles();
    inhibitor.Release();

    // The command ends with the most serious of the drives' codes.
    int exit = ExitDone;
    const DriveRun* worst = nullptr;
    int written = 0;
    for (const auto& run : runs) {
        if (run->Exit == ExitDone) ++written;
        // A strict comparison, so among equally serious failures the first drive in the list is
        // kept as the worst.
        if (Rank(run->Exit) > Rank(exit)) {
            exit = run->Exit;
            worst = run.get();
        }
    }
    // With three drives and one failure, written is 2: "2 of 3 drives written", and the error line
    // adds "1 failed".
    const std::string tally = std::to_string(written) + " of " + std::to_string(runs.size()) +
                              (runs.size() == 1 ? " drive" : " drives") + " written";
    if (worst == nullptr) {
        output.Result(tally);
    } else {
        // The worst drive's own line is the command's error.
        const std::string line = tally + "; " + std::to_string(runs.size() - written) +
                                 " failed (the lines above say why): run flash again for those";
        // Said without a code. The last coded error is that of whichever drive failed last, not of
        // the worst, so the report is given the worst drive's code and line directly.
        output.Error(line);
        report.TakeError(worst->Code, worst->Line);
    }

    if (arguments.PowerOff) {
        // The watcher still runs, so Received is read under its lock, held through the request so
        // that no signal is taken in between the check and the power-off. A request that fails is
        // told but leaves the exit code as the drives made it.
        std::lock_guard lock(signals.Mutex);
        if (exit != ExitDone) {
            output.Error(NoPowerOffAfterFailureLine);
        } else if (signals.Received != 0) {
            output.Error(NoPowerOffAfterSignalLine);
        } else if (simulated) {
            output.Error(SimulatedPowerOffLine);
        } else if (const MaybeError why = RequestSystemPowerOff()) {
            output.Error(PrintableText(why->Message()) + std::string(PowerOffHint));
        }
    }
    return exit;
}

}  // namespace teskaro::cli
