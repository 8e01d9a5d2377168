// The start-up sequence: its order, and every step after a failed check still running.
#include <gtest/gtest.h>

#include "FakeTransport.h"
#include "FlashState.h"
#include "RecordingPort.h"
#include "StartUp.h"
#include "TempDir.h"

namespace teskaro {
namespace {

using testing::BoxLine;
using testing::CurrentDir;
using testing::FakeTransport;
using testing::RecordingPort;
using testing::TempDir;

// Runs FormCreate once per test against a recording port and fake drives, inside a temporary
// folder, then compares the port's log and the resulting state. Drives, files and port settings
// must be in place before Create, which does the whole sequence in one call.
class StartUpTest : public ::testing::Test {
protected:
    StartUpTest() : inside(dir.Path()) {}
    void Create() { FormCreate(state, port, port, drives); }

    // Must stay declared before inside, whose constructor takes this folder's path; destruction
    // runs in reverse, so inside goes first.
    TempDir dir;
    CurrentDir inside;
    FlashState state;
    RecordingPort port;
    FakeTransport drives;
};

TEST_F(StartUpTest, RunsItsStepsInOrder) {
    drives.AddDrive(0, 2, 0x05, "TESKARO", "CDR-S2", "1.00");
    port.CommandLine = "teskaro";
    Create();
    // Compares the whole log, so an extra, missing or reordered call fails. The entry pads vendor
    // to 8 characters and product to 16, then adds the revision: 28 in all.
    EXPECT_EQ(port.Log, (std::vector<std::string>{
                            "GetCommandLine", "GetVersion",
                            "AddDriveEntry=TESKARO CDR-S2          1.00", "DriveListIndex=0",
                            "WidenDriveList=217"}));
    ASSERT_NE(state.TransferBuffer, nullptr);
    EXPECT_EQ(port.DriveListWidth, 217);
    EXPECT_EQ(state.FlashFileName, "");
    EXPECT_EQ(state.SelectedTargetId, 2);
    EXPECT_EQ(port.QuitRequests, 0);
}

TEST_F(StartUpTest, OnAnNtFamilySystemOneMessageNoScanAndNoAutomaticImage) {
    // An image and a drive are both present, so the empty results below show skipped steps, not
    // nothing to find.
    dir.WriteImage("AUTORUN.BIN", SampleImageSpec{});
    drives.AddDrive(0, 1, 0x05, "TESKARO", "CDR-S2", "1.00");
    port.NtFamily = true;
    Create();
    EXPECT_EQ(port.Log,
              (std::vector<std::string>{"GetVersion",
                                        BoxLine("MESSAGE", 0x1010, "Run in WINDOWS 98/ME !!"),
                                        "MessageBoxClosed", "PostQuitMessage=0",
                                        "WidenDriveList=217"}));
    EXPECT_EQ(drives.SupportQueries, 0);
    EXPECT_TRUE(drives.Sent.empty());
    EXPECT_EQ(state.AutoRunMode, 0);
    EXPECT_EQ(state.FlashFileName, "");
    EXPECT_EQ(state.FlashFileSize, 0);
}

TEST_F(StartUpTest, AFailedDiscoveryStillRunsTheAutomaticLoadAndWidensTheList) {
    dir.WriteImage("AUTORUN.BIN", SampleImageSpec{});
    drives.SupportWord = 0;
    Create();
    EXPECT_EQ(port.LogStartingWith("MessageBox("),
              (std::vector<std::string>{BoxLine("MESSAGE", 0x1010, "ASPI Not Found!!"),
                                        BoxLine("MESSAGE", 0x1010, "File Not Opened!!")}));
    // Two messages but one quit request: only one of the two failures asks to quit.
    EXPECT_EQ(port.QuitRequests, 1);
    EXPECT_EQ(port.Log.back(), "WidenDriveList=217");
    // The name stays set even though the load ended in a message.
    EXPECT_EQ(state.FlashFileName, "AUTORUN.BIN");
    EXPECT_EQ(state.AutoRunMode, 0);
}

}  // namespace
}  // namespace teskaro
