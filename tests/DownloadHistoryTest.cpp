// Every press of Download, as the flash history records it through the Download handlers that
// both front ends run: one row per attempt with its outcome, and a history that fails changes
// nothing the window shows or the drive receives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "AttemptTracker.h"
#include "Discovery.h"
#include "DownHandler.h"
#include "DownloadAttempt.h"
#include "ExpectedValue.h"
#include "FakeTransport.h"
#include "FlashHistory.h"
#include "HistoryRecorder.h"
#include "ImageRecord.h"
#include "OpenCommand.h"
#include "OutcomeBox.h"
#include "RecordingPort.h"
#include "Sha256.h"
#include "TempDir.h"

namespace teskaro {
namespace {

using testing::FakeTransport;
using testing::RecordingPort;
using testing::TempDir;
using testing::ValueOrFail;

constexpr const char* DriveEntry = "TESKARO CDR-S2          1.00";

SampleImageSpec Spec(std::int64_t size, int blockKiB, int commandCount) {
    SampleImageSpec spec;
    spec.Size = size;
    spec.BlockKiB = blockKiB;
    spec.CommandCount = commandCount;
    return spec;
}

// The sense the drive answers every failed download command with.
constexpr std::string_view FailureSense = "Medium Error, Write error";

// 300000 bytes in 60 KiB blocks: four full blocks and a final one.
const SampleImageSpec FiveCommands = Spec(300032, 60, 5);

class DownloadHistoryTest : public ::testing::Test {
public:
    DownloadHistoryTest() {
        state.TransferBuffer = AllocateTransferBuffer();
        state.DriveCount = 1;
        testing::PutSelectedDrive(drive, state, 1, 3, DriveEntry);
        drive.FailureDetail = {
            "/dev/sg9", 0,
            0x08,       std::string(FailureSense),
            0,          "check condition on /dev/sg9: " + std::string(FailureSense)};
    }

    void Load(const SampleImageSpec& spec) {
        image = MakeSampleImage(spec);
        path = dir.File("image.bin");
        WriteSampleImage(spec, path);
        state.FlashFileName = path;
        ASSERT_TRUE(OpenAndReadImage(state, path));
    }
    // Download pressed, the worker run, the outcome shown.
    void DownloadToTheEnd() {
        ToolButton2Click(state, port, port, drive, &tracker);
        port.RunThreads();
        port.RunQueued();
    }
    std::vector<DownloadAttempt> Recorded() {
        recorder.Settle();  // the outcome is written beside the download
        const auto history = ValueOrFail(OpenHistory(historyPath));
        if (!history) return {};
        return ValueOrFail(history->Newest(100)).Attempts;
    }

