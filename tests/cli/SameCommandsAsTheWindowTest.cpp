// teskaro-cli flash and the window's handlers send a drive the same commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "DownHandler.h"
#include "DriveList.h"
#include "FlashState.h"
#include "OpenCommand.h"
#include "RecordingPort.h"
#include "TransportSelection.h"

namespace teskaro {
namespace {

namespace fs = std::filesystem;

using testing::CdrS2Image;
using testing::CliRun;
using testing::DriveSet;
using testing::MakeSim;
using testing::ReadTrace;
using testing::RunCli;
using testing::TempDir;

// The window's handlers, in this process, against the same drive set and image: discovery, Open
// with the dialog answering the image, Download, the final command's worker and its outcome.
std::vector<std::string> WindowTrace(const TempDir& folder, const std::string& set,
                                     const std::string& image, std::string& outcome) {
    const std::string trace = folder.File("window-trace");
    const std::string state = folder.File("window-state");
    fs::create_directories(state);
    auto chosen = ChooseTransport(
        ParseSettings({.Drives = "sim:" + set, .SimState = state, .SimTrace = trace}));
    if (!chosen) throw std::runtime_error(chosen.Problem().Message());
    TransportChoice& choice = *chosen;

    FlashState flash;
    flash.TransferBuffer = AllocateTransferBuffer();
    testing::RecordingPort window;
    RunDriveDiscovery(flash, window, window, *choice.Drives);
    window.DialogAnswers.push_back(image);
    ToolButton1Click(flash, window, window);
    ToolButton2Click(flash, window, window, *choice.Drives);
    window.RunThreads();
    window.RunQueued();
    outcome = window.StaticText(StatusField::Status);
    std::vector<std::string> lines;
    for (const auto& command : ReadTrace(trace)) lines.push_back(command.Line);
    return lines;
}

class CliSameCommandsAsTheWindow : public ::testing::TestWithParam<int> {};

TEST_P(CliSameCommandsAsTheWindow, SendsTheWindowsCommandsByteForByte) {
    const int failAt = GetParam();
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(failAt));
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());

    const CliRun run = RunCli(folder, {"flash", image, "--yes"}, sim.Variables());
    std::vector<std::string> cliLines;
    for (const auto& command : ReadTrace(sim.Trace)) cliLines.push_back(command.Line);

    std::string outcome;
    const auto windowLines = WindowTrace(folder, sim.SetFile, image, outcome);
    EXPECT_EQ(outcome, failAt == 0 ? "OK" : "FAIL");
    EXPECT_EQ(run.Exit, failAt == 0 ? 0 : (failAt == 9 ? 3 : 2)) << run.Err;
    // Same CDBs, data lengths, data digests and statuses, in the same order: the scan's eight
    // INQUIRY commands, the one that confirms the held drive and its list of vital product data
    // pages (the drives give no serial, so the serial page is not asked), the downloads.
    EXPECT_EQ(windowLines.size(), failAt == 3 ? 13u : 19u);
    // But for the serials the command line's scan asks after each CD-ROM-class drive's INQUIRY,
    // which the window's scan never does.
    std::vector<std::string> cliScanSerials;
    std::vector<std::string> cliOtherwise;
    int standardInquiries = 0;
    for (const std::string& line : cliLines) {
        if (line.find(R"("cdb":"120000002400")") != std::string::npos) ++standardInquiries;
        const bool inScan = standardInquiries <= 8;
        if (inScan && line.find(R"("cdb":"12010000ff00")") != std::string::npos)
            cliScanSerials.push_back(line);
        else
            cliOtherwise.push_back(line);
    }
    EXPECT_EQ(cliScanSerials.size(), 2u) << "the page list of each of the two CD-ROM drives";
    EXPECT_EQ(cliOtherwise, windowLines);
}

INSTANTIATE_TEST_SUITE_P(FailAt, CliSameCommandsAsTheWindow, ::testing::Values(0, 3, 9),
                         [](const auto& param) {
                             return param.param == 0
                                        ? std::string("success")
                                        : "fails_at_command_" + std::to_string(param.param);
                         });

}  // namespace
}  // namespace teskaro
