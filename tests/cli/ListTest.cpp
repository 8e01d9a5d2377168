// teskaro-cli list: the drives found, as text and JSON, with their serials, and the scan told with
// --verbose.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "Json.h"

namespace teskaro {
namespace {

using testing::CdrS2Image;
using testing::CliRun;
using testing::CountStartingWith;
using testing::DriveSet;
using testing::InquiryCdb;
using testing::Lines;
using testing::MakeSim;
using testing::PagesCdb;
using testing::ReadTrace;
using testing::RunCli;
using testing::SerialCdb;
using testing::TempDir;

TEST(CliList, ListsTheDrivesAsTheWindowDoesInTextAndJson) {
    TempDir folder;
    // Listed in adapter then target order; a disk and a type-5 device with qualifier 1 are not.
    const auto sim =
        MakeSim(folder,
                "drive adapter=1 target=0 vendor=TESKARO product=CDR-S2 revision=1.00\n"
                "drive adapter=0 target=3 vendor=\"A\tB\\C\" product=DVD-X9 revision=0.9\n"
                "drive adapter=0 target=0 type=0 vendor=TESKARO product=SIMDISK revision=1.00\n"
                "drive adapter=0 target=5 type=0x25 vendor=X product=Y revision=1\n");

    const CliRun text = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_EQ(text.Exit, 0) << text.Err;
    EXPECT_EQ(text.Out,
              "0  adapter 0 target 3  A\\x09B\\x5cC   DVD-X9          0.9 \n"
              "1  adapter 1 target 0  TESKARO CDR-S2          1.00\n");
    EXPECT_EQ(text.Err, "");

    const CliRun json = RunCli(folder, {"list", "--json"}, sim.Variables());
    EXPECT_EQ(json.Exit, 0) << json.Err;
    EXPECT_EQ(
        json.Out,
        "{\"version\":1,\"drives\":["
        "{\"index\":0,\"adapter\":0,\"target\":3,\"peripheral\":5,\"vendor\":\"A\\u0009B\\\\C   \","
        "\"product\":\"DVD-X9          \",\"revision\":\"0.9 \","
        "\"entry\":\"A\\u0009B\\\\C   DVD-X9          0.9 \",\"serial\":null},"
        "{\"index\":1,\"adapter\":1,\"target\":0,\"peripheral\":5,\"vendor\":\"TESKARO \","
        "\"product\":\"CDR-S2          \",\"revision\":\"1.00\","
        "\"entry\":\"TESKARO CDR-S2          1.00\",\"serial\":null}]}\n");

    // Each run's scan is the window's, INQUIRY at targets 0..7 of both adapters, and each
    // CD-ROM-class drive is asked for its list of vital product data pages: nothing else, as
    // neither lists a serial number.
    const auto trace = ReadTrace(sim.Trace);
    EXPECT_EQ(trace.size(), 32u + 2 * 2);
    EXPECT_EQ(CountStartingWith(trace, InquiryCdb), 32);
    EXPECT_EQ(CountStartingWith(trace, PagesCdb), 2 * 2);
}

// Drives pad their fields with zeros as well as spaces: a zero byte is shown, never taken for
// the end of the field, in text and in JSON. The window's list text ends there, as it always has.
TEST(CliList, ShowsAZeroByteInsideAFieldAndWhatFollowsIt) {
    TempDir folder;
    const auto sim = MakeSim(folder, std::string("drive adapter=0 target=1 vendor=\"T") + '\0' +
                                         "X\" product=CDR-S2 revision=1.00\n");

    const CliRun text = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_EQ(text.Exit, 0) << text.Err;
    EXPECT_EQ(text.Out, "0  adapter 0 target 1  T\\x00X     CDR-S2          1.00\n");

    const CliRun json = RunCli(folder, {"list", "--json"}, sim.Variables());
    EXPECT_EQ(json.Exit, 0) << json.Err;
    EXPECT_NE(json.Out.find("\"vendor\":\"T\\u0000X     \",\"product\":\"CDR-S2          \","
                            "\"revision\":\"1.00\",\"entry\":\"T\",\"serial\":null}"),
              std::string::npos)
        << json.Out;
}

// Each CD-ROM-class drive is asked for its list of vital product data pages, and for its serial
// number only when that list names it: a drive that refuses the list, or whose list lacks the
// serial page, has no serial and costs one command, with nothing said and nothing retried.
TEST(CliList, ShowsTheSerialOfEachDriveThatHasOne) {
    TempDir folder;
    const auto sim = MakeSim(
        folder,
        "drive adapter=0 target=0 type=0 vendor=TESKARO product=SIMDISK revision=1.00\n"
        "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 serial=TSK-0001\n"
        "drive adapter=0 target=2 vendor=TESKARO product=CDR-S2 revision=1.00\n"
        "drive adapter=0 target=4 vendor=OLDCO product=CDR-1X revision=0.1 vpd=0\n");

    const CliRun text = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_EQ(text.Exit, 0) << text.Err;
    EXPECT_EQ(text.Out,
              "0  adapter 0 target 1  TESKARO CDR-S2          1.00  serial TSK-0001\n"
              "1  adapter 0 target 2  TESKARO CDR-S2          1.00\n"
              "2  adapter 0 target 4  OLDCO   CDR-1X          0.1 \n");
    EXPECT_EQ(text.Err, "");
    const CliRun json = RunCli(folder, {"list", "--json"}, sim.Variables());
    EXPECT_EQ(json.Exit, 0) << json.Err;
    EXPECT_EQ(json.Err, "");
    std::vector<std::string> serials;
    for (std::size_t at = json.Out.find("\"serial\":"); at != std::string::npos;
         at = json.Out.find("\"serial\":", at + 1))
        serials.push_back(json.Out.substr(at, json.Out.find('}', at) - at));
    EXPECT_EQ(serials, (std::vector<std::string>{"\"serial\":\"TSK-0001\"", "\"serial\":null",
                                                 "\"serial\":null"}))
        << json.Out;

    // Both runs alike: the disk is asked nothing more, the drive with a serial both pages, the
    // others the list alone.
    const auto trace = ReadTrace(sim.Trace);
    EXPECT_EQ(trace.size(), 2u * (8 + 3 + 1));
    EXPECT_EQ(CountStartingWith(trace, InquiryCdb), 2 * 8);
    EXPECT_EQ(CountStartingWith(trace, PagesCdb), 2 * 3);
    EXPECT_EQ(CountStartingWith(trace, SerialCdb), 2 * 1);
}

TEST(CliList, RefusesWithExitOneWhenThereIsNoDriveOrNoCommandPath) {
    struct Row {
        const char* Name;
        std::string Set;
        std::string ErrorWords;
        std::string Code;
    };
    const std::vector<Row> rows{
        {"only_a_disk", "drive adapter=0 target=0 type=0 vendor=T product=D revision=1\n",
         "Drive Not Found!!", "no_drive"},
        {"no_drive_at_all", "support adapters=1 ready=1\n", "Drive Not Found!!", "no_drive"},
        {"command_path_not_ready", "support adapters=1 ready=0\n", "ASPI Not Found!!",
         "command_path_not_ready"},
        {"no_adapter", "support adapters=0 ready=1\n", "ASPI Not Found!!",
         "command_path_not_ready"},
    };
    for (const auto& row : rows) {
        TempDir folder;
        const auto sim = MakeSim(folder, row.Set);
        const CliRun text = RunCli(folder, {"list"}, sim.Variables());
        EXPECT_EQ(text.Exit, 1) << row.Name;
        EXPECT_EQ(text.Out, "") << row.Name;
        EXPECT_EQ(Lines(text.Err).size(), 1u) << row.Name << text.Err;
        EXPECT_NE(text.Err.find(row.ErrorWords), std::string::npos) << row.Name << text.Err;

        const CliRun json = RunCli(folder, {"list", "--json"}, sim.Variables());
        EXPECT_EQ(json.Exit, 1) << row.Name;
        // The same line, in the error member of the document.
        EXPECT_EQ(json.Out, "{\"version\":1,\"drives\":[],\"error\":{\"code\":\"" + row.Code +
                                "\",\"message\":" + JsonString(Lines(text.Err)[0].substr(13)) +
                                "}}\n")
            << row.Name;
    }
}

TEST(CliList, RefusesAnUnusableDrivesSettingBeforeSendingAnything) {
    TempDir folder;
    const CliRun run =
        RunCli(folder, {"list", "--json"}, {"TESKARO_DRIVES=sim:" + folder.File("absent")});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(
        run.Out.starts_with("{\"version\":1,\"drives\":[],\"error\":{\"code\":\"drives_setting\","))
        << run.Out;
    EXPECT_TRUE(run.Err.starts_with("teskaro-cli: TESKARO_DRIVES: ")) << run.Err;
}

// What the simulated drives say of their trace and state folder are the program's lines too.
TEST(CliList, TheSimulatedDrivesLinesCarryTheProgramsName) {
    TempDir folder;
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const std::string notAFolder = folder.WriteBytes("not-a-folder", "x");
    const std::string set =
        "sim:" + folder.WriteBytes("set.txt",
                                   "drive adapter=0 target=1 vendor=TESKARO "
                                   "product=CDR-S2 revision=1.00 block_kib=60\n");
    struct Row {
        const char* Name;
        std::vector<std::string> Arguments;
        std::vector<std::string> Environment;
        int Exit;
        std::string Said;  // a line on stderr, program's name and all
    };
    // The kept image's name taken by a folder: the drive can't keep the image, so it fails the
    // final command.
    const std::string state = folder.File("state");
    std::filesystem::create_directories(state + "/drive-a0-t1.bin");
    // A state folder that can't be made leaves the drive without its one-writer lock: the flash
    // is refused with nothing sent.
    const std::vector<Row> rows{
        {"trace_is_a_folder",
         {"list"},
         {"TESKARO_DRIVES=" + set, "TESKARO_SIM_TRACE=" + folder.File("")},
         0,
         "teskaro-cli: simulated drives: the trace " + folder.File("") +
             " is not a plain file; name a file for TESKARO_SIM_TRACE\n"},
        {"state_below_a_file",
         {"flash", image, "--yes"},
         {"TESKARO_DRIVES=" + set, "TESKARO_SIM_STATE=" + notAFolder + "/below"},
         1,
         "teskaro-cli: simulated drives: "},
        {"image_name_is_a_folder",
         {"flash", image, "--yes"},
         {"TESKARO_DRIVES=" + set, "TESKARO_SIM_STATE=" + state},
         3,
         "teskaro-cli: simulated drives: can't rename "},
    };
    for (const Row& row : rows) {
        const CliRun run = RunCli(folder, row.Arguments, row.Environment);
        EXPECT_EQ(run.Exit, row.Exit) << row.Name << ": " << run.Err;
        EXPECT_NE(run.Err.find(row.Said), std::string::npos) << row.Name << run.Err;
        std::istringstream lines(run.Err);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("simulated drives") != std::string::npos) {
                EXPECT_TRUE(line.starts_with("teskaro-cli: ")) << row.Name << ": " << line;
            }
        }
    }
}

