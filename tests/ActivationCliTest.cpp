// The loop after a download, at the command line, on simulated drives that take new firmware
// only at a simulated power cycle: list's marks, verify's states and exit codes, the history's
// record of each change, and --skip-current leaving alone a drive that waits for its power cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ActivationCheck.h"
#include "CliRun.h"
#include "SampleImage.h"
#include "TempDir.h"

namespace teskaro {
namespace {

using testing::CliRun;
using testing::Lines;
using testing::RunCli;
using testing::TempDir;

// A set of simulated drives with a state folder of its own, and the variables that name it.
struct SimSet {
    std::string Image;
    std::vector<std::string> Environment;
};

SimSet MakeSet(const TempDir& folder, const std::string& drives) {
    const std::string set = folder.WriteBytes("set.txt", drives);
    const std::string state = folder.File("state");
    std::filesystem::create_directories(state);
    return {folder.WriteImage("fw.bin", SampleImageSpec{}),
            {"TESKARO_DRIVES=sim:" + set, "TESKARO_SIM_STATE=" + state,
             "XDG_STATE_HOME=" + folder.File("xdg")}};
}

// A drive of the image's model at target, with the options given: the image installs 2.00.
std::string Drive(int target, const std::string& revision, const std::string& options) {
    return "drive adapter=0 target=" + std::to_string(target) +
           " vendor=TESKARO product=CDR-S2 revision=" + revision + " block_kib=60 " + options +
           "\n";
}

CliRun RunIn(const TempDir& folder, const SimSet& set, const std::vector<std::string>& words) {
    return RunCli(folder, words, set.Environment);
}

// What each kind of drive becomes: written, then checked before and after a simulated power
// cycle. verify's exit code is the worst of the drives': 0 all verified, 6 one came back on
// another revision, 7 one can't be told.
TEST(CliActivation, EachDriveIsSettledAfterThePowerCycleAndVerifySaysHowInItsExitCode) {
    struct Row {
        const char* Name;
        std::string Drives;
        int ExitBefore;                        // verify's before the power cycle
        int ExitAfter;                         // and after it
        std::vector<std::string> StatesAfter;  // the history's activation of each drive after
    };
    const std::vector<Row> rows{
        {"verified", Drive(1, "1.00", "serial=SN-A activate=power-cycle"), 7, 0, {"verified"}},
        {"not taken",
         Drive(1, "1.00", "serial=SN-A activate=power-cycle") +
             Drive(2, "1.00", "serial=SN-B activate=power-cycle refuse_activation=1"),
         7,
         6,
         {"verified", "not taken"}},
        {"same revision before and after",
         Drive(1, "2.00", "activate=power-cycle") +
             Drive(2, "1.00", "serial=SN-B activate=power-cycle"),
         7,
         7,
         {"unknown", "verified"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TempDir folder;
        const SimSet set = MakeSet(folder, row.Drives);
        const CliRun none = RunIn(folder, set, {"verify"});
        EXPECT_EQ(none.Exit, 0) << "no history: nothing waits";

        const CliRun flash = RunIn(folder, set, {"flash", set.Image, "--all", "--yes"});
        ASSERT_EQ(flash.Exit, 0) << flash.Err;
        const CliRun before = RunIn(folder, set, {"verify"});
        EXPECT_EQ(before.Exit, row.ExitBefore) << before.Out << before.Err;
        for (const std::string& line : Lines(before.Out))
            EXPECT_NE(line.find("pending"), std::string::npos) << line;
        // list --verify is verify, word for word and in its exit code.
        for (const bool json : {false, true}) {
            std::vector<std::string> words{"verify"};
            std::vector<std::string> listWords{"list", "--verify"};
            if (json) {
                words.push_back("--json");
                listWords.push_back("--json");
            }
            const CliRun verify = RunIn(folder, set, words);
            const CliRun listVerify = RunIn(folder, set, listWords);
            EXPECT_EQ(listVerify.Exit, row.ExitBefore) << listVerify.Err;
            EXPECT_EQ(listVerify.Out, verify.Out);
            EXPECT_EQ(listVerify.Err, verify.Err);
        }
        const CliRun listed = RunIn(folder, set, {"list"});
        for (const std::string& line : Lines(listed.Out))
            EXPECT_NE(line.find("[pending (" + std::string(PendingNote) + ")]"), std::string::npos)
                << line;

        ASSERT_EQ(RunIn(folder, set, {"sim", "power-cycle"}).Exit, 0);
        const CliRun after = RunIn(folder, set, {"verify", "--json"});
        EXPECT_EQ(after.Exit, row.ExitAfter) << after.Out << after.Err;
        // verify again: the same answer from what the first one settled.
        EXPECT_EQ(RunIn(folder, set, {"verify", "--json"}).Exit, row.ExitAfter);
        const CliRun listVerify = RunIn(folder, set, {"list", "--verify", "--json"});
        EXPECT_EQ(listVerify.Exit, row.ExitAfter) << listVerify.Err;
        EXPECT_EQ(listVerify.Out, RunIn(folder, set, {"verify", "--json"}).Out);

        const CliRun history = RunIn(folder, set, {"history", "--json"});
        ASSERT_EQ(history.Exit, 0) << history.Err;
        std::vector<std::string> states;
        for (std::size_t at = history.Out.find("\"activation\":\""); at != std::string::npos;
             at = history.Out.find("\"activation\":\"", at + 1)) {
            const std::size_t from = at + 14;
            states.push_back(history.Out.substr(from, history.Out.find('"', from) - from));
        }
        // The drives of a tower are written side by side: their rows in any order.
        std::vector<std::string> expected = row.StatesAfter;
        std::sort(states.begin(), states.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(states, expected) << history.Out;
        EXPECT_NE(history.Out.find("\"activation_changed_at\":\"20"), std::string::npos);
    }
}

// The words with each state: not taken says what settles it, and unknown why it can't be told.
TEST(CliActivation, NotTakenAndUnknownSayWhy) {
    TempDir folder;
    const SimSet set =
        MakeSet(folder, Drive(1, "1.00", "serial=SN-B activate=power-cycle refuse_activation=1") +
                            Drive(2, "2.00", "activate=power-cycle"));
    ASSERT_EQ(RunIn(folder, set, {"flash", set.Image, "--all", "--yes"}).Exit, 0);
    ASSERT_EQ(RunIn(folder, set, {"sim", "power-cycle"}).Exit, 0);
    const CliRun verify = RunIn(folder, set, {"verify"});
    EXPECT_EQ(verify.Exit, 6);
    EXPECT_NE(verify.Out.find("not taken (" + std::string(NotTakenNote) + ")"), std::string::npos)
        << verify.Out;
    EXPECT_NE(verify.Out.find("unknown (" + std::string(UnknownNote) + ")"), std::string::npos)
        << verify.Out;
    // list marks the drive not taken, and not the other.
    const auto listed = Lines(RunIn(folder, set, {"list"}).Out);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_NE(listed[0].find("[not taken ("), std::string::npos) << listed[0];
    EXPECT_EQ(listed[1].find('['), std::string::npos) << listed[1];
}

// A second run with --skip-current, before the power cycle, writes nothing: each drive reports
// its old revision still, but the history knows it has this very image. Another image, or no
// --skip-current, is written; after the power cycle a drive that took it is current, and one
// that did not is written again.
TEST(CliActivation, SkipCurrentLeavesADriveWaitingForItsPowerCycleAlone) {
    TempDir folder;
    const SimSet set = MakeSet(
        folder, Drive(1, "1.00", "serial=SN-A activate=power-cycle") +
                    Drive(2, "1.00", "serial=SN-B activate=power-cycle refuse_activation=1"));
    const std::vector<std::string> again{"flash", set.Image,        "--all",
                                         "--yes", "--skip-current", "--json"};
    ASSERT_EQ(RunIn(folder, set, again).Exit, 0);
    const CliRun second = RunIn(folder, set, again);
    EXPECT_EQ(second.Exit, 0) << second.Err;
    EXPECT_EQ(second.Out.find("\"outcome\":\"done\""), std::string::npos) << second.Out;
    EXPECT_NE(second.Out.find("\"verdict\":\"current\""), std::string::npos) << second.Out;
    EXPECT_NE(second.Out.find("\"message\":\"" + std::string(PendingNote) + "\""),
              std::string::npos)
        << second.Out;
    EXPECT_NE(second.Out.find("\"activation\":\"pending\""), std::string::npos) << second.Out;
    const CliRun plain =
        RunIn(folder, set, {"flash", set.Image, "--all", "--yes", "--skip-current"});
    EXPECT_NE(plain.Out.find(std::string(PendingNote) + " (this very image); left alone"),
              std::string::npos)
        << plain.Out;

    // Another image is no reason to wait.
    SampleImageSpec other;
    other.Seed = 7;
    const std::string otherImage = folder.WriteImage("other.bin", other);
    const CliRun written =
        RunIn(folder, set, {"flash", otherImage, "--drive", "0", "--yes", "--skip-current"});
    EXPECT_NE(written.Out.find("DOWNLOAD OK"), std::string::npos) << written.Out << written.Err;

    ASSERT_EQ(RunIn(folder, set, {"sim", "power-cycle"}).Exit, 0);
    const CliRun after =
        RunIn(folder, set, {"flash", set.Image, "--all", "--yes", "--skip-current", "--json"});
    EXPECT_EQ(after.Exit, 0) << after.Err;
    // Drive 0 runs 2.00 now; drive 1 did not take it and is written again.
    EXPECT_NE(after.Out.find("\"message\":\"already at 2.00\""), std::string::npos) << after.Out;
    EXPECT_NE(after.Out.find("\"outcome\":\"done\""), std::string::npos) << after.Out;
}

// A drive put in the place of one that waits for its power cycle is another drive: its serial
// says so, and --skip-current writes it rather than leave it alone as waiting.
TEST(CliActivation, SkipCurrentWritesAnotherDriveInThePlaceOfOneWaiting) {
    TempDir folder;
    const SimSet set = MakeSet(folder, Drive(1, "1.00", "serial=SN-A activate=power-cycle"));
    ASSERT_EQ(RunIn(folder, set, {"flash", set.Image, "--yes"}).Exit, 0);
    folder.WriteBytes("set.txt", Drive(1, "1.00", "serial=SN-C activate=power-cycle"));
    const CliRun other =
        RunIn(folder, set, {"flash", set.Image, "--yes", "--skip-current", "--json"});
    EXPECT_EQ(other.Exit, 0) << other.Err;
    EXPECT_NE(other.Out.find("\"outcome\":\"done\""), std::string::npos) << other.Out;
    EXPECT_EQ(other.Out.find(std::string(PendingNote)), std::string::npos) << other.Out;
    // The same drive back in its place still waits, and is sent nothing.
    folder.WriteBytes("set.txt", Drive(1, "1.00", "serial=SN-A activate=power-cycle"));
    const CliRun same = RunIn(folder, set, {"flash", set.Image, "--yes", "--skip-current"});
    EXPECT_EQ(same.Exit, 0) << same.Err;
    EXPECT_EQ(same.Out.find("DOWNLOAD OK"), std::string::npos) << same.Out;
}

}  // namespace
}  // namespace teskaro