    TempDir dir;
    FlashState state;
    FakeTransport drive;  // outlives the port, which may keep a final command that holds it
    RecordingPort port;
    std::vector<std::uint8_t> image;
    std::string path;
    std::filesystem::path historyPath = dir.Path() / "state" / "history.db";
    std::vector<std::string> said;
    HistoryRecorder recorder{WindowFrontEnd, historyPath,
                             [this](const std::string& line) { said.push_back(line); }, true};
    AttemptTracker tracker;
};

struct OutcomeRow {
    const char* Name;
    SampleImageSpec Image;
    std::function<void(DownloadHistoryTest&)> Arrange;
    AttemptOutcome Outcome;
    std::optional<int> CommandsSent;
    int FailedCommand;
    std::optional<int> Status;
    const char* ReasonWords;  // empty: no reason recorded
    bool DriveSense = false;  // the drive's decoded sense is recorded
};

void PrintTo(const OutcomeRow& row, std::ostream* out) {
    *out << row.Name;
}

class AttemptOutcomes : public DownloadHistoryTest,
                        public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(AttemptOutcomes, AreRecordedOneRowAnAttempt) {
    const OutcomeRow& row = GetParam();
    tracker.RecordTo(&recorder);
    Load(row.Image);
    if (row.Arrange) row.Arrange(*this);
    const auto before = std::chrono::system_clock::now();
    DownloadToTheEnd();

    const auto attempts = Recorded();
    ASSERT_EQ(attempts.size(), 1u);
    const DownloadAttempt& attempt = attempts[0];
    EXPECT_EQ(attempt.Outcome, row.Outcome);
    EXPECT_EQ(attempt.CommandsSent, row.CommandsSent);
    EXPECT_EQ(attempt.FailedCommand, row.FailedCommand);
    EXPECT_EQ(attempt.Status, row.Status);
    if (*row.ReasonWords == '\0')
        EXPECT_EQ(attempt.Reason, "");
    else
        EXPECT_NE(attempt.Reason.find(row.ReasonWords), std::string::npos) << attempt.Reason;
    EXPECT_EQ(attempt.Sense, row.DriveSense ? FailureSense : "");
    EXPECT_EQ(attempt.FrontEnd, "window");
    EXPECT_EQ(attempt.Adapter, 1);
    EXPECT_EQ(attempt.Target, 3);
    EXPECT_EQ(attempt.Model, "TESKARO CDR-S2          ");
    EXPECT_EQ(attempt.RevisionBefore, "1.00");
    EXPECT_EQ(attempt.ImagePath, path);
    EXPECT_EQ(attempt.ImageSize, static_cast<std::int64_t>(image.size()));
    // Whatever became of the file, the digest is the accepted copy's: the bytes checked and the
    // only ones ever sent.
    EXPECT_EQ(attempt.ImageSha256, Sha256Hex(image));
    EXPECT_EQ(attempt.RevisionInstalled, "2.00");
    EXPECT_EQ(attempt.CommandCount, row.Image.CommandCount);
    EXPECT_GE(attempt.Started, before - std::chrono::seconds(1));
    EXPECT_GE(attempt.DurationMs, 0);
    // The final command's time is kept for an attempt whose final command the drive answered,
    // and for no other.
    const bool answered =
        row.Outcome == AttemptOutcome::Done || row.Outcome == AttemptOutcome::FinalCommandFailed;
    EXPECT_EQ(attempt.FinalCommandMs.has_value(), answered);
    if (attempt.FinalCommandMs) {
        EXPECT_LE(*attempt.FinalCommandMs, attempt.DurationMs);
    }
    EXPECT_EQ(said, std::vector<std::string>{});
}

// The window's scan asks no drive for its serial; its download asks the held drive, right after
// the INQUIRY that confirms it and before the first block, and records what it gives.
TEST_F(DownloadHistoryTest, TheRowKeepsTheSerialTheHeldDriveGives) {
    tracker.RecordTo(&recorder);
    Load(FiveCommands);
    drive.Serials[{1, 3}] = "  WIN-0001 ";
    drive.Sent.clear();
    DownloadToTheEnd();

    const auto attempts = Recorded();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].Outcome, AttemptOutcome::Done);
    EXPECT_EQ(attempts[0].Serial, "WIN-0001") << "its padding cut off";
    ASSERT_EQ(drive.Sent.size(), 3u + 5u);
    const std::vector<std::array<std::uint8_t, 3>> asked{
        {0x12, 0x00, 0x00}, {0x12, 0x01, 0x00}, {0x12, 0x01, 0x80}};
    for (std::size_t k = 0; k < asked.size(); ++k) {
        EXPECT_EQ(drive.Sent[k].Cdb[0], asked[k][0]) << k;
        EXPECT_EQ(drive.Sent[k].Cdb[1], asked[k][1]) << k;
        EXPECT_EQ(drive.Sent[k].Cdb[2], asked[k][2]) << k;
    }
    EXPECT_EQ(drive.DownloadCommands().size(), 5u);
}

// The digest is of the image's bytes as they were read to be sent, when all of them were.
TEST_F(DownloadHistoryTest, TheDigestIsTheImagesOwn) {
    tracker.RecordTo(&recorder);
    Load(FiveCommands);
    DownloadToTheEnd();
    const auto attempts = Recorded();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].ImageSha256, Sha256Hex(image));
}

