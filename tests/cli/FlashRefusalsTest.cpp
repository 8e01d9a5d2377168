// teskaro-cli flash refusing before any command: an image the download plan refuses, one of
// another SHA-256, a FIFO, and a file that changes while it is being written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "Json.h"
#include "Sha256.h"

namespace teskaro {
namespace {

using testing::CdrS2Image;
using testing::CliProcess;
using testing::CliRun;
using testing::CountStartingWith;
using testing::DownloadPrefix;
using testing::DriveSet;
using testing::Launch;
using testing::Lines;
using testing::MakeSim;
using testing::ReadText;
using testing::ReadTrace;
using testing::RunCli;
using testing::Spec;
using testing::TempDir;
using testing::WaitFor;

TEST(CliFlash, RefusesAnImageTheDownloadPlanRefusesBeforeAnyCommand) {
    struct Row {
        const char* Name;
        SampleImageSpec Spec;
        std::string ErrorWords;
    };
    const std::vector<Row> rows{
        {"last_block_larger_than_a_transfer", Spec(524288, 32, 9),
         "the last block would hold 262144 bytes"},
        {"last_block_of_one_byte", Spec(8 * 61440 + 1, 60, 9),
         "the last block would hold 1 bytes, less than 1 KiB"},
        {"last_block_of_part_kib", Spec(524388, 60, 9),
         "the last block would hold 32868 bytes, not a whole number of KiB: the final command "
         "would tell the drive 32 KiB"},
        {"twenty_commands_of_part_kib", Spec(1200000, 60, 20),
         "the last block would hold 32640 bytes, not a whole number of KiB"},
    };
    for (const auto& row : rows) {
        for (const std::vector<std::string>& extra :
             {std::vector<std::string>{"--yes"}, std::vector<std::string>{"--dry-run"},
              std::vector<std::string>{"--all", "--yes"}}) {
            SCOPED_TRACE(std::string(row.Name) + " " + extra.front());
            TempDir folder;
            const auto sim = MakeSim(folder, DriveSet(0));
            const std::string image = folder.WriteImage("fw.bin", row.Spec);
            std::vector<std::string> words{"flash", image};
            words.insert(words.end(), extra.begin(), extra.end());
            const CliRun run = RunCli(folder, words, sim.Variables());
            EXPECT_EQ(run.Exit, 1);
            EXPECT_EQ(Lines(run.Err).size(), 1u) << run.Err;
            EXPECT_NE(run.Err.find(row.ErrorWords), std::string::npos) << run.Err;
            EXPECT_EQ(CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix), 0);
        }
    }
}

// --sha256 names the digest the image must have: the bytes read are compared with it before
// anything is asked of a drive, so a file that is not the one meant is never written, on one
// drive, on many or in a dry run; the right digest, in either case of letters, changes nothing.
TEST(CliFlash, RefusesAnImageOfAnotherSha256BeforeAnyCommand) {
    TempDir folder;
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const std::string bytes = ReadText(image);
    std::string right =
        Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::string upper = right;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string wrong = right;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--yes"}, std::vector<std::string>{"--all", "--yes"},
          std::vector<std::string>{"--dry-run"}}) {
        for (const std::string& digest : {upper, wrong}) {
            SCOPED_TRACE(extra.front() + " " + digest);
            const bool matches = digest == upper;
            TempDir runFolder;
            const auto sim = MakeSim(runFolder, DriveSet(0));
            std::vector<std::string> words{"flash", image, "--json", "--sha256", digest};
            words.insert(words.end(), extra.begin(), extra.end());
            const CliRun run = RunCli(runFolder, words, sim.Variables());
            const auto document = cli::JsonValue::parse(run.Out);
            const auto trace = ReadTrace(sim.Trace);
            if (matches) {
                EXPECT_EQ(run.Exit, 0) << run.Err;
                EXPECT_FALSE(document.contains("error")) << run.Out;
                EXPECT_EQ(document["image"]["sha256"], right) << run.Out;
                EXPECT_EQ(CountStartingWith(trace, DownloadPrefix),
                          extra.front() == "--dry-run" ? 0 : 9);
            } else {
                EXPECT_EQ(run.Exit, 1);
                EXPECT_EQ(run.Err, "teskaro-cli: refused " + image + ": its SHA-256 is " + right +
                                       ", not the " + wrong +
                                       " that --sha256 asks for; nothing was sent\n");
                EXPECT_EQ(document["error"]["code"], "image_sha256_mismatch") << run.Out;
                EXPECT_TRUE(trace.empty()) << "a drive was asked something";
            }
        }
    }
    for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'g'), std::string()}) {
        const CliRun run = RunCli(folder, {"flash", image, "--yes", "--sha256", bad}, {});
        EXPECT_EQ(run.Exit, 64) << bad;
        EXPECT_NE(run.Err.find("use the image's SHA-256 as 64 hex digits"), std::string::npos)
            << run.Err;
    }
}

// A FIFO is no image: info and flash refuse it at once, never waiting for a writer.
TEST(CliFlash, RefusesAFifoWithoutWaitingOnIt) {
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(0));
    const std::string fifo = folder.File("pipe.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"info", fifo},
          std::vector<std::string>{"flash", fifo, "--yes"}}) {
        SCOPED_TRACE(words[0]);
        const CliRun run =
            CliProcess(TESKARO_CLI_PATH, folder, words, Launch{.Environment = sim.Variables()})
                .Wait(std::chrono::seconds(20));
        EXPECT_EQ(run.Exit, 1) << "-2: it waited on the FIFO";
        EXPECT_NE(run.Err.find("it is a pipe, not a regular file"), std::string::npos) << run.Err;
    }
    EXPECT_EQ(CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix), 0);
}

// A file changed in place while the blocks go: the download stops before the next command,
// the final command is not sent, and the drive keeps its firmware.
TEST(CliFlash, StopsWithExitTwoWhenTheFileChangesWhileItIsBeingWritten) {
    TempDir folder;
    // Slow enough commands that the file is changed while blocks are still to go.
    const auto sim = MakeSim(folder,
                             "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 "
                             "revision=1.00 block_kib=60 latency_ms=400 final_ms=20\n");
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    CliProcess flash(TESKARO_CLI_PATH, folder, {"flash", image, "--yes"},
                     Launch{.Environment = sim.Variables()});
    ASSERT_TRUE(WaitFor([&] {
        return CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix) >= 1;
    })) << "the first block was never sent";
    SampleImageSpec other = CdrS2Image();
    other.Revision = "3.00";
    other.Seed = 7;
    WriteSampleImage(other, image);
    const CliRun run = flash.Wait();

    EXPECT_EQ(run.Exit, 2) << run.Err;
    EXPECT_NE(run.Err.find(image + " changed while it was being written"), std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("the final command was not sent"), std::string::npos) << run.Err;
    const int sent = CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix);
    EXPECT_GE(sent, 1);
    EXPECT_LT(sent, 9) << "no final command";
    const CliRun list = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_NE(list.Out.find("TESKARO CDR-S2          1.00"), std::string::npos) << list.Out;
}

}  // namespace
}  // namespace teskaro