// list --verbose: the scan's INQUIRY to every target, with each answer; the list unchanged.
TEST(CliList, VerboseTellsEveryInquiryOfTheScan) {
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(0));
    const CliRun plain = RunCli(folder, {"list"}, sim.Variables());
    const CliRun run = RunCli(folder, {"list", "--verbose"}, sim.Variables());
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Out, plain.Out);
    std::string expected;
    for (int target = 0; target < 8; ++target) {
        const bool there = target == 0 || target == 1 || target == 3;
        expected += "teskaro-cli: adapter 0 target " + std::to_string(target) +
                    ": CDB 12 00 00 00 24 00, 36 bytes in: status " +
                    (there ? "0x01 (done)" : "0x82 (no device at that target)") + " after\n";
    }
    // Then each CD-ROM-class drive's list of vital product data pages, which names no serial.
    for (const int target : {1, 3})
        expected += "teskaro-cli: adapter 0 target " + std::to_string(target) +
                    ": CDB 12 01 00 00 ff 00, 255 bytes in: status 0x01 (done) after\n";
    // The times vary: each line is compared up to its time.
    std::string told;
    for (const std::string& line : Lines(run.Err))
        told += line.substr(0, line.find(" after ") + 6) + "\n";
    EXPECT_EQ(told, expected) << run.Err;
}

}  // namespace
}  // namespace teskaro
