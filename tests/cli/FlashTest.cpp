// teskaro-cli flash: what is sent to the drive and what is said, in each outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "CliFixture.h"

namespace teskaro {
namespace {

namespace fs = std::filesystem;

using testing::CdrS2Image;
using testing::CliRun;
using testing::CountStartingWith;
using testing::DownloadPrefix;
using testing::DriveSet;
using testing::Lines;
using testing::MakeSim;
using testing::ReadTrace;
using testing::RunCli;
using testing::RunCliOnATerminal;
using testing::TempDir;

struct FlashCase {
    const char* Name;
    int FailAt = 0;
    std::vector<std::string> Options;
    bool ImageForTheDrive = true;
    bool UsableDrivesSetting = true;
    int Exit = 0;
    int DownloadCommands = 0;
    int AllCommands = 0;
    std::string ErrorWords;     // found on stderr
    std::string AbsentWords{};  // not found on stderr
};

void PrintTo(const FlashCase& row, std::ostream* out) {
    *out << row.Name;
}

class CliFlashCases : public ::testing::TestWithParam<FlashCase> {};

TEST_P(CliFlashCases, EndsWithItsExitCodeHavingSentExactlyThis) {
    const FlashCase& row = GetParam();
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(row.FailAt));
    SampleImageSpec spec = CdrS2Image();
    if (!row.ImageForTheDrive) spec.Product = "CDR-S3";
    const std::string image = folder.WriteImage("fw.bin", spec);
    std::vector<std::string> environment = sim.Variables();
    if (!row.UsableDrivesSetting) environment[0] = "TESKARO_DRIVES=sim:" + folder.File("absent");

    std::vector<std::string> arguments{"flash", image};
    arguments.insert(arguments.end(), row.Options.begin(), row.Options.end());
    const CliRun run = RunCli(folder, arguments, environment);
    EXPECT_EQ(run.Exit, row.Exit) << run.Err;
    const auto trace = ReadTrace(sim.Trace);
    EXPECT_EQ(CountStartingWith(trace, DownloadPrefix), row.DownloadCommands);
    EXPECT_EQ(static_cast<int>(trace.size()), row.AllCommands);
    EXPECT_NE(run.Err.find(row.ErrorWords), std::string::npos) << run.Err;
    if (!row.AbsentWords.empty()) {
        EXPECT_EQ(run.Err.find(row.AbsentWords), std::string::npos) << run.Err;
    }

