// teskaro-cli sim power-cycle: what a simulated drive runs after it is powered off and on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ActivationCheck.h"
#include "CliFixture.h"

namespace teskaro {
namespace {

namespace fs = std::filesystem;

using testing::CdrS2Image;
using testing::CliRun;
using testing::Lines;
using testing::MakeSim;
using testing::RunCli;
using testing::TempDir;

// The whole loop on simulated drives that behave like real ones: a download written, the old
// revision reported until the simulated power cycle, then the new one; a drive that refuses the
// new firmware reports the old one after it as well. A drive that runs its firmware at once is
// at the new revision before any cycle.
TEST(CliSim, APowerCycleActivatesWhatWasWrittenOrShowsItNotTaken) {
    TempDir folder;
    const auto sim =
        MakeSim(folder,
                "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
                "serial=SN-A activate=power-cycle\n"
                "drive adapter=0 target=2 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
                "serial=SN-B activate=power-cycle refuse_activation=1\n"
                "drive adapter=0 target=3 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
                "serial=SN-C\n");
    std::vector<std::string> environment = sim.Variables();
    environment.push_back("XDG_STATE_HOME=" + folder.File("xdg"));
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    auto listed = [&] {
        const CliRun list = RunCli(folder, {"list"}, environment);
        EXPECT_EQ(list.Exit, 0) << list.Err;
        return list.Out;
    };
    // The history marks a drive whose last download waits for a power cycle, or was not taken.
    const std::string pending = "  [pending (" + std::string(PendingNote) + ")]";
    const std::string notTaken = "  [not taken (" + std::string(NotTakenNote) + ")]";
    auto lines = [](const char* first, const char* second, const char* third,
                    const std::string& firstMark = "", const std::string& secondMark = "",
                    const std::string& thirdMark = "") {
        return std::string("0  adapter 0 target 1  TESKARO CDR-S2          ") + first +
               "  serial SN-A" + firstMark + "\n1  adapter 0 target 2  TESKARO CDR-S2          " +
               second + "  serial SN-B" + secondMark +
               "\n2  adapter 0 target 3  TESKARO CDR-S2          " + third + "  serial SN-C" +
               thirdMark + "\n";
    };

    const CliRun flash = RunCli(folder, {"flash", image, "--all", "--yes"}, environment);
    ASSERT_EQ(flash.Exit, 0) << flash.Err;
    EXPECT_EQ(listed(), lines("1.00", "1.00", "2.00", pending, pending, pending));
    EXPECT_EQ(listed(), lines("1.00", "1.00", "2.00", pending, pending, pending))
        << "another run of the program is no cycle";

    const CliRun cycle = RunCli(folder, {"sim", "power-cycle"}, environment);
    EXPECT_EQ(cycle.Exit, 0) << cycle.Err;
    EXPECT_EQ(cycle.Out, "simulated power cycle: now at boot 1 (state folder " + sim.State + ")\n");
    EXPECT_EQ(cycle.Err, "");
    EXPECT_EQ(listed(), lines("2.00", "1.00", "2.00", "", notTaken));

    const CliRun again = RunCli(folder, {"sim", "power-cycle"}, environment);
    EXPECT_EQ(again.Out, "simulated power cycle: now at boot 2 (state folder " + sim.State + ")\n");
    EXPECT_EQ(listed(), lines("2.00", "1.00", "2.00", "", notTaken))
        << "a refused image stays not taken";
}

// verify --record: the check's commands recorded, and their replay, with no drive behind it,
// tells the same states with the same exit code.
TEST(CliSim, AVerifyRecordedReplaysToTheSameAnswer) {
    TempDir folder;
    const auto sim =
        MakeSim(folder,
                "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
                "serial=SN-A activate=power-cycle\n"
                "drive adapter=0 target=2 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
                "serial=SN-B activate=power-cycle refuse_activation=1\n");
    const std::vector<std::string> environment = sim.Variables();
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    ASSERT_EQ(RunCli(folder, {"flash", image, "--all", "--yes"}, environment).Exit, 0);
    ASSERT_EQ(RunCli(folder, {"sim", "power-cycle"}, environment).Exit, 0);

    const std::string recording = folder.File("verify.jsonl");
    const CliRun verified =
        RunCli(folder, {"verify", "--json", "--record", recording}, environment);
    EXPECT_EQ(verified.Exit, 6) << verified.Err;  // one drive did not take its new firmware
    EXPECT_NE(verified.Out.find(R"("activation":"verified")"), std::string::npos) << verified.Out;
    EXPECT_NE(verified.Out.find(R"("activation":"not taken")"), std::string::npos) << verified.Out;

    std::vector<std::string> replayed = environment;
    replayed.front() = "TESKARO_DRIVES=replay:" + recording;  // in place of the set
    const CliRun replay = RunCli(folder, {"verify", "--json"}, replayed);
    EXPECT_EQ(replay.Exit, verified.Exit) << replay.Err;
    EXPECT_EQ(replay.Out, verified.Out);
}

// Only a simulated set has a machine to power-cycle: real drives, a replayed session, a set
// file that can't be used and a set without a state folder are refused with nothing written.
TEST(CliSim, PowerCycleRefusesWhatIsNotASimulatedSetWithAStateFolder) {
    TempDir folder;
    const auto sim = MakeSim(folder, "drive adapter=0 target=1 vendor=T product=P revision=1\n");
    // A session of this set, recorded: its replay answers as the set did, with no drive behind it.
    const std::string recording = folder.File("session.jsonl");
    ASSERT_EQ(RunCli(folder, {"list", "--record", recording}, sim.Variables()).Exit, 0);
    fs::remove_all(sim.State);
    struct Row {
        const char* Name;
        std::vector<std::string> Environment;
        std::string ErrorWords;
    };
    const std::vector<Row> rows{
        {"real drives", {"TESKARO_SIM_STATE=" + sim.State}, "works on simulated drives only"},
        {"real drives named",
         {"TESKARO_DRIVES=scsi", "TESKARO_SIM_STATE=" + sim.State},
         "works on simulated drives only"},
        {"a replay",
         {"TESKARO_DRIVES=replay:" + recording, "TESKARO_SIM_STATE=" + sim.State},
         "works on simulated drives only"},
        {"a set file that is not there",
         {"TESKARO_DRIVES=sim:" + folder.File("absent"), "TESKARO_SIM_STATE=" + sim.State},
         "TESKARO_DRIVES"},
        {"no state folder",
         {"TESKARO_DRIVES=sim:" + sim.SetFile},
         "needs the simulated drives' "
         "state folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const CliRun run = RunCli(folder, {"sim", "power-cycle"}, row.Environment);
        EXPECT_EQ(run.Exit, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(Lines(run.Err).size(), 1u) << run.Err;
        EXPECT_NE(run.Err.find(row.ErrorWords), std::string::npos) << run.Err;
        EXPECT_FALSE(fs::exists(fs::path(sim.State) / "boot-count"));
    }
}

}  // namespace
}  // namespace teskaro
