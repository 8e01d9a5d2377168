#include "TowerFlash.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "AcceptedImage.h"
#include "Cli.h"
#include "CliTexts.h"
#include "Commands.h"
#include "Confirmation.h"
#include "Discovery.h"
#include "DownloadAttempt.h"
#include "DownloadEngine.h"
#include "DownloadSignals.h"
#include "FlashOutcome.h"
#include "FlashReport.h"
#include "FlashRun.h"
#include "FlashSession.h"
#include "FlashVerdict.h"
#include "Hex.h"
#include "ImageFileWatch.h"
#include "Json.h"
#include "LogindInhibitor.h"
#include "ImageFile.h"
#include "PowerOff.h"

namespace teskaro::cli {
namespace {

constexpr std::string_view NoThreadReason = "no thread could be started to write the drive";
constexpr std::string_view CanaryLeftAloneLine =
    "left alone: a canary failed; nothing was sent to it: check the canaries, then run flash "
    "again for it";
constexpr std::string_view CanariesFailedTail =
    ": nothing is sent to the drives that were to follow them";
constexpr std::string_view DrivesRefusedLine =
    "nothing was sent to any drive: name only drives of the image's model (teskaro-cli list "
    "shows them)";

// Each drive being written holds the image file, its sg node and its block node open, and at
// moments one file more (a simulated drive's state); the history, the system bus and the
// standard streams are the reserve.
constexpr rlim_t FilesPerDrive = 4;
constexpr rlim_t FilesBesideTheDrives = 64;

// Enough files may be open for every drive at once, the soft limit raised as far as the hard
// one allows when it is short: a drive that can't be held would be refused while the others are
// written, so none is written.
bool EnoughOpenFiles(std::size_t drives, TerminalOutput& output, FlashReport& report) {
    const rlim_t needed = (FilesPerDrive * drives) + FilesBesideTheDrives;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= needed)
        return true;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed) {
        limit.rlim_cur = needed;
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return true;
    }
    SayFailure(output, &report,
               std::to_string(drives) + " drives at once need " + std::to_string(needed) +
                   " open files, more than the " + std::to_string(limit.rlim_max) +
                   " this program may open (ulimit -n): nothing was sent to any drive; raise "
                   "the limit, or name fewer drives with --drive",
               TooManyDrivesError);
    return false;
}

// One drive being written: its engine's inputs and what became of it.
struct DriveRun {
    DriveVerdict Drive;
    InquiryIdentity Identity;  // who the drive said it was when it was found
    std::string Place;         // "drive 0 (adapter 0 target 1)"
    std::FILE* File = nullptr;
    std::unique_ptr<ImageFileWatch> Watch;
    DownloadAttempt Attempt;
    std::optional<UsualRange> UsualFinal;  // how long its model's final command usually takes
    bool Canary = false;  // written before the others, which wait for every canary's success
    int Exit = ExitDone;
    std::string Code;  // the error code it ended with; empty for a success
    std::string Line;  // the line that said how it ended, with its place
};

// The drives whose final command is with them, watched from one thread for the whole tower:
// each whose final command has taken unusually long for its model says so once, by the rule and
// in the words of one drive's flash. It only says: the drive's own thread goes on waiting for
// the answer, and nothing here stops a drive or gives up on it.
class UnusualFinalWatch {
public:
    UnusualFinalWatch(TerminalOutput& output, std::size_t drives)
        : output_(output), waits_(drives) {}
    ~UnusualFinalWatch() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        woken_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    UnusualFinalWatch(const UnusualFinalWatch&) = delete;
    UnusualFinalWatch& operator=(const UnusualFinalWatch&) = delete;