// What the row says of the drive and the image is what the window held as Download was pressed:
// no drive when none was listed, no size, revision, command count or digest when no image was
// read, and no digest for an image read but too large to be kept for a download.
TEST_F(DownloadHistoryTest, TheRowHoldsWhatTheWindowHeldAtThePress) {
    struct Row {
        const char* Name;
        SampleImageSpec Image;
        std::function<void(FlashState&)> Arrange;
        bool Drive;
        bool ImageRead;
        bool Digest;
    };
    const SampleImageSpec tooLarge = Spec(MaxDownloadImageBytes + 65536, 64, 5);
    const Row rows[] = {
        {"accepted", FiveCommands, nullptr, true, true, true},
        {"no image read", FiveCommands, [](FlashState& held) { held.FlashFileSize = 0; }, true,
         false, false},
        {"no drive listed", FiveCommands,
         [](FlashState& held) {
             held.DriveCount = 0;
             held.FlashFileSize = 0;
         },
         false, false, false},
        {"too large to keep", tooLarge, nullptr, true, true, false},
    };
    tracker.RecordTo(&recorder);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        state.DriveCount = 1;
        Load(row.Image);
        if (row.Arrange) row.Arrange(state);
        const std::size_t before = Recorded().size();
        DownloadToTheEnd();
        const auto attempts = Recorded();
        ASSERT_EQ(attempts.size(), before + 1);
        const DownloadAttempt& attempt = attempts.front();  // newest first
        EXPECT_EQ(attempt.Adapter, row.Drive ? std::optional(1) : std::nullopt);
        EXPECT_EQ(attempt.Target, row.Drive ? std::optional(3) : std::nullopt);
        EXPECT_EQ(attempt.Model, row.Drive ? "TESKARO CDR-S2          " : "");
        EXPECT_EQ(attempt.RevisionBefore, row.Drive ? "1.00" : "");
        EXPECT_EQ(attempt.ImagePath, path);
        EXPECT_EQ(attempt.ImageSize, row.ImageRead ? static_cast<std::int64_t>(image.size()) : 0);
        EXPECT_EQ(attempt.RevisionInstalled, row.ImageRead ? "2.00" : "");
        EXPECT_EQ(attempt.CommandCount, row.ImageRead ? row.Image.CommandCount : 0);
        EXPECT_EQ(attempt.ImageSha256, row.Digest ? Sha256Hex(image) : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Download, AttemptOutcomes,
    ::testing::Values(
        OutcomeRow{"Done", FiveCommands, nullptr, AttemptOutcome::Done, 5, 0, SS_COMP, ""},
        OutcomeRow{"FailedBlock", FiveCommands,
                   [](DownloadHistoryTest& test) {
                       test.drive.DownloadStatuses = {SS_COMP, SS_COMP, SS_ERR};
                   },
                   AttemptOutcome::CommandFailed, 3, 3, SS_ERR,
                   "check condition on /dev/sg9: Medium Error, Write error", true},
        OutcomeRow{"ShortRead", FiveCommands,
                   [](DownloadHistoryTest& test) {
                       test.drive.OnSubmit = [&test](const ScsiRequest& request) {
                           if (IsDownloadCommand(request.Cdb.data()))
                               std::filesystem::resize_file(test.path, 61440 + 100);
                       };
                   },
                   AttemptOutcome::CommandFailed, 1, 2, std::nullopt, "could not be read"},
        OutcomeRow{"WorkerCantStart", FiveCommands,
                   [](DownloadHistoryTest& test) { test.port.ThreadsStart = false; },
                   AttemptOutcome::CommandFailed, 4, 5, std::nullopt, "could not be started"},
        OutcomeRow{
            "FinalCommandFailed", FiveCommands,
            [](DownloadHistoryTest& test) {
                test.drive.DownloadStatuses = {SS_COMP, SS_COMP, SS_COMP, SS_COMP, SS_ABORTED};
            },
            AttemptOutcome::FinalCommandFailed, 5, 5, SS_ABORTED,
            "check condition on /dev/sg9: Medium Error, Write error", true},
        OutcomeRow{"RefusedPlan", Spec(65536, 60, 0), nullptr, AttemptOutcome::Refused, 0, 0,
                   std::nullopt, "no download command"},
        OutcomeRow{"RefusedDriveHeldElsewhere", FiveCommands,
                   [](DownloadHistoryTest& test) { test.drive.HoldAnswer = false; },
                   AttemptOutcome::Refused, 0, 0, std::nullopt, "another program is using it"},
        // Another device at the drive's place since it was checked: the line naming both.
        OutcomeRow{"RefusedAnotherDeviceAtTheDrivesPlace", FiveCommands,
                   [](DownloadHistoryTest& test) {
                       test.drive.AddDrive(1, 3, 0x05, "OTHERCO", "OTHERDRIVE-9", "1.00");
                   },
                   AttemptOutcome::Refused, 0, 0, std::nullopt,
                   R"(is now "OTHERCO" "OTHERDRIVE-9" "1.00" (type 0x05), not the "TESKARO" )"
                   R"("CDR-S2" "1.00" (type 0x05) that was checked)"},
        OutcomeRow{
            "RefusedChangedFile", FiveCommands,
            [](DownloadHistoryTest& test) { std::ofstream(test.path, std::ios::app) << "tail"; },
            AttemptOutcome::Refused, 0, 0, std::nullopt, "changed after it was opened"},
        // The file rewritten in place (a hard link's other name, say) after block 2: the download
        // stops before block 3, and the row keeps the digest of what was sent.
        OutcomeRow{"RewrittenMidDownload", FiveCommands,
                   [](DownloadHistoryTest& test) {
                       test.drive.OnSubmit = [&test, sent = 0](const ScsiRequest& request) mutable {
                           if (!IsDownloadCommand(request.Cdb.data()) || ++sent != 2) return;
                           std::fstream file(test.path,
                                             std::ios::in | std::ios::out | std::ios::binary);
                           file.seekp(100);
                           file << "rewritten";
                       };
                   },
                   AttemptOutcome::CommandFailed, 2, 3, std::nullopt, "changed"}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(DownloadHistoryTest, AnAttemptWithoutAnOutcomeStaysInterrupted) {
    tracker.RecordTo(&recorder);
    Load(FiveCommands);
    ToolButton2Click(state, port, port, drive, &tracker);
    // The program ends here, say, with the final command still at the drive.
    auto attempts = Recorded();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].Outcome, AttemptOutcome::Interrupted);
    EXPECT_EQ(attempts[0].CommandsSent, 5) << "the final command has gone to the drive";

    // Had it lived on, the same row takes the outcome.
    port.RunThreads();
    port.RunQueued();
    attempts = Recorded();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].Outcome, AttemptOutcome::Done);
}

