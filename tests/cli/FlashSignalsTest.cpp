// teskaro-cli flash against signals, readers that go away, and a second writer on the same drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "CliFixture.h"

namespace teskaro {
namespace {

namespace fs = std::filesystem;

using testing::CdrS2Image;
using testing::CliProcess;
using testing::CliRun;
using testing::CountStartingWith;
using testing::DownloadPrefix;
using testing::Launch;
using testing::LiveCli;
using testing::MakeSim;
using testing::ReadText;
using testing::ReadTrace;
using testing::RunCli;
using testing::TempDir;
using testing::WaitFor;

// A drive whose every command takes a while and whose final command takes longer, so that a
// signal or a closed pipe can be made to arrive at a chosen phase of a download.
std::string SlowDriveSet() {
    return "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
           "latency_ms=60 final_ms=1500\n";
}

constexpr const char* FinalSentLine =
    "final command sent: waiting for the drive to program its flash";

enum class Phase { Blocks, FinalCommand };

struct SignalCase {
    const char* Name;
    int Signal = 0;  // sent with kill(); 0 none
    Phase When = Phase::Blocks;
    int Block = 0;         // Phase::Blocks: once the trace shows this many download commands
    bool OutGone = false;  // the reader of stdout goes away then
    bool ErrGone = false;  // the reader of stderr goes away then
    int Exit = 0;
    bool Flashed = true;
    std::string ErrorWords;  // on stderr, {sent} standing for the download commands sent
};

void PrintTo(const SignalCase& row, std::ostream* out) {
    *out << row.Name;
}

class CliFlashSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CliFlashSignals, OwnsItsOutcomeWhateverArrives) {
    const SignalCase& row = GetParam();
    TempDir folder;
    const auto sim = MakeSim(folder, SlowDriveSet());
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    auto downloads = [&] { return CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix); };

    LiveCli cli(folder, {"flash", image, "--yes"}, sim.Variables(), row.OutGone, row.ErrGone);
    if (row.When == Phase::Blocks)
        ASSERT_TRUE(WaitFor([&] { return downloads() >= row.Block; }));
    else
        ASSERT_TRUE(WaitFor([&] { return cli.Err().find(FinalSentLine) != std::string::npos; }))
            << cli.Err();
    if (row.OutGone) cli.CloseOut();
    if (row.ErrGone) cli.CloseErr();
    if (row.Signal != 0) cli.Signal(row.Signal);
    const int exit = cli.Wait();
    const std::string err = cli.Err();
    EXPECT_EQ(exit, row.Exit) << err;

    const int sent = downloads();
    if (row.Flashed) {
        EXPECT_EQ(sent, 9);
    } else {
        // Stopped before the command after the one under way when the signal came.
        EXPECT_GE(sent, row.Block);
        EXPECT_LE(sent, row.Block + 1);
        EXPECT_LT(sent, 9) << "the final command was not sent";
    }
    if (!row.ErrorWords.empty()) {
        std::string words = row.ErrorWords;
        if (const auto at = words.find("{sent}"); at != std::string::npos)
            words.replace(at, 6, std::to_string(sent));
        EXPECT_NE(err.find(words), std::string::npos) << err;
    }
    const CliRun list = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_NE(list.Out.find(std::string("CDR-S2          ") + (row.Flashed ? "2.00" : "1.00")),
              std::string::npos)
        << list.Out;
}

const std::string StoppedWords =
    ": {sent} of 9 download commands were sent and the final command was not";
const std::string HeldWords =
    " received while the drive runs the final command: held until the drive answers";