    // The drive takes the image's revision only after a good final command.
    const CliRun list = RunCli(folder, {"list"}, sim.Variables());
    const std::string revision = row.Exit == 0 ? "2.00" : "1.00";
    if (row.UsableDrivesSetting) {
        EXPECT_NE(list.Out.find("TESKARO CDR-S2          " + revision), std::string::npos)
            << list.Out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CliFlashCases,
    // Every command counts: the scan's eight INQUIRY commands and the list of vital product data
    // pages of each of the two CD-ROM drives (no serial page: they give none); once held, the
    // drive's INQUIRY and its page list again; then the downloads.
    ::testing::Values(
        FlashCase{"success", 0, {"--yes"}, true, true, 0, 9, 21, ""},
        FlashCase{"fails_at_block_2",
                  2,
                  {"--yes"},
                  true,
                  true,
                  2,
                  2,
                  14,
                  "download command 2 of 9 failed with status 0x04"},
        FlashCase{"final_command_fails",
                  9,
                  {"--yes"},
                  true,
                  true,
                  3,
                  9,
                  21,
                  "the drive answered the final command with status 0x04"},
        FlashCase{"different_model_on_the_named_drive",
                  0,
                  {"--yes", "--drive", "1"},
                  true,
                  true,
                  1,
                  0,
                  10,
                  "Different Model !!"},
        FlashCase{"named_drive_not_listed",
                  0,
                  {"--yes", "--drive", "2"},
                  true,
                  true,
                  1,
                  0,
                  10,
                  "there is no drive 2"},
        FlashCase{"no_drive_of_the_image_model",
                  0,
                  {"--yes"},
                  false,
                  true,
                  1,
                  0,
                  10,
                  "no listed drive is a \"TESKARO CDR-S3\""},
        FlashCase{"no_yes_and_no_terminal", 0, {}, true, true, 1, 0, 0, "pass --yes"},
        FlashCase{
            "unusable_drives_setting", 0, {"--yes"}, true, false, 1, 0, 0, "TESKARO_DRIVES: "},
        FlashCase{"simulated_power_off",
                  0,
                  {"--yes", "--poweroff"},
                  true,
                  true,
                  0,
                  9,
                  21,
                  "the simulated machine powers off"},
        // --poweroff powers off only after a success.
        FlashCase{"no_power_off_after_a_failed_final_command",
                  9,
                  {"--yes", "--poweroff"},
                  true,
                  true,
                  3,
                  9,
                  21,
                  "the download did not succeed, so the machine is not powered off",
                  "powers off\n"},
        FlashCase{"no_power_off_after_a_failed_block",
                  2,
                  {"--yes", "--poweroff"},
                  true,
                  true,
                  2,
                  2,
                  14,
                  "download command 2 of 9 failed",
                  "powers off\n"}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST(CliFlash, ReportsWhatItWritesEachBlockAndTheOutcome) {
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(0));
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const CliRun run = RunCli(folder, {"flash", image, "--yes"}, sim.Variables());
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Out,
              "writing " + image +
                  " (TESKARO CDR-S2, revision 1.00 -> 2.00) to drive 0 (adapter 0 target 1)\n"
                  "DOWNLOAD OK!!: the drive starts on its new firmware once it is powered "
                  "off and on\n");
    // Standard error is no terminal here: one line a block instead of a bar drawn in place, and
    // nothing else.
    std::string blocks;
    for (int k = 1; k <= 8; ++k) blocks += "block " + std::to_string(k) + " of 8 sent\n";
    EXPECT_EQ(run.Err, blocks + "final command sent: waiting for the drive to program its flash\n");
}

// The notes on how a flash goes about its work (the sizes the image is cut into, a shutdown lock
// that simulated drives don't need) are said only with --verbose, for one drive and for several;
// what the user needs (what is written where, the progress, the outcome) is said either way,
// and --quiet keeps only the outcome.
TEST(CliFlash, SaysItsInternalNotesOnlyWithVerbose) {
    const std::string lockNote =
        "teskaro-cli: simulated drives: no shutdown lock is taken, none is needed\n";
    struct Row {
        std::vector<std::string> Options;
        bool Notes;
        bool Steps;  // "writing ..." and the progress
    };
    for (const bool tower : {false, true}) {
        for (const Row& row : {Row{{}, false, true}, Row{{"--verbose"}, true, true},
                               Row{{"-v", "--json"}, true, true}, Row{{"--quiet"}, false, false}}) {
            std::vector<std::string> words = row.Options;
            SCOPED_TRACE(std::string(tower ? "--all " : "") + (words.empty() ? "" : words[0]));
            TempDir folder;
            const auto sim = MakeSim(folder, tower ? "drive adapter=0 target=1 vendor=TESKARO "
                                                     "product=CDR-S2 revision=1.00 block_kib=60\n"
                                                     "drive adapter=0 target=2 vendor=TESKARO "
                                                     "product=CDR-S2 revision=1.00 block_kib=60\n"
                                                   : DriveSet(0));
            const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
            words.insert(words.begin(), {"flash", image, "--yes"});
            if (tower) words.push_back("--all");
            const CliRun run = RunCli(folder, words, sim.Variables());
            EXPECT_EQ(run.Exit, 0) << run.Err;
            const std::string both = run.Out + run.Err;
            EXPECT_EQ(both.find(lockNote) != std::string::npos, row.Notes) << run.Err;
            // A tower tells no Open report: each drive's outcome says what was written.
            EXPECT_EQ(both.find("File Open OK") != std::string::npos, row.Notes && !tower)
                << run.Out << run.Err;
            EXPECT_EQ(both.find("writing " + image) != std::string::npos, row.Steps) << both;
            EXPECT_EQ(both.find("block 8 of 8 sent\n") != std::string::npos, row.Steps) << both;
            EXPECT_NE(both.find("DOWNLOAD OK!!"), std::string::npos) << both;
        }
    }
}

// A drive that could not store the image (here a folder stands at its firmware file's name, so
// the new file can't be renamed over it, as on a full or read-only file system) fails the final
// command with a sense and keeps the firmware it had: no success is reported, and the history
// says the final command failed.
TEST(CliFlash, ADriveThatCantKeepTheImageFailsTheFinalCommand) {
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(0));
    fs::create_directories(fs::path(sim.State) / "drive-a0-t1.bin" / "in-the-way");
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const CliRun run = RunCli(folder, {"flash", image, "--yes", "--json"}, sim.Variables());
    EXPECT_EQ(run.Exit, 3) << run.Err;
    EXPECT_NE(run.Out.find("\"outcome\":\"final-command-failed\""), std::string::npos) << run.Out;
    EXPECT_NE(run.Err.find("Medium Error, Write error"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("firmware not kept"), std::string::npos) << run.Err;
    const CliRun list = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_NE(list.Out.find("1.00"), std::string::npos) << list.Out;
    EXPECT_EQ(list.Out.find("2.00"), std::string::npos) << list.Out;
    const CliRun history = RunCli(folder, {"history", "--json"}, sim.Variables());
    EXPECT_NE(history.Out.find("\"outcome\":\"final-command-failed\""), std::string::npos)
        << history.Out;
}

// A drive's failure is recorded with the line that said why, as stderr said it.
TEST(CliFlash, TheHistoryKeepsTheLineOfADrivesFailure) {
    for (const int failAt : {3, 9}) {
        SCOPED_TRACE(failAt);
        TempDir folder;
        const auto sim = MakeSim(folder, DriveSet(failAt));
        const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
        const CliRun run = RunCli(folder, {"flash", image, "--yes"}, sim.Variables());
        EXPECT_EQ(run.Exit, failAt == 9 ? 3 : 2) << run.Err;
        const std::string line =
            "check condition on simulated drive at adapter 0 target 1: "
            "Illegal Request, Invalid field in parameter list";
        EXPECT_NE(run.Err.find("teskaro-cli: " + line + "\n"), std::string::npos) << run.Err;
        const CliRun history = RunCli(folder, {"history", "--json"}, sim.Variables());
        EXPECT_NE(history.Out.find("\"reason\":\"" + line + "\""), std::string::npos)
            << history.Out;
    }
}

// --quiet: the outcome alone; a failure still says why, and nothing else.
TEST(CliFlash, QuietSaysOnlyTheOutcome) {
    struct Row {
        const char* Name;
        int FailAt;
        int Exit;
        std::string Out;
        std::string Err;
    };
    const std::string sense = "Illegal Request, Invalid field in parameter list";
    for (const Row& row : {
             Row{"success", 0, 0,
                 "DOWNLOAD OK!!: the drive starts on its new firmware once it is powered off "
                 "and on\n",
                 ""},
             Row{"block_fails", 2, 2, "",
                 "teskaro-cli: check condition on simulated drive at adapter 0 target 1: " + sense +
                     "\nteskaro-cli: DOWNLOAD FAIL!!: download command 2 of 9 failed with status "
                     "0x04 (" +
                     sense +
                     "); the final command was not sent: check the drive and its connection, "
                     "then run flash again\n"},
         }) {
        TempDir folder;
        const auto sim = MakeSim(folder, DriveSet(row.FailAt));
        const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
        const CliRun run = RunCli(folder, {"flash", image, "--yes", "--quiet"}, sim.Variables());
        EXPECT_EQ(run.Exit, row.Exit) << row.Name << run.Err;
        EXPECT_EQ(run.Out, row.Out) << row.Name;
        EXPECT_EQ(run.Err, row.Err) << row.Name;
    }
    // Several drives at once: each drive's outcome and the tally, nothing else.
    {
        TempDir folder;
        const auto sim = MakeSim(folder,
                                 "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 "
                                 "revision=1.00 block_kib=60 final_ms=20\n"
                                 "drive adapter=0 target=2 vendor=TESKARO product=CDR-S2 "
                                 "revision=1.00 block_kib=60 final_ms=20\n");
        const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
        const CliRun run =
            RunCli(folder, {"flash", image, "--all", "--yes", "--quiet"}, sim.Variables());
        EXPECT_EQ(run.Exit, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        auto lines = Lines(run.Out);
        std::sort(lines.begin(), lines.end());
        const std::string ok =
            ": DOWNLOAD OK!!: the drive starts on its new firmware once it is powered off and on";
        EXPECT_EQ(lines, (std::vector<std::string>{"2 of 2 drives written",
                                                   "drive 0 (adapter 0 target 1)" + ok,
                                                   "drive 1 (adapter 0 target 2)" + ok}))
            << run.Out;
    }
    // On a terminal too: nothing is drawn.
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(0));
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const CliRun run =
        RunCliOnATerminal(folder, {"flash", image, "--yes", "--quiet"}, sim.Variables());
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
}

// --verbose: every command the drives received, the scan's included, in the order they
// received them, with the status, the sense of the one that failed, and its time.
TEST(CliFlash, VerboseTellsEveryCommandAndTheDrivesAnswer) {
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(3));
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const CliRun run = RunCli(folder, {"flash", image, "--yes", "--verbose"}, sim.Variables());
    EXPECT_EQ(run.Exit, 2) << run.Err;