// What a program killed outright leaves: the row, read as each command reaches the drive, says
// how far the drive got. Blocks this fast are written at the first and then once a second; the
// final command is written as it goes.
TEST_F(DownloadHistoryTest, TheRowSaysHowManyCommandsWentAsTheDownloadGoes) {
    tracker.RecordTo(&recorder);
    Load(FiveCommands);
    std::vector<std::optional<int>> seen;
    drive.OnSubmit = [this, &seen](const ScsiRequest& request) {
        if (!IsDownloadCommand(request.Cdb.data())) return;
        const auto history = OpenHistoryToRead(historyPath);
        ASSERT_TRUE(history && *history);
        const auto read = (*history)->Newest(1);
        ASSERT_TRUE(read && read->Attempts.size() == 1);
        seen.push_back(read->Attempts[0].CommandsSent);
    };
    ToolButton2Click(state, port, port, drive, &tracker);
    port.RunThreads();
    EXPECT_EQ(seen, (std::vector<std::optional<int>>{std::nullopt, 1, 1, 1, 5}))
        << "before each of the five commands";
}

TEST(ProgressPaceTest, WritesTheFirstBlockThenOnceASecondAndEverySlowBlock) {
    using namespace std::chrono_literals;
    const ProgressPace::Clock::time_point start{};
    struct Step {
        std::chrono::milliseconds At;
        bool Due;
    };
    // Fast blocks at 0.4 s, then slow ones 1.5 s apart.
    const Step steps[] = {{0ms, true},    {400ms, false},  {800ms, false},
                          {1200ms, true}, {1600ms, false}, {2199ms, false},
                          {2200ms, true}, {3700ms, true},  {5200ms, true}};
    ProgressPace pace;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.At.count());
        EXPECT_EQ(pace.Due(start + step.At), step.Due);
    }
    pace.Reset();
    EXPECT_TRUE(pace.Due(start + 5300ms)) << "a new attempt's first block";
}