    // Starts the watching thread; false when none could be started, and then nothing is said
    // (the drives are written all the same).
    bool Start() {
        try {
            thread_ = std::thread([this] { Watch(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    // Drive number's final command has gone to it now; place starts its line.
    void Sent(std::size_t number, std::string place, UsualRange usual) {
        {
            std::lock_guard lock(mutex_);
            waits_[number] = Wait{std::move(place), Clock::now(), usual};
        }
        woken_.notify_all();
    }
    // Drive number's engine has given the drive back: its final command is no longer waited for.
    void Ended(std::size_t number) {
        {
            std::lock_guard lock(mutex_);
            waits_[number].reset();
        }
        woken_.notify_all();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Wait {
        std::string Place;
        Clock::time_point Sent;
        UsualRange Usual;
        bool Said = false;
    };

    void Watch() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            const auto now = Clock::now();
            std::optional<Clock::time_point> next;
            for (std::optional<Wait>& wait : waits_) {
                if (!wait || wait->Said) continue;
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - wait->Sent);
                if (FinalUnusuallyLong(elapsed, wait->Usual)) {
                    wait->Said = true;
                    output_.UnusualFinal(wait->Place, elapsed, wait->Usual);
                    continue;
                }
                // The first moment the rule holds: past the limit, not at it.
                const auto due = wait->Sent + UnusualFinalFactor * wait->Usual.High +
                                 std::chrono::milliseconds(1);
                next = next ? std::min(*next, due) : due;
            }
            if (next)
                woken_.wait_until(lock, *next);
            else
                woken_.wait(lock);
        }
    }

    TerminalOutput& output_;
    std::mutex mutex_;
    std::condition_variable woken_;
    std::vector<std::optional<Wait>> waits_;  // by drive number; nothing: no final command out
    bool stopping_ = false;
    std::thread thread_;
};

// A drive's steps as lines of their own, each starting with the drive.
class DriveLines : public DownloadProgress {
public:
    DriveLines(TerminalOutput& output, std::string prefix, std::optional<UsualRange> usual,
               UnusualFinalWatch* watch, std::size_t number)
        : output_(output),
          prefix_(std::move(prefix)),
          usual_(usual),
          watch_(watch),
          number_(number) {}
    void BlockSent(int number, int count, int status, const CommandDetail& /*detail*/) override {
        if (status == SS_COMP)
            output_.Progress(prefix_, "block " + std::to_string(number) + " of " +
                                          std::to_string(count) + " sent");
    }
    void FinalSending() override {
        output_.Progress(prefix_, FinalCommandWaitText(usual_));
        if (usual_ && watch_ != nullptr) watch_->Sent(number_, prefix_, *usual_);
    }

private:
    TerminalOutput& output_;
    std::string prefix_;
    std::optional<UsualRange> usual_;
    UnusualFinalWatch* watch_;
    std::size_t number_;
};

// How long the final command usually takes, for each drive's model: one look into the history
// for each model, before the first drive starts, never while a drive waits.
void LookUpUsualFinal(const UsualFinalLookup& lookUp,
                      const std::vector<std::unique_ptr<DriveRun>>& runs) {
    if (!lookUp) return;
    std::map<std::string, std::optional<UsualRange>, std::less<>> byModel;
    for (const auto& run : runs) {
        const std::string model(run->Drive.Model.Shown());
        auto found = byModel.find(model);
        if (found == byModel.end()) found = byModel.emplace(model, lookUp(model)).first;
        run->UsualFinal = found->second;
    }
}

int Rank(int exit) {
    const auto* found = std::find(std::begin(SeriousnessOrder), std::end(SeriousnessOrder), exit);
    return static_cast<int>(std::end(SeriousnessOrder) - found);
}

// The attempt as it stands before the first command: the drive, the image, nothing sent yet.
DownloadAttempt Begun(const DriveVerdict& drive, const CliArguments& arguments,
                      const ImageReport& image, const AcceptedImage& accepted) {
    return BeginAttempt({.Adapter = drive.Drive.Adapter,
                         .Target = drive.Drive.Target,
                         .Model = std::string(drive.Model.Shown()),
                         .RevisionBefore = std::string(drive.Revision.Shown()),
                         .Serial = drive.Drive.Serial.value_or("")},
                        arguments.Image, accepted, std::string(image.Revision.Shown()),
                        image.CommandCount);
}

// What every drive's thread shares: the command's inputs, the plan all engines follow, and the
// signals received.
struct Tower {
    const CliArguments& Arguments;
    TerminalOutput& Output;
    const ImageReport& Image;
    const AcceptedImage& Accepted;  // one buffer for every drive
    Transport& Drives;
    FlashReport& Report;
    std::string ImagePath;               // printable
    FlashRun* Run = nullptr;             // the drives side by side, and the signals
    UnusualFinalWatch* Watch = nullptr;  // nothing: no drive's usual final command is known
};

// The scan that list and the window make, and the drives asked for: a run for each drive to
// write. Nothing when the command ends here, with exit saying how.
std::optional<std::vector<std::unique_ptr<DriveRun>>> ChooseRuns(
    const CliArguments& arguments, TerminalOutput& output, const ImageReport& image,
    const std::string& imagePath, Transport& drives, FlashReport& report,
    const PowerCycleWait& waiting, int& exit) {
    exit = ExitRefused;
    // Every drive is asked who it is and its serial number, nothing more.
    const auto found = FindDrives(drives, output, arguments.Verbose, &report);
    if (!found) return std::nullopt;

    std::vector<ListedDrive> listed;
    for (std::size_t i = 0; i < found->size(); ++i)
        listed.push_back({static_cast<int>(i), (*found)[i].Adapter, (*found)[i].Target,
                          (*found)[i].Entry, (*found)[i].Serial});
    DriveChoice choice = ChooseDrives(listed, {imagePath, image.Model, image.Revision},
                                      arguments.Drives, arguments.All, arguments.SkipCurrent);
    if (arguments.SkipCurrent) LeaveWaitingAlone(choice, waiting);
    report.TakeChoice(choice);
    if (choice.Drives.empty()) {
        SayFailure(output, &report, choice.Error, choice.Code);
        return std::nullopt;
    }
    // Drives named that can't take the image: nothing is sent to any, rather than to some.
    const bool refused =
        std::any_of(choice.Drives.begin(), choice.Drives.end(),
                    [](const auto& drive) { return drive.Kind == Verdict::Refused; });
    if (refused) {
        for (const DriveVerdict& drive : choice.Drives)
            if (drive.Kind == Verdict::Refused)
                SayFailure(output, &report, drive.Reason, drive.Code);
        SayFailure(output, &report, DrivesRefusedLine, DifferentModelError);
        return std::nullopt;
    }
    exit = ExitDone;
    if (arguments.DryRun) return std::nullopt;

    std::vector<std::unique_ptr<DriveRun>> runs;
    for (const DriveVerdict& drive : choice.Drives) {
        if (drive.Kind == Verdict::Current) {
            output.Result(DrivePlace(drive.Drive) + LeftAloneLine(drive));
            continue;
        }
        auto run = std::make_unique<DriveRun>();
        run->Drive = drive;
        run->Identity = (*found)[static_cast<std::size_t>(drive.Drive.Index)].Identity;
        run->Place = DrivePlace(drive.Drive);
        runs.push_back(std::move(run));
    }
    if (runs.empty()) return std::nullopt;
    return runs;
}

// --canary N: the first N of the drives to write, as list numbers them, are the canaries, marked
// so. Gives how many there are; 0 when every drive is written at once (no --canary, or N
// covers them all).
std::size_t MarkCanaries(const CliArguments& arguments,
                         const std::vector<std::unique_ptr<DriveRun>>& runs) {
    if (!arguments.Canary || static_cast<std::size_t>(*arguments.Canary) >= runs.size()) return 0;
    std::vector<DriveRun*> byIndex;
    for (const auto& run : runs) byIndex.push_back(run.get());
    std::stable_sort(byIndex.begin(), byIndex.end(), [](const DriveRun* a, const DriveRun* b) {
        return a->Drive.Drive.Index < b->Drive.Drive.Index;
    });
    const auto count = static_cast<std::size_t>(*arguments.Canary);
    for (std::size_t i = 0; i < count; ++i) byIndex[i]->Canary = true;
    return count;
}

// What --canary does to this run, in one line for the question: the canaries by name.
std::string CanaryPlan(const std::vector<std::unique_ptr<DriveRun>>& runs, std::size_t canaries) {
    std::string names;
    for (const auto& run : runs)
        if (run->Canary) names += (names.empty() ? "" : ", ") + run->Place;
    const std::size_t rest = runs.size() - canaries;
    return "canaries first: " + names + "; the other " + std::to_string(rest) +
           (rest == 1 ? " drive is" : " drives are") + " written only when " +
           (canaries == 1   ? std::string("it succeeds")
            : canaries == 2 ? std::string("both succeed")
                            : "all " + std::to_string(canaries) + " succeed");
}

// One question for all the drives, or with --yes one line for each: whether to go on.
bool Confirmed(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
               const ImageReport& image, const std::string& imagePath,
               const std::vector<std::unique_ptr<DriveRun>>& runs, std::size_t canaries,
               FlashReport& report) {
    const std::string what = imagePath + " (" + ReadableIdentity(image.Model.Shown()) +
                             ", revision " + ReadableIdentity(image.Revision.Shown()) + ")";
    if (arguments.Yes) {
        for (const auto& run : runs)
            output.Step("writing " + what + " to " + run->Place + ", revision " +
                        ReadableIdentity(run->Drive.Revision.Shown()) + " now");
        if (canaries != 0) output.Step(CanaryPlan(runs, canaries));
        return true;
    }
    std::string question = "Write " + what + " to " + std::to_string(runs.size()) + " drives?\n";
    for (const auto& run : runs)
        question += "  " + run->Place + ", revision " +
                    ReadableIdentity(run->Drive.Revision.Shown()) + " now\n";
    if (canaries != 0) question += CanaryPlan(runs, canaries) + "\n";
    if (SignalledBefore(output, &report)) return false;
    output.Prompt(question + "[y/N] ");
    const std::string answer = ReadAnswer(in);
    if (SignalledBefore(output, &report)) return false;
    if (IsYes(answer)) return true;
    SayFailure(output, &report, NotConfirmedDrivesLine, NotConfirmedError);
    return false;
}

void CloseFiles(const std::vector<std::unique_ptr<DriveRun>>& runs) {
    for (const auto& run : runs)
        if (run->File != nullptr) std::fclose(std::exchange(run->File, nullptr));
}

// Each engine watches the file for itself, opened anew: a file that no longer holds the accepted
// image sends nothing to any drive. Its bytes are compared at most once, by the first drive's
// watch; every other drive's is the very file that one checked.
bool OpenWatches(const std::string& path, const AcceptedImage& image, const std::string& imagePath,
                 const std::vector<std::unique_ptr<DriveRun>>& runs, TerminalOutput& output,
                 FlashReport& report) {
    const ImageFileWatch* first = nullptr;
    for (const auto& run : runs) {
        run->File = std::fopen(path.c_str(), "rb");
        run->Watch = std::make_unique<ImageFileWatch>(path, image.Bytes(), image.Read());
        const bool holds = first == nullptr ? run->Watch->HoldsImage(run->File)
                                            : run->Watch->HoldsImageAs(run->File, *first);
        if (first == nullptr) first = run->Watch.get();
        if (run->File == nullptr || !holds) {
            CloseFiles(runs);
            SayFailure(output, &report,
                       imagePath +
                           " changed or vanished after it was checked: nothing was sent to any "
                           "drive; check the file, then run flash again",
                       ImageChangedError);
            return false;
        }
    }
    return true;
}

// One drive, on its own thread: its engine from hold to give-back, then its outcome said and
// recorded.
void WriteDrive(Tower& tower, DriveRun& run, std::size_t number) {
    // The attempt's row follows the commands, at the history's pace.
    const auto history = tower.Report.History().DriveSink();
    FlashSession session;
    session.Attempt = Begun(run.Drive, tower.Arguments, tower.Image, tower.Accepted);
    session.Sink = history.get();
    session.Job.Drives = &tower.Drives;
    session.Job.Adapter = static_cast<std::uint8_t>(run.Drive.Drive.Adapter);
    session.Job.Target = static_cast<std::uint8_t>(run.Drive.Drive.Target);
    // Once held, the drive must still say it is the one found and confirmed, with its serial.
    session.Job.Identity = run.Identity;
    session.Job.Serial = {.Asked = true, .Serial = run.Drive.Drive.Serial};
    session.Job.Image = tower.Accepted.Bytes();
    session.Job.Plan = tower.Accepted.Plan();
    session.Job.File = run.Watch.get();
    DriveLines lines(tower.Output, run.Place + ": ", run.UsualFinal, tower.Watch, number);
    session.Progress = &lines;
    if (tower.Watch != nullptr)
        session.AfterEngine = [watch = tower.Watch, number] { watch->Ended(number); };
    tower.Run->Enlist(session, number);
    SessionEnd end = RunSession(session);
    run.Attempt = std::move(end.Attempt);
    run.Exit = ExitCodeOf(end.Outcome);
    if (!run.Attempt.Detail.empty()) tower.Output.Error(run.Place + ": " + run.Attempt.Detail);
    run.Code = std::string(CodeOf(end.Outcome));
    run.Line = run.Place + ": " + LineOf(end.Outcome, tower.ImagePath);
    if (run.Exit == ExitDone)
        tower.Output.Result(run.Line);
    else
        tower.Output.Error(run.Line, run.Code);
    tower.Report.TakeOutcome(run.Attempt, run.Code, run.Line);
}

// A drive whose thread could not start: refused, with nothing sent to it.
void NoThreadFor(Tower& tower, DriveRun& run) {
    const auto history = tower.Report.History().RefusalSink();
    FlashSession session;
    session.Attempt = Begun(run.Drive, tower.Arguments, tower.Image, tower.Accepted);
    session.Sink = history.get();
    run.Attempt = RefuseSession(session, std::string(NoThreadReason));
    run.Exit = ExitRefused;
    run.Code = DownloadFailedError;
    run.Line = run.Place + ": " + std::string(NoThreadReason) +
               "; nothing was sent to it: run flash again for it";
    tower.Output.Error(run.Line, run.Code);
    tower.Report.TakeOutcome(run.Attempt, run.Code, run.Line);
}

// A canary did not succeed: every drive that was to follow is said and reported as left alone,
// with nothing sent to it and nothing recorded (it was never attempted).
void LeaveTheRestAlone(Tower& tower, const std::vector<std::unique_ptr<DriveRun>>& runs) {
    std::string failed;
    for (const auto& run : runs)
        if (run->Canary && run->Exit != ExitDone)
            failed += (failed.empty() ? "" : ", ") + run->Place;
    tower.Output.Error("a canary failed (" + failed + ")" + std::string(CanariesFailedTail));
    for (const auto& run : runs) {
        if (run->Canary) continue;
        run->Exit = ExitRefused;
        run->Code = CanaryFailedError;
        run->Line = run->Place + ": " + std::string(CanaryLeftAloneLine);
        tower.Output.Error(run->Line, run->Code);
        tower.Report.TakeLeftAlone(run->Drive.Drive, run->Code, run->Line);
    }
}

// The line that sums the drives up; the command ends with the most serious of their codes. A
// drive left alone because a canary failed never counts as the worst: the canary that failed
// is the command's error.
int Tally(const std::vector<std::unique_ptr<DriveRun>>& runs, TerminalOutput& output,
          FlashReport& report) {
    int exit = ExitDone;
    const DriveRun* worst = nullptr;
    int written = 0;
    int leftAlone = 0;
    for (const auto& run : runs) {
        if (run->Exit == ExitDone) ++written;
        if (run->Code == CanaryFailedError) {
            ++leftAlone;
            continue;
        }
        if (Rank(run->Exit) > Rank(exit)) {
            exit = run->Exit;
            worst = run.get();
        }
    }
    const std::string tally = std::to_string(written) + " of " + std::to_string(runs.size()) +
                              (runs.size() == 1 ? " drive" : " drives") + " written";
    if (worst == nullptr) {
        output.Result(tally);
    } else {
        // The worst drive's own line is the command's error.
        const auto failed = static_cast<int>(runs.size()) - written - leftAlone;
        const std::string line =
            tally + "; " + std::to_string(failed) + " failed" +
            (leftAlone == 0 ? std::string()
                            : ", " + std::to_string(leftAlone) + " left alone as a canary failed") +
            " (the lines above say why): run flash again for those";
        output.Error(line);
        report.TakeError(worst->Code, worst->Line);
    }
    return exit;
}

// --poweroff: asked of the system only when every drive was written and no signal came.
void PowerOffIfAsked(Tower& tower, int exit, bool simulated) {
    if (!tower.Arguments.PowerOff) return;
    TerminalOutput& output = tower.Output;
    if (exit != ExitDone) {
        output.Error(NoPowerOffAfterFailureLine);
    } else if (tower.Run->Signal() != 0) {
        output.Error(NoPowerOffAfterSignalLine);
    } else if (simulated) {
        output.Error(SimulatedPowerOffLine);
    } else if (const MaybeError why = RequestSystemPowerOff()) {
        output.Error(PrintableText(why->Message()) + std::string(PowerOffHint));
    }
}

}  // namespace

int FlashDrives(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
                const ImageReport& image, const AcceptedImage& accepted, Transport& drives,
                bool simulated, FlashReport& report, const PowerCycleWait& waiting,
                const UsualFinalLookup& usualFinal) {
    report.TakeImage(image, accepted.Sha256());
    const std::string imagePath = PrintableText(arguments.Image, PathEchoLimit);

    int chosenExit = ExitRefused;
    const auto chosen =
        ChooseRuns(arguments, output, image, imagePath, drives, report, waiting, chosenExit);
    if (!chosen) return chosenExit;
    const std::vector<std::unique_ptr<DriveRun>>& runs = *chosen;
    if (!EnoughOpenFiles(runs.size(), output, report)) return ExitRefused;
    const std::size_t canaries = MarkCanaries(arguments, runs);
    if (!Confirmed(arguments, output, in, image, imagePath, runs, canaries, report))
        return FirstSignal() != 0 ? ExitInterrupted : ExitRefused;

    if (!OpenWatches(ResolveCaseInsensitive(arguments.Image), accepted, imagePath, runs, output,
                     report))
        return ExitRefused;
    Tower tower{arguments, output, image, accepted, drives, report, imagePath};

    LogindInhibitor inhibitor;
    if (simulated) {
        output.Note(SimulatedInhibitorLine);
    } else if (const MaybeError why = inhibitor.Take()) {
        output.Error(why->Message() + ": " + std::string(InhibitorNotHeldLine));
    }

    // A signal stops every drive before its next command; a final command already with its
    // drive is waited for.
    FlashRun run(runs.size(), [&output](int signal, int finishing) {
        output.Error(std::string(SignalName(signal)) + " received while " +
                     std::to_string(finishing) + (finishing == 1 ? " drive runs" : " drives run") +
                     " the final command: held until they answer, so that their outcomes are "
                     "known; the others stop before their next command");
    });
    tower.Run = &run;
    LookUpUsualFinal(usualFinal, runs);
    UnusualFinalWatch watch(output, runs.size());
    const bool anyUsual =
        std::any_of(runs.begin(), runs.end(), [](const auto& each) { return each->UsualFinal; });
    if (anyUsual && watch.Start()) tower.Watch = &watch;
    // With canaries, two rounds over the same run, so that a signal counts for both: the
    // canaries, then the rest only when every canary succeeded.
    const auto round = [&](bool canary) {
        run.RunAll(
            [&](std::size_t number) {
                if (runs[number]->Canary == canary) WriteDrive(tower, *runs[number], number);
            },
            [&](std::size_t number) {
                if (runs[number]->Canary == canary) NoThreadFor(tower, *runs[number]);
            });
    };
    if (canaries != 0) {
        round(true);
        const bool canariesDone = std::all_of(runs.begin(), runs.end(), [](const auto& each) {
            return !each->Canary || each->Exit == ExitDone;
        });
        if (canariesDone)
            round(false);
        else
            LeaveTheRestAlone(tower, runs);
    } else {
        round(false);
    }
    CloseFiles(runs);
    inhibitor.Release();

    const int exit = Tally(runs, output, report);
    PowerOffIfAsked(tower, exit, simulated);
    return exit;
}

}  // namespace teskaro::cli