INSTANTIATE_TEST_SUITE_P(
    Phases, CliFlashSignals,
    ::testing::Values(
        SignalCase{"sigint_at_block_1", SIGINT, Phase::Blocks, 1, false, false, 4, false,
                   "interrupted by SIGINT" + StoppedWords},
        SignalCase{"sigint_at_block_5", SIGINT, Phase::Blocks, 5, false, false, 4, false,
                   "interrupted by SIGINT" + StoppedWords},
        SignalCase{"sigterm_at_block_3", SIGTERM, Phase::Blocks, 3, false, false, 4, false,
                   "interrupted by SIGTERM" + StoppedWords},
        SignalCase{"sighup_at_block_3", SIGHUP, Phase::Blocks, 3, false, false, 4, false,
                   "interrupted by SIGHUP" + StoppedWords},
        SignalCase{"sigint_during_the_final_command", SIGINT, Phase::FinalCommand, 0, false, false,
                   0, true, "SIGINT" + HeldWords},
        SignalCase{"sigterm_during_the_final_command", SIGTERM, Phase::FinalCommand, 0, false,
                   false, 0, true, "SIGTERM" + HeldWords},
        SignalCase{"sigpipe_at_block_3", SIGPIPE, Phase::Blocks, 3, false, false, 0, true, ""},
        SignalCase{"sigpipe_during_the_final_command", SIGPIPE, Phase::FinalCommand, 0, false,
                   false, 0, true, ""},
        SignalCase{"stderr_reader_gone_at_block_3", 0, Phase::Blocks, 3, false, true, 0, true, ""},
        SignalCase{"stderr_reader_gone_during_the_final_command", 0, Phase::FinalCommand, 0, false,
                   true, 0, true, ""},
        SignalCase{"stdout_reader_gone_at_block_3", 0, Phase::Blocks, 3, true, false, 5, true, ""},
        SignalCase{"stdout_reader_gone_during_the_final_command", 0, Phase::FinalCommand, 0, true,
                   false, 5, true, ""}),
    [](const auto& param) { return std::string(param.param.Name); });

// Two programs writing one drive: the second is refused with nothing sent while the first
// holds it, and the drive ends with the first one's image whole; then the second may write.
TEST(CliFlash, TwoProgramsOnOneDriveNeverMix) {
    TempDir folder;
    const auto sim = MakeSim(folder, SlowDriveSet());
    const std::string first = folder.WriteImage("first.bin", CdrS2Image());
    SampleImageSpec otherSpec = CdrS2Image();
    otherSpec.Revision = "3.00";
    otherSpec.Seed = 9;
    const std::string second = folder.WriteImage("second.bin", otherSpec);
    std::vector<std::string> secondEnvironment = sim.Variables();
    secondEnvironment[2] = "TESKARO_SIM_TRACE=" + folder.File("trace-second");
    const std::string kept = sim.State + "/drive-a0-t1.bin";

    LiveCli writer(folder, {"flash", first, "--yes"}, sim.Variables(), false, false);
    ASSERT_TRUE(
        WaitFor([&] { return CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix) >= 2; }));
    const CliRun refused = RunCli(folder, {"flash", second, "--yes"}, secondEnvironment);
    EXPECT_EQ(refused.Exit, 1) << refused.Err;
    EXPECT_NE(refused.Err.find("another program is using the drive at adapter 0 target 1"),
              std::string::npos)
        << refused.Err;
    EXPECT_NE(refused.Err.find("nothing was sent"), std::string::npos) << refused.Err;
    EXPECT_EQ(CountStartingWith(ReadTrace(folder.File("trace-second")), DownloadPrefix), 0);

    EXPECT_EQ(writer.Wait(), 0) << writer.Err();
    EXPECT_EQ(CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix), 9);
    EXPECT_TRUE(ReadText(kept) == ReadText(first)) << "the first image, whole";

    const CliRun after = RunCli(folder, {"flash", second, "--yes"}, secondEnvironment);
    EXPECT_EQ(after.Exit, 0) << after.Err;
    EXPECT_TRUE(ReadText(kept) == ReadText(second));
}