TEST_F(DownloadHistoryTest, EveryPressIsARowOfItsOwn) {
    tracker.RecordTo(&recorder);
    Load(FiveCommands);
    drive.DownloadStatuses = {SS_COMP, SS_ERR};
    DownloadToTheEnd();
    DownloadToTheEnd();
    state.FlashFileSize = 0;
    DownloadToTheEnd();
    const auto attempts = Recorded();
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts[0].Outcome, AttemptOutcome::Refused);
    EXPECT_EQ(attempts[1].Outcome, AttemptOutcome::Done);
    EXPECT_EQ(attempts[2].Outcome, AttemptOutcome::CommandFailed);
}

// The rows the window's observers see: the history is told of each step before any of them,
// whichever was given first, so that the lines on stderr and the program's end see the row. And
// it is opened at the first attempt, never before: a window that writes nothing has no history.
TEST_F(DownloadHistoryTest, TheHistoryIsOpenedAtTheFirstAttemptAndToldBeforeTheObservers) {
    struct SeesTheRow : AttemptObserver {
        void AttemptSending(DownloadAttempt& attempt) override { Sending.push_back(attempt.Id); }
        void AttemptEnded(DownloadAttempt& attempt) override { Ended.push_back(attempt.Id); }
        std::vector<std::int64_t> Sending;
        std::vector<std::int64_t> Ended;
    } observer;
    const ObservedAttempts observed(tracker, observer);
    tracker.RecordTo(&recorder);
    Load(FiveCommands);
    EXPECT_FALSE(std::filesystem::exists(historyPath)) << "opened before any attempt";

    drive.DownloadStatuses = {SS_COMP, SS_ERR};
    DownloadToTheEnd();
    state.FlashFileSize = 0;  // refused: the row is written at the outcome alone
    DownloadToTheEnd();

    const auto attempts = Recorded();  // newest first
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(observer.Sending, std::vector<std::int64_t>{attempts[1].Id});
    EXPECT_EQ(observer.Ended, (std::vector<std::int64_t>{attempts[1].Id, attempts[0].Id}));
    EXPECT_NE(attempts[0].Id, attempts[1].Id);
}

// An observer that asks the download to stop before a given command, as the command line does
// when a signal arrives; it keeps what it was told along the way.
class StopsBefore : public AttemptObserver {
public:
    explicit StopsBefore(int number) : number_(number) {}
    void AttemptSending(DownloadAttempt& /*attempt*/) override {}
    void AttemptEnded(DownloadAttempt& attempt) override { Ended.push_back(attempt.Outcome); }
    void BlockSent(const DownloadAttempt& attempt, int number, int status,
                   const CommandDetail& /*detail*/) override {
        Progress.push_back(std::to_string(number) + "/" + std::to_string(attempt.CommandCount) +
                           ":" + std::to_string(status));
    }
    std::string StopBefore(const DownloadAttempt& /*attempt*/, int number) override {
        Asked.push_back(number);
        return number == number_ ? "SIGINT received" : "";
    }
    void FinalCommandSending(const DownloadAttempt& /*attempt*/) override { ++FinalSending; }

    std::vector<AttemptOutcome> Ended;
    std::vector<std::string> Progress;
    std::vector<int> Asked;
    int FinalSending = 0;

private:
    int number_;
};

