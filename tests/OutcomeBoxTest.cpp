// The final command's outcome, the progress curve, and the power-off request that follows.
#include <gtest/gtest.h>

#include "OutcomeBox.h"
#include "FlashState.h"
#include "RecordingPort.h"

namespace teskaro {
namespace {

// The engine's result once the drive has answered the final command with status.
DownloadResult Answered(int status) {
    DownloadResult answer;
    answer.End = status == SS_COMP ? DownloadEnd::Done : DownloadEnd::FinalFailed;
    answer.Status = status;
    return answer;
}

using testing::BoxLine;
using testing::RecordingPort;

class FinalCommandTest : public ::testing::Test {
protected:
    // The state right after a hand-over.
    FinalCommandTest() {
        state.TransferBuffer = AllocateTransferBuffer();
        state.Identity.CommandCount = 17;
        state.DownloadBusy = 1;
        state.DownloadInProgress = true;
        port.Timer = true;
        port.Captured = true;
        port.Cursor = ScreenCursor::HourGlass;
        port.CommandsEnabled = false;
    }
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) Timer1Timer(state, port, port);
    }
    // Ticks until the bar stands at position (at most limit ticks); returns the ticks taken.
    int TicksUntil(int position, int limit = 30000) {
        int ticks = 0;
        while (port.Progress < position && ticks < limit) {
            Tick();
            ++ticks;
        }
        return ticks;
    }

    FlashState state;
    RecordingPort port;
};

TEST_F(FinalCommandTest, TheBarFollowsItsCurve) {
    struct Row {
        int commandCount;
        std::vector<int> positions;
    };
    const Row rows[] = {
        {1, {0, 33, 66, 100, 100}}, {0, {0, 33, 66, 100}}, {2, {0, 25, 50, 75, 100, 100}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commandCount);
        state.Identity.CommandCount = row.commandCount;
        state.ProgressTicks = 0;
        port.Progress = 0;
        std::vector<int> seen;
        for (std::size_t i = 0; i < row.positions.size(); ++i) {
            Tick();
            seen.push_back(port.Progress);
        }
        EXPECT_EQ(seen, row.positions);
    }
    state.Identity.CommandCount = 17;
    state.ProgressTicks = 0;
    port.Progress = 0;
    EXPECT_EQ(TicksUntil(100), 100) << "N = 17 reaches 100 at the 100th tick";
    EXPECT_EQ(ProgressCurve(1, 255), 0);
    EXPECT_EQ(ProgressCurve(21678, 255), 100);
}

TEST_F(FinalCommandTest, SuccessFillsTheBarBeforeOkAndTheBoxAndLaterTicksChangeNothing) {
    TicksUntil(40);
    ASSERT_EQ(port.Progress, 40);
    port.Log.clear();
    port.WhileBoxIsUp = [this](const testing::ShownBox&) {
        EXPECT_EQ(state.DownloadBusy, 1) << "busy until the box is dismissed";
    };
    FinalCommandDone(state, port, port, Answered(SS_COMP));
    EXPECT_EQ(port.Log, (std::vector<std::string>{
                            "Cursor=Default", "ReleaseCapture", "Progress=100", "StaticText5=OK",
                            BoxLine("MESSAGE", 0x1000, "  DOWNLOAD OK!!  \nPower Off WINDOWS"),
                            "MessageBoxClosed", "Commands=on", "Inhibitor=released"}));
    EXPECT_EQ(state.DownloadBusy, 0);
    const int ticks = state.ProgressTicks;
    port.Log.clear();
    Tick();
    EXPECT_EQ(port.Log, (std::vector<std::string>{"Timer1=off", "ExitWindowsEx=1"}));
    EXPECT_EQ(state.ProgressTicks, ticks);
}

TEST_F(FinalCommandTest, FailureKeepsTheBarMovingAndNoPowerOffWhileTheBoxIsUp) {
    TicksUntil(40);
    std::vector<int> positionsWhileUp;
    port.WhileBoxIsUp = [&](const testing::ShownBox&) {
        for (int i = 0; i < 120; ++i) {  // the box left up for two minutes
            Tick();
            positionsWhileUp.push_back(port.Progress);
        }
    };
    FinalCommandDone(state, port, port, Answered(SS_ERR));
    EXPECT_EQ(port.StaticText(StatusField::Status), "FAIL");
    EXPECT_EQ(port.LogStartingWith("MessageBox("),
              (std::vector<std::string>{
                  BoxLine("MESSAGE", 0x1010, " DOWNLOAD FAIL!! \nPower Off WINDOWS")}));
    EXPECT_GT(positionsWhileUp.back(), 40);
    EXPECT_EQ(port.PowerOffRequests, 0);
    EXPECT_TRUE(port.Timer);
    EXPECT_EQ(port.Cursor, ScreenCursor::Default);
    EXPECT_FALSE(port.Captured);

    Tick();
    EXPECT_EQ(port.PowerOffRequests, 1) << "the request comes at the next tick";
    EXPECT_FALSE(port.Timer);
}

TEST_F(FinalCommandTest, ARefusedPowerOffLeavesTheProgramRunningWithTheOutcomeOnScreen) {
    port.PowerOffAccepted = false;
    FinalCommandDone(state, port, port, Answered(SS_COMP));
    Tick();
    EXPECT_EQ(port.PowerOffRequests, 1);
    EXPECT_FALSE(port.Timer);
    EXPECT_EQ(port.Progress, 100);
    EXPECT_EQ(port.StaticText(StatusField::Status), "OK");
    EXPECT_EQ(port.QuitRequests, 0);
    EXPECT_TRUE(port.CommandsEnabled);
}

}  // namespace
}  // namespace teskaro