// Can this test make namespaces of its own (root, and unshare allowed here)? Why not, or empty.
std::string WhyNoNamespaces() {
    if (geteuid() != 0) return "needs root for a mount and a network namespace of its own";
    if (std::system("unshare -m -n true >/dev/null 2>&1") != 0)
        return "unshare -m -n is refused on this machine";
    return {};
}

// One writer per drive whatever is done to the state folder's files while the first writer holds
// the drive, with the second writer in a network namespace of its own: it is refused with nothing
// sent, and the drive's trace shows the first download alone. Two writers sharing a network
// namespace, each with a folder of its own at the same path (two containers), are two drives
// and don't hold each other up.
TEST(CliFlash, OneWriterPerDriveWhateverIsDoneToTheStateFiles) {
    if (const std::string why = WhyNoNamespaces(); !why.empty()) GTEST_SKIP() << why;
    struct Row {
        const char* Name;
        // Run by sh with $1 teskaro-cli, $2 the image, $3 the state folder, $4 a file of nobody's
        // use, $5 another folder; ends by starting teskaro-cli flash.
        std::string Script;
        bool Refused;
    };
    const std::vector<Row> rows{
        {"files_deleted_then_own_network",
         R"(rm -rf -- "$3"/*; exec unshare -n "$1" flash "$2" --yes)", true},
        {"files_hidden_by_bind_mounts_in_own_network",
         R"(exec unshare -m -n sh -c 'for f in "$3"/*; do [ -f "$f" ] && mount --bind "$4" "$f"; done
            exec "$1" flash "$2" --yes' sh "$@")",
         true},
        {"own_folder_at_the_same_path",
         R"(exec unshare -m sh -c 'mount --bind "$5" "$3" && exec "$1" flash "$2" --yes' sh "$@")",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TempDir folder;
        const auto sim = MakeSim(folder, SlowDriveSet());
        const std::string first = folder.WriteImage("first.bin", CdrS2Image());
        SampleImageSpec otherSpec = CdrS2Image();
        otherSpec.Revision = "3.00";
        otherSpec.Seed = 9;
        const std::string second = folder.WriteImage("second.bin", otherSpec);
        const std::string decoy = folder.WriteBytes("decoy", "");
        const std::string otherState = folder.File("other-state");
        fs::create_directories(otherState);
        // A drive flashed once already: its firmware is kept beside whatever else the folder has.
        ASSERT_EQ(RunCli(folder, {"flash", first, "--yes"}, sim.Variables()).Exit, 0);
        fs::resize_file(sim.Trace, 0);
        std::vector<std::string> environment = sim.Variables();
        environment.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
        const std::string kept = sim.State + "/drive-a0-t1.bin";

        LiveCli writer(folder, {"flash", first, "--yes"}, sim.Variables(), false, false);
        ASSERT_TRUE(
            WaitFor([&] { return CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix) >= 2; }));
        const CliRun other = CliProcess("/bin/sh", folder,
                                        {"-c", row.Script, "sh", TESKARO_CLI_PATH, second,
                                         sim.State, decoy, otherState},
                                        Launch{.Environment = environment})
                                 .Wait();
        EXPECT_EQ(writer.Wait(), 0) << writer.Err();
        if (row.Refused) {
            EXPECT_EQ(other.Exit, 1) << other.Err;
            EXPECT_NE(other.Err.find("another program is using the drive at adapter 0 target 1"),
                      std::string::npos)
                << other.Err;
            EXPECT_EQ(CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix), 9)
                << "the first download alone";
            EXPECT_TRUE(ReadText(kept) == ReadText(first)) << "the first image, whole";
        } else {
            EXPECT_EQ(other.Exit, 0) << other.Err;
            EXPECT_EQ(CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix), 18)
                << "each drive its own download";
            EXPECT_TRUE(ReadText(kept) == ReadText(first));
            EXPECT_TRUE(ReadText(otherState + "/drive-a0-t1.bin") == ReadText(second));
        }
    }
}

}  // namespace
}  // namespace teskaro