// A download stopped by the program between two commands is recorded as interrupted, with the
// reason, not as a failed command; nothing more reaches the drive, and the window shows the
// failure as for a failed block, without a power-off of its own.
TEST_F(DownloadHistoryTest, AStopBetweenCommandsIsRecordedAsInterrupted) {
    struct Row {
        int StopBefore;
        std::vector<std::string> Progress;
        int FinalSending;
    };
    for (const Row& row :
         {Row{3, {"1/5:1", "2/5:1"}, 0}, Row{5, {"1/5:1", "2/5:1", "3/5:1", "4/5:1"}, 0},
          Row{6, {"1/5:1", "2/5:1", "3/5:1", "4/5:1"}, 1}}) {
        SCOPED_TRACE(row.StopBefore);
        StopsBefore stopper(row.StopBefore);
        tracker.RecordTo(&recorder);
        const ObservedAttempts stopping(tracker, stopper);
        Load(FiveCommands);
        const std::size_t rowsBefore = Recorded().size();
        drive.Sent.clear();
        port.Boxes.clear();
        const DownloadStart start = ToolButton2Click(state, port, port, drive, &tracker);
        port.RunThreads();
        port.RunQueued();

        const bool stops = row.StopBefore <= 5;
        EXPECT_EQ(start, stops ? DownloadStart::Interrupted : DownloadStart::HandedOver);
        EXPECT_EQ(stopper.Progress, row.Progress);
        EXPECT_EQ(stopper.FinalSending, row.FinalSending);
        const auto sent = static_cast<int>(drive.DownloadCommands().size());
        EXPECT_EQ(sent, stops ? row.StopBefore - 1 : 5);
        const auto attempts = Recorded();
        ASSERT_EQ(attempts.size(), rowsBefore + 1);
        const DownloadAttempt& attempt = attempts.front();  // newest first
        if (stops) {
            EXPECT_EQ(attempt.Outcome, AttemptOutcome::Interrupted);
            EXPECT_EQ(attempt.CommandsSent, row.StopBefore - 1);
            EXPECT_EQ(attempt.FailedCommand, 0);
            EXPECT_FALSE(attempt.Status);
            EXPECT_EQ(attempt.Reason, "SIGINT received: stopped before command " +
                                          std::to_string(row.StopBefore) + " of 5");
            ASSERT_EQ(port.Boxes.size(), 1u);
            EXPECT_EQ(port.Boxes[0].Text, BlockFailText);
            EXPECT_EQ(port.StaticText(StatusField::Status), FailStatusText);
            EXPECT_FALSE(port.Timer);
            EXPECT_FALSE(state.DownloadInProgress);
        } else {
            EXPECT_EQ(attempt.Outcome, AttemptOutcome::Done);
        }
        EXPECT_EQ(stopper.Ended, std::vector<AttemptOutcome>{attempt.Outcome});
    }
}

// What the window shows and what the drive receives are the same with a working history, with
// one that can't be written, and with none at all; a failing history is said in one line.
TEST_F(DownloadHistoryTest, AHistoryThatFailsChangesNothingOfTheFlash) {
    struct Run {
        std::vector<std::string> Log;
        std::vector<std::vector<std::uint8_t>> Sent;
    };
    const auto runOnce = [this](AttemptSink* history) {
        FlashState fresh;
        fresh.TransferBuffer = AllocateTransferBuffer();
        fresh.DriveCount = 1;
        FakeTransport drives;
        testing::PutSelectedDrive(drives, fresh, 0, 0, DriveEntry);
        const std::string file = dir.WriteImage("run.bin", FiveCommands);
        fresh.FlashFileName = file;
        EXPECT_TRUE(OpenAndReadImage(fresh, file));
        RecordingPort window;
        drives.DownloadStatuses = {SS_COMP, SS_COMP, SS_COMP, SS_COMP, SS_ERR};
        AttemptTracker told;
        told.RecordTo(history);
        ToolButton2Click(fresh, window, window, drives, &told);
        window.RunThreads();
        window.RunQueued();
        Run run{window.Log, {}};
        for (const auto& command : drives.DownloadCommands()) run.Sent.push_back(command.DataOut);
        return run;
    };
    const Run without = runOnce(nullptr);
    ASSERT_EQ(without.Sent.size(), 5u);

    const Run recorded = runOnce(&recorder);
    EXPECT_EQ(recorded.Log, without.Log);
    EXPECT_EQ(recorded.Sent, without.Sent);
    EXPECT_EQ(Recorded().size(), 1u);

    const std::string corruptPath = dir.WriteBytes("corrupt.db", std::string(8192, '\x42'));
    const std::string unwritablePath = dir.WriteBytes("a-file", "x") + "/history.db";
    for (const std::string& broken : {corruptPath, unwritablePath}) {
        SCOPED_TRACE(broken);
        std::vector<std::string> lines;
        HistoryRecorder failing(
            WindowFrontEnd, std::filesystem::path(broken),
            [&lines](const std::string& line) { lines.push_back(line); }, true);
        const Run run = runOnce(&failing);
        EXPECT_EQ(run.Log, without.Log);
        EXPECT_EQ(run.Sent, without.Sent);
        failing.Settle();
        ASSERT_EQ(lines.size(), 1u) << "said once though both the start and the outcome failed";
        EXPECT_NE(lines[0].find(broken), std::string::npos) << lines[0];
    }
}

}  // namespace
}  // namespace teskaro
