// The Download command: the blocks it sends, the hand-over to the final command, and every way
// it stops before the drive is sent anything it should not get.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>

#include "DownHandler.h"
#include "Discovery.h"
#include "FakeTransport.h"
#include "OutcomeBox.h"
#include "FlashState.h"
#include "OpenCommand.h"
#include "RecordingPort.h"
#include "TempDir.h"

namespace teskaro {
namespace {

using testing::BoxLine;
using testing::FakeTransport;
using testing::RecordingPort;
using testing::TempDir;

constexpr const char* DriveEntry = "TESKARO CDR-S2          1.00";

class BlockDownloadTest : public ::testing::Test {
protected:
    BlockDownloadTest() {
        state.TransferBuffer = AllocateTransferBuffer();
        std::memset(state.TransferBuffer.get(), 0xAA, TransferBufferSize);  // earlier garbage
        testing::PutSelectedDrive(drive, state, 1, 3, DriveEntry);
    }
    // The image as Open would leave it: written, opened, its record read.
    std::vector<std::uint8_t> Load(const SampleImageSpec& spec) {
        image = MakeSampleImage(spec);
        path = dir.File("image.bin");
        WriteSampleImage(spec, path);
        state.FlashFileName = path;
        EXPECT_TRUE(OpenAndReadImage(state, path));
        return image;
    }
    void Download() {
        port.Log.clear();
        ToolButton2Click(state, port, port, drive);
    }
    static SampleImageSpec Spec(std::int64_t size, int blockKiB, int commandCount) {
        SampleImageSpec spec;
        spec.Size = size;
        spec.BlockKiB = blockKiB;
        spec.CommandCount = commandCount;
        return spec;
    }
    void ExpectNothingSentAndNothingChanged(const std::string& box) {
        EXPECT_TRUE(drive.Sent.empty());
        EXPECT_EQ(port.Log, (std::vector<std::string>{box, "MessageBoxClosed"}));
        EXPECT_FALSE(state.FlashFile.IsOpen());
        EXPECT_EQ(port.Cursor, ScreenCursor::Default);
    }
    void ExpectStoppedWithFailure() {
        EXPECT_FALSE(port.Timer);
        EXPECT_TRUE(port.Threads.empty()) << "no worker";
        EXPECT_FALSE(state.FlashFile.IsOpen());
        EXPECT_EQ(port.Cursor, ScreenCursor::Default);
        EXPECT_FALSE(port.Captured);
        EXPECT_FALSE(port.InhibitorHeld);
        EXPECT_EQ(port.StaticText(StatusField::Status), "FAIL");
        EXPECT_EQ(port.LogStartingWith("MessageBox("),
                  (std::vector<std::string>{BoxLine("MESSAGE", 0x1010, " DOWNLOAD FAIL!! ")}));
        EXPECT_EQ(port.PowerOffRequests, 0);
        EXPECT_FALSE(state.DownloadInProgress);
        EXPECT_TRUE(port.CommandsEnabled);
    }

    TempDir dir;
    FlashState state;
    // The drive outlives the port: a final command the port was asked to start, and never ran,
    // still holds the drive until the port lets it go.
    FakeTransport drive;
    RecordingPort port;
    std::vector<std::uint8_t> image;
    std::string path;
};

struct PlanRow {
    const char* name;
    std::int64_t size;
    int blockKiB, commandCount;
    std::uint32_t lastBlockBytes;
    std::uint8_t finalByte5;
};

void PrintTo(const PlanRow& row, std::ostream* out) {
    *out << row.name;
}

class BlockCutting : public BlockDownloadTest, public ::testing::WithParamInterface<PlanRow> {};

TEST_P(BlockCutting, SendsTheWholeImageInOrderAndNothingElse) {
    const PlanRow& row = GetParam();
    Load(Spec(row.size, row.blockKiB, row.commandCount));
    Download();
    port.RunThreads();
    port.RunQueued();

    const auto sent = drive.DownloadCommands();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(row.commandCount));
    const std::size_t blockBytes = static_cast<std::size_t>(row.blockKiB) * 1024;
    std::size_t offset = 0;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        SCOPED_TRACE("command " + std::to_string(k));
        const bool last = k + 1 == sent.size();
        const std::uint8_t byte5 = last ? row.finalByte5 : (k == 0 ? 0x00 : 0xFF);
        const std::array<std::uint8_t, 12> cdb{0xFF, 0, 1, 0, 0, byte5, 0, 0, 0, 0, 0, 0};
        EXPECT_TRUE(std::equal(cdb.begin(), cdb.end(), sent[k].Cdb.begin()));
        EXPECT_EQ(sent[k].CdbLength, 12);
        EXPECT_EQ(sent[k].Flags, 0x02);
        EXPECT_EQ(sent[k].Adapter, 1);
        EXPECT_EQ(sent[k].Target, 3);
        EXPECT_EQ(sent[k].BufferLength, 65536u);
        const std::size_t length = last ? row.lastBlockBytes : blockBytes;
        ASSERT_TRUE(std::equal(image.begin() + static_cast<std::ptrdiff_t>(offset),
                               image.begin() + static_cast<std::ptrdiff_t>(offset + length),
                               sent[k].DataOut.begin()));
        EXPECT_TRUE(std::all_of(sent[k].DataOut.begin() + static_cast<std::ptrdiff_t>(length),
                                sent[k].DataOut.end(), [](std::uint8_t b) { return b == 0; }))
            << "the rest of the transfer is zeros, not what an earlier read left";
        offset += length;
    }
    EXPECT_EQ(offset, image.size());
    EXPECT_EQ(port.StaticText(StatusField::Status), "OK");
}