    const std::regex commandLine(
        R"(teskaro-cli: adapter 0 target ([0-7]): CDB ([0-9a-f ]+), (.*): status (0x[0-9a-f]{2}) )"
        R"(\(([a-z ]+)\) after [0-9]+\.[0-9] ms(.*))");
    std::vector<std::smatch> told;
    const auto lines = Lines(run.Err);
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, commandLine)) told.push_back(match);
    }
    const auto trace = ReadTrace(sim.Trace);
    ASSERT_EQ(told.size(), trace.size()) << run.Err;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        std::string cdb = told[i][2].str();
        std::erase(cdb, ' ');
        EXPECT_EQ(cdb, trace[i].Cdb) << i;
    }
    // The scan: the disk at 0 and the drives at 1 and 3 answer, the other targets are empty.
    EXPECT_EQ(told[0][3].str(), "36 bytes in");
    EXPECT_EQ(told[0][4].str(), "0x01");
    EXPECT_EQ(told[2][4].str(), "0x82");
    EXPECT_EQ(told[2][5].str(), "no device at that target");
    // Two blocks went, the third failed with the drive's sense: the last three commands.
    const auto downloads = std::count_if(told.begin(), told.end(), [](const std::smatch& match) {
        return match[2].str().starts_with("ff");
    });
    ASSERT_EQ(downloads, 3) << run.Err;
    const std::size_t last = told.size() - 1;
    for (std::size_t i = last - 2; i < last; ++i) {
        EXPECT_EQ(told[i][1].str(), "1");
        EXPECT_EQ(told[i][3].str(), "65536 bytes out");
        EXPECT_EQ(told[i][4].str(), "0x01");
        EXPECT_EQ(told[i][6].str(), "");
    }
    EXPECT_EQ(told[last][2].str().substr(0, 2), "ff");
    EXPECT_EQ(told[last][4].str(), "0x04");
    EXPECT_EQ(told[last][5].str(), "error");
    EXPECT_EQ(told[last][6].str(),
              "; sense: Illegal Request, Invalid field in parameter list; sense bytes: 70 00 05 00 "
              "00 00 00 0a 00 00 00 00 26 00 00 00 00 00; node: simulated drive "
              "at adapter 0 target 1");
    // The progress and the outcome are said as without it.
    EXPECT_NE(run.Err.find("\nblock 2 of 8 sent\n"), std::string::npos) << run.Err;
    EXPECT_TRUE(
        lines.back().starts_with("teskaro-cli: DOWNLOAD FAIL!!: download command 3 of 9 "
                                 "failed with status 0x04"))
        << run.Err;
}

}  // namespace
}  // namespace teskaro