INSTANTIATE_TEST_SUITE_P(
    BlockDownload, BlockCutting,
    ::testing::Values(PlanRow{"Mebibyte", 1048576, 60, 17, 65536, 0x40},
                      PlanRow{"TwoCommands", 100352, 60, 2, 38912, 0x26},
                      PlanRow{"OneCommandCarriesTheWholeImage", 40960, 60, 1, 40960, 40},
                      PlanRow{"FullSixtyFourKiBBlocks", 4 * 65536, 64, 4, 65536, 64}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(BlockDownloadTest, HandOverHappensInItsOrder) {
    Load(Spec(1048576, 60, 17));
    state.DownloadBusy = 0;
    bool timerOnWhenWorkerStarts = false;
    bool busyWhenWorkerStarts = false;
    port.OnStartThread = [&] {
        timerOnWhenWorkerStarts = port.Timer;
        busyWhenWorkerStarts = state.DownloadBusy == 1;
    };
    Download();
    EXPECT_EQ(port.Log,
              (std::vector<std::string>{"StaticText5=WAIT..", "SetCapture", "Cursor=HourGlass",
                                        "Inhibitor=taken", "Progress=0", "Timer1=on",
                                        "Commands=off", "StartThread"}));
    EXPECT_TRUE(timerOnWhenWorkerStarts);
    EXPECT_TRUE(busyWhenWorkerStarts);
    EXPECT_EQ(drive.DownloadCommands().size(), 16u) << "the final command waits for the worker";
    EXPECT_FALSE(state.FlashFile.IsOpen());
    EXPECT_TRUE(port.Captured) << "cursor and capture stay until the outcome";
    EXPECT_EQ(port.Cursor, ScreenCursor::HourGlass);
    EXPECT_EQ(state.DownloadCommand[5], 0x40) << "byte 5 is set for the final command";
}

TEST_F(BlockDownloadTest, EveryHandOverStartsTheBarFromZero) {
    Load(Spec(100352, 60, 2));
    state.ProgressTicks = 41;
    port.Progress = 100;
    Download();
    EXPECT_EQ(state.ProgressTicks, 0);
    EXPECT_EQ(port.Progress, 0);
}

// A file deleted, shrunk, grown or replaced after Open is the fault matrix's; these are the
// cases it does not have.
TEST_F(BlockDownloadTest, NoImageSinceStartOrAChangeOfDriveSendsNothing) {
    Load(Spec(100352, 60, 2));
    state.FlashFileSize = 0;
    Download();
    ExpectNothingSentAndNothingChanged(BoxLine("MESSAGE", 0x1010, "Flash File Not Opened!!"));
    EXPECT_EQ(port.StaticText(StatusField::Status), "");
}

TEST_F(BlockDownloadTest, AnImageOfTheSameSizeAndBlocksThatInstallsAnotherRevisionSendsNothing) {
    Load(Spec(100352, 60, 2));
    SampleImageSpec other = Spec(100352, 60, 2);
    other.Revision = "9.99";
    WriteSampleImage(other, path);
    Download();
    ExpectNothingSentAndNothingChanged(BoxLine("MESSAGE", 0x1010, "Flash File Not Opened!!"));
}

TEST_F(BlockDownloadTest, ARecordThatCantBeSentWholeIsRefusedBeforeTheFirstCommand) {
    struct Row {
        const char* name;
        SampleImageSpec spec;
        const char* box;
    };
    const Row rows[] = {
        {"no command", Spec(65536, 60, 0), "File Open Fail (No Flash File) !!\n61440b 124Kb 0Cmd"},
        {"block size 0 with two commands", Spec(65536, 0, 2),
         "File Open Fail (No Flash File) !!\n0b 64Kb 2Cmd"},
        {"block above 64 KiB", Spec(200000, 65, 2),
         "File Open Fail (No Flash File) !!\n66560b 130Kb 2Cmd"},
        {"last block of no bytes", Spec(262144, 32, 9),
         "File Open Fail (No Flash File) !!\n32768b 0Kb 9Cmd"},
        {"last block larger than a transfer", Spec(524288, 32, 9),
         "File Open Fail (No Flash File) !!\n32768b 0Kb 9Cmd"},
        {"last block before the image's start", Spec(65536, 60, 3),
         "File Open Fail (No Flash File) !!\n61440b 200Kb 3Cmd"},
        // The drive would be told the last block's size rounded down and keep only that much.
        {"last block one byte short of 64 KiB", Spec(1048575, 60, 17),
         "File Open Fail (No Flash File) !!\n61440b 63Kb 17Cmd"},
        {"last block of 37 KiB and 672 bytes", Spec(100000, 60, 2),
         "File Open Fail (No Flash File) !!\n61440b 37Kb 2Cmd"},
        {"last block of 32868 bytes", Spec(524388, 60, 9),
         "File Open Fail (No Flash File) !!\n61440b 32Kb 9Cmd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Load(row.spec);
        Download();
        ExpectNothingSentAndNothingChanged(BoxLine("MESSAGE", 0x1010, row.box));
    }
}

// Which block fails, what reached the drive and what it keeps is the fault matrix's, with the
// drive's error status; here: every other status that is not good stops the download too, the
// window is given back in this order, and the next download starts over.
TEST_F(BlockDownloadTest, AnyStatusButGoodStopsTheDownloadGivesTheWindowBackAndAllowsAnother) {
    Load(Spec(1048576, 60, 17));
    for (const std::uint8_t status : {SS_ABORTED, SS_NO_DEVICE, std::uint8_t{0x7F}}) {
        SCOPED_TRACE(static_cast<int>(status));
        drive.Sent.clear();
        drive.DownloadStatuses = {SS_COMP, status};
        Download();
        EXPECT_EQ(drive.DownloadCommands().size(), 2u) << "no further block is read or sent";
        ExpectStoppedWithFailure();
        // The timer is left alone: this download never switched it on.
        EXPECT_EQ(port.Log,
                  (std::vector<std::string>{
                      "StaticText5=WAIT..", "SetCapture", "Cursor=HourGlass", "Inhibitor=taken",
                      "Cursor=Default", "ReleaseCapture", "StaticText5=FAIL", "Inhibitor=released",
                      BoxLine("MESSAGE", 0x1010, " DOWNLOAD FAIL!! "), "MessageBoxClosed"}));
    }
    drive.Sent.clear();
    Download();
    port.RunThreads();
    port.RunQueued();
    ASSERT_EQ(drive.DownloadCommands().size(), 17u);
    EXPECT_EQ(drive.DownloadCommands()[0].Cdb[5], 0x00) << "a new download starts over";
}

TEST_F(BlockDownloadTest, AShortReadStopsBeforeThatBlockIsSent) {
    Load(Spec(1048576, 60, 17));
    drive.OnSubmit = [this](const ScsiRequest&) {
        if (drive.DownloadCommands().size() == 1) std::filesystem::resize_file(path, 61440 + 100);
    };
    Download();
    EXPECT_EQ(drive.DownloadCommands().size(), 1u);
    ExpectStoppedWithFailure();
}

TEST_F(BlockDownloadTest, AShortLastReadStopsWithTheTimerOff) {
    Load(Spec(100352, 60, 2));
    drive.OnSubmit = [this](const ScsiRequest& request) {
        if (IsDownloadCommand(request.Cdb.data())) std::filesystem::resize_file(path, 70000);
    };
    Download();
    EXPECT_EQ(drive.DownloadCommands().size(), 1u);
    ExpectStoppedWithFailure();
}

TEST_F(BlockDownloadTest, AWorkerThatCantStartEndsTheDownloadWithoutPowerOff) {
    Load(Spec(100352, 60, 2));
    port.ThreadsStart = false;
    Download();
    ExpectStoppedWithFailure();
    EXPECT_EQ(state.DownloadBusy, 0);
}

TEST_F(BlockDownloadTest, OpenDownloadAndDriveChangeAreRefusedUntilTheOutcomeIsShown) {
    Load(Spec(100352, 60, 2));
    Download();
    ASSERT_TRUE(state.DownloadInProgress);
    EXPECT_FALSE(port.CommandsEnabled);
    const auto before = drive.Sent.size();
    Download();
    port.DialogAnswers.push_back(path);
    ToolButton1Click(state, port, port);
    EXPECT_EQ(drive.Sent.size(), before);
    EXPECT_TRUE(port.Log.empty()) << "neither command did anything";

    port.RunThreads();
    port.RunQueued();
    EXPECT_FALSE(state.DownloadInProgress);
    EXPECT_TRUE(port.CommandsEnabled);
    EXPECT_EQ(state.DownloadBusy, 0);
}

}  // namespace
}  // namespace teskaro
