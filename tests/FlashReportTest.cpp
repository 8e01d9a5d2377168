// What flash decides before it writes, and what it says at the end: the choice of drives and
// each one's verdict, a dry run that sends nothing that writes, --skip-current leaving a drive
// at the image's revision alone, and the one document of flash --json.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ActivationCheck.h"
#include "CliRun.h"
#include "FlashVerdict.h"
#include "SampleImage.h"
#include "Sha256.h"
#include "TempDir.h"

namespace teskaro::cli {
namespace {

using Json = nlohmann::json;

// The choice of drives and each one's verdict, from the identities discovery found.
TEST(CliFlashVerdict, TakesTheDrivesAndJudgesEachAsFlashWould) {
    // Each entry is index, adapter, target and identity. The identity is 24 characters of padded
    // vendor and product followed by the revision, so the last drive differs from the image's 2.00
    // only in the final character.
    const std::vector<ListedDrive> listed{
        {0, 0, 1, "TESKARO CDR-S2          1.00"},
        {1, 0, 3, "OTHER   CDR-X9          3.10"},
        {2, 1, 0, "TESKARO CDR-S2          2.00"},
        // A revision cut short by a zero byte is not the image's, however close.
        {3, 1, 2, "TESKARO CDR-S2          2.0"},
    };
    // Builds an image at revision 2.00 for the given model; its file name is the one the refusals
    // quote.
    auto image = [](const char* model) {
        ImageIdentity identity{"fw.bin", {}, {}};
        identity.Model.Assign(model);
        identity.Revision.Assign("2.00");
        return identity;
    };
    using enum Verdict;
    // A row with Indexes expects one verdict for each drive taken. A row without them expects the
    // whole choice to be refused, and Code and Words then describe that refusal.
    struct Row {
        const char* Name;
        const char* Model;
        std::vector<int> Requested;
        bool All;
        bool SkipCurrent;
        std::vector<int> Indexes;    // the drives taken, in order; none when refused whole
        std::vector<Verdict> Kinds;  // their verdicts
        std::string Code;            // of the refused drive, or of the whole choice
        std::string Words;           // in the refusal
    };
    const char* s2 = "TESKARO CDR-S2          ";
    // With no drive named and All unset, the first drive of the model is taken, which is drive 0
    // although 2 and 3 match too. All takes 0, 2 and 3 and passes over drive 1 without refusing
    // it, while naming drive 1 gives it a refusal of its own. One unlisted index, as in {0, 4},
    // refuses the whole choice. The refusals drop the padding at the end of a model but keep the
    // spaces inside it.
    const std::vector<Row> rows{
        {"first_of_the_model", s2, {}, false, false, {0}, {Write}, "", ""},
        {"first_of_the_model_skipping", s2, {}, false, true, {0}, {Write}, "", ""},
        {"named_drive_already_current", s2, {2}, false, false, {2}, {Write}, "", ""},
        {"named_drive_already_current_skipped", s2, {2}, false, true, {2}, {Current}, "", ""},
        {"revision_that_only_looks_current", s2, {3}, false, true, {3}, {Write}, "", ""},
        {"other_model_refused_even_when_skipping",
         s2,
         {1},
         false,
         true,
         {1},
         {Refused},
         "different_model",
         "Different Model !!: fw.bin is for \"TESKARO CDR-S2\" but drive 1 is \"OTHER   "
         "CDR-X9\""},
        {"named_drive_not_listed",
         s2,
         {0, 4},
         false,
         false,
         {},
         {},
         "no_such_drive",
         "there is no drive 4: drives 0 to 3 are listed (teskaro-cli list shows them)"},
        {"no_drive_of_the_model",
         "TESKARO CDR-S3          ",
         {},
         true,
         true,
         {},
         {},
         "different_model",
         "no listed drive is a \"TESKARO CDR-S3\", the model fw.bin is for"},
        {"all_takes_every_drive_of_the_model",
         s2,
         {},
         true,
         true,
         {0, 2, 3},
         {Write, Current, Write},
         "",
         ""},
        {"named_drives_in_the_order_given",
         s2,
         {3, 1, 0},
         false,
         false,
         {3, 1, 0},
         {Write, Refused, Write},
         "different_model",
         "but drive 1 is"},
    };
    for (const auto& row : rows) {
        const DriveChoice choice =
            ChooseDrives(listed, image(row.Model), row.Requested, row.All, row.SkipCurrent);
        // A choice refused as a whole has no drives to compare, so the row ends here.
        if (row.Indexes.empty()) {
            EXPECT_TRUE(choice.Drives.empty()) << row.Name;
            EXPECT_EQ(choice.Code, row.Code) << row.Name;
            EXPECT_NE(choice.Error.find(row.Words), std::string::npos) << row.Name << choice.Error;
            continue;
        }
        EXPECT_TRUE(choice.Error.empty()) << row.Name;
        // The loop below indexes choice.Drives by the expected positions, so a wrong size has to
        // end the test here.
        ASSERT_EQ(choice.Drives.size(), row.Indexes.size()) << row.Name;
        for (std::size_t i = 0; i < row.Indexes.size(); ++i) {
            const DriveVerdict& drive = choice.Drives[i];
            EXPECT_EQ(drive.Drive.Index, row.Indexes[i]) << row.Name;
            EXPECT_EQ(drive.Kind, row.Kinds[i]) << row.Name << " " << i;
            // A reason is present exactly when the drive is refused; Write and Current carry none.
            EXPECT_EQ(drive.Reason.empty(), drive.Kind != Refused) << row.Name;
            if (drive.Kind != Refused) continue;
            EXPECT_EQ(drive.Code, row.Code) << row.Name;
            EXPECT_NE(drive.Reason.find(row.Words), std::string::npos) << row.Name << drive.Reason;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// teskaro-cli run as a program on simulated drives

using testing::CliProcess;
using testing::CliRun;
using testing::Launch;
using testing::Lines;
using testing::ReadText;

// A disk at target 0, a TESKARO CDR-S2 at target 1 (listed as drive 0) that fails at download
// command failAt (0 never) and a drive of another model at target 3 (drive 1), with their state
// and trace in a folder of their own.
// A drive set as the text of its file.
struct SetText {
    std::string Text;
};

class Drives {
public:
    explicit Drives(int failAt = 0)
        : Drives(SetText{
              "drive adapter=0 target=0 type=0 vendor=TESKARO product=SIMDISK revision=1.00\n"
              "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
              "final_ms=20 fail_at=" +
              std::to_string(failAt) +
              "\n"
              "drive adapter=0 target=3 vendor=OTHER product=CDR-X9 revision=3.10 block_kib=60 "
              "final_ms=20\n"}) {}
    explicit Drives(const SetText& set) {
        set_ = dir_.WriteBytes("set.drives", set.Text);
        image_ = dir_.WriteImage("fw.bin", SampleImageSpec{});
    }

    [[nodiscard]] const std::string& Image() const { return image_; }
    [[nodiscard]] std::string Trace() const { return dir_.File("trace"); }
    // The history lies inside the state folder, so a test can delete it alone and leave the drives
    // at the revisions they have reached.
    [[nodiscard]] std::string History() const { return dir_.File("state/simulated-history.db"); }

    // teskaro-cli started beside the test on these drives.
    std::unique_ptr<CliProcess> Start(const std::vector<std::string>& words) {
        return std::make_unique<CliProcess>(
            TESKARO_CLI_PATH, dir_, words,
            Launch{.Environment = {"TESKARO_DRIVES=sim:" + set_,
                                   "TESKARO_SIM_STATE=" + dir_.File("state"),
                                   "TESKARO_SIM_TRACE=" + Trace()}});
    }
    CliRun Cli(const std::vector<std::string>& words) { return Start(words)->Wait(); }
    // Run under a limit of open files: soft and hard, as ulimit -n sets them.
    CliRun CliWithOpenFiles(int soft, int hard, const std::vector<std::string>& words) {
        std::vector<std::string> shell{"-c",
                                       "ulimit -S -n " + std::to_string(soft) +
                                           " && ulimit -H -n " + std::to_string(hard) +
                                           " && exec \"$0\" \"$@\"",
                                       TESKARO_CLI_PATH};
        shell.insert(shell.end(), words.begin(), words.end());
        return CliProcess("/bin/sh", dir_, shell,
                          Launch{.Environment = {"TESKARO_DRIVES=sim:" + set_,
                                                 "TESKARO_SIM_STATE=" + dir_.File("state"),
                                                 "TESKARO_SIM_TRACE=" + Trace()}})
            .Wait();
    }

    // The command blocks the drives received, in order; with target, only that drive's.
    [[nodiscard]] std::vector<std::string> Commands(std::optional<int> target = {}) const {
        std::vector<std::string> cdbs;
        // The trace holds one JSON object a line, with the target and the command block as
        // lower-case hex text. The filter compares the target alone, which is enough while the
        // drives of a set share one adapter.
        for (const std::string& line : Lines(ReadText(Trace()))) {
            const Json command = Json::parse(line);
            if (!target || command.at("target") == *target)
                cdbs.push_back(command.at("cdb").get<std::string>());
        }
        return cdbs;
    }
    // The download commands each drive received, by (adapter, target).
    [[nodiscard]] std::map<std::pair<int, int>, int> DownloadCommandsByPlace() const {
        std::map<std::pair<int, int>, int> counts;
        for (const std::string& line : Lines(ReadText(Trace()))) {
            const Json command = Json::parse(line);
            if (command.at("cdb").get<std::string>().starts_with("ff"))
                ++counts[{command.at("adapter").get<int>(), command.at("target").get<int>()}];
        }
        return counts;
    }
    [[nodiscard]] int DownloadCommands(std::optional<int> target = {}) const {
        int count = 0;
        // A download command is known by its first byte, ff. A command that the drive failed is in
        // the trace as well, so a drive that fails at its third command counts 3.
        for (const std::string& cdb : Commands(target)) count += cdb.starts_with("ff") ? 1 : 0;
        return count;
    }

private:
    testing::TempDir dir_;
    std::string set_;
    std::string image_;
};

// The one document on stdout, parsed.
Json Document(const CliRun& run) {
    const auto lines = Lines(run.Out);
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. Empty output
    // gives a null document, and the caller's at() then throws, which GoogleTest reports as a
    // failure.
    EXPECT_EQ(lines.size(), 1u) << run.Out;
    return lines.empty() ? Json() : Json::parse(lines.front());
}

struct DryRunCase {
    const char* Name;
    std::vector<std::string> Options;
    bool FlashFirst;  // the drive is at the image's revision already
    int Exit;
    std::string Verdict;  // of the one drive chosen; empty: none chosen
    std::string Words;    // in the text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DryRunCase; without it a failing case would be printed as raw bytes.
void PrintTo(const DryRunCase& row, std::ostream* out) {
    *out << row.Name;
}

class CliDryRun : public ::testing::TestWithParam<DryRunCase> {};

TEST_P(CliDryRun, DecidesAsFlashWouldAndSendsNothingButInquiry) {
    const DryRunCase& row = GetParam();
    Drives drives;
    if (row.FlashFirst) {
        ASSERT_EQ(drives.Cli({"flash", drives.Image(), "--yes"}).Exit, 0);
    }
    std::filesystem::remove(drives.Trace());
    std::filesystem::remove(drives.History());

    std::vector<std::string> words{"flash", drives.Image(), "--dry-run"};
    words.insert(words.end(), row.Options.begin(), row.Options.end());
    const CliRun text = drives.Cli(words);
    EXPECT_EQ(text.Exit, row.Exit) << text.Err;
    EXPECT_NE(text.Out.find(row.Words), std::string::npos) << text.Out;
    words.emplace_back("--json");
    const CliRun json = drives.Cli(words);
    EXPECT_EQ(json.Exit, row.Exit) << json.Err;
    EXPECT_EQ(json.Err, text.Err);
    const Json document = Document(json);
    EXPECT_EQ(document.at("version"), 1);
    EXPECT_EQ(document.at("dry_run"), true);
    EXPECT_EQ(document.at("image").at("revision"), "2.00");
    EXPECT_EQ(document.at("image").at("command_count"), 9);
    EXPECT_EQ(document.at("image").at("final_kib"), 32);
    EXPECT_EQ(document.at("image").at("sha256"), Sha256Hex(MakeSampleImage(SampleImageSpec{})));
    EXPECT_EQ(document.at("history_id"), nullptr);
    if (row.Verdict.empty()) {
        EXPECT_TRUE(document.at("drives").empty()) << document;
    } else {
        ASSERT_EQ(document.at("drives").size(), 1u) << document;
        EXPECT_EQ(document.at("drives")[0].at("verdict"), row.Verdict) << document;
        EXPECT_EQ(document.at("drives")[0].at("commands_sent"), 0);
    }
    EXPECT_EQ(document.contains("error"), row.Exit != 0) << document;

    // Nothing but the scan's INQUIRY reached any drive, and nothing was recorded: for each of the
    // two runs, eight standard INQUIRY commands and the list of vital product data pages of each
    // CD-ROM drive (which gives no serial page).
    const auto commands = drives.Commands();
    EXPECT_EQ(commands.size(), 20u);
    for (const std::string& cdb : commands)
        EXPECT_TRUE(cdb == "120000002400" || cdb == "12010000ff00") << cdb;
    EXPECT_FALSE(std::filesystem::exists(drives.History()));
    const CliRun list = drives.Cli({"list"});
    EXPECT_NE(list.Out.find(row.FlashFirst ? "CDR-S2          2.00" : "CDR-S2          1.00"),
              std::string::npos)
        << list.Out;
}

// The lambda makes each case's Name part of its test name, so the names have to be unique and made
// of letters, digits and underscores. A drive already at 2.00 is the subject of two cases: without
// --skip-current it would be written again, 2.00 -> 2.00, and with it the verdict is current.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, CliDryRun,
    ::testing::Values(
        DryRunCase{"would_write",
                   {},
                   false,
                   0,
                   "write",
                   "drive 0 (adapter 0 target 1) \"TESKARO CDR-S2\" revision 1.00: would write, "
                   "revision 1.00 -> 2.00"},
        DryRunCase{"current_without_skip_is_written",
                   {},
                   true,
                   0,
                   "write",
                   "would write, revision 2.00 -> 2.00"},
        DryRunCase{"current_with_skip_is_left_alone",
                   {"--skip-current"},
                   true,
                   0,
                   "current",
                   "revision 2.00: already at 2.00, would be left alone"},
        DryRunCase{"other_model_is_refused_even_when_skipping",
                   {"--drive", "1", "--skip-current"},
                   false,
                   1,
                   "refused",
                   "drive 1 (adapter 0 target 3) \"OTHER   CDR-X9\" revision 3.10: refused: "
                   "Different Model !!"},
        DryRunCase{"no_such_drive", {"--drive", "5"}, false, 1, "", ""},
        // Needs no --yes and no terminal: it asks nothing.
        DryRunCase{"image_line",
                   {},
                   false,
                   0,
                   "write",
                   "9 download commands, the last of 32 KiB (32768 bytes), sha256 "}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST(CliSkipCurrent, LeavesADriveAtTheImagesRevisionAloneAndCountsItAsDone) {
    Drives drives;
    ASSERT_EQ(drives.Cli({"flash", drives.Image(), "--yes", "--skip-current"}).Exit, 0);
    EXPECT_EQ(drives.DownloadCommands(), 9) << "a drive at 1.00 is written";

    // From here the trace counts only the later runs, so the two skipping runs have to leave the
    // number of download commands at 0.
    std::filesystem::remove(drives.Trace());
    const CliRun again = drives.Cli({"flash", drives.Image(), "--yes", "--skip-current"});
    EXPECT_EQ(again.Exit, 0) << again.Err;
    // Compares the whole of stdout, so any further line, such as a count of drives written, would
    // fail the test.
    EXPECT_EQ(again.Out,
              "drive 0 (adapter 0 target 1) is already at 2.00: left alone, nothing was sent "
              "(--skip-current)\n");
    EXPECT_EQ(drives.DownloadCommands(), 0);
    const CliRun json = drives.Cli({"flash", drives.Image(), "--yes", "--skip-current", "--json"});
    EXPECT_EQ(json.Exit, 0);
    const Json document = Document(json);
    EXPECT_EQ(document.at("drives")[0].at("outcome"), "current") << document;
    EXPECT_EQ(document.at("drives")[0].at("message"), "already at 2.00") << document;
    // A run that leaves its only drive alone adds no row to the history, just as a dry run adds
    // none.
    EXPECT_EQ(document.at("history_id"), nullptr);
    EXPECT_EQ(drives.DownloadCommands(), 0);

    // Without it, the same drive is written again.
    EXPECT_EQ(drives.Cli({"flash", drives.Image(), "--yes"}).Exit, 0);
    EXPECT_EQ(drives.DownloadCommands(), 9);
    // And it never skips a drive of another model.
    const CliRun other =
        drives.Cli({"flash", drives.Image(), "--yes", "--skip-current", "--drive", "1"});
    EXPECT_EQ(other.Exit, 1);
    EXPECT_NE(other.Err.find("Different Model !!"), std::string::npos) << other.Err;
    // Still the 9 of the plain flash just before: the refused run added no download command.
    EXPECT_EQ(drives.DownloadCommands(), 9);
}

// The newest attempt of the history, as history --json gives it.
Json NewestAttempt(Drives& drives) {
    // A limit of 1 returns the latest attempt, so this has to be called before another recorded
    // run takes its place.
    const CliRun history = drives.Cli({"history", "--json", "--limit", "1"});
    const Json document = Document(history);
    EXPECT_EQ(document.at("attempts").size(), 1u) << document;
    // The size check does not stop the function, so an empty list is turned into a null value
    // instead of being indexed.
    return document.at("attempts").empty() ? Json() : document.at("attempts")[0];
}

TEST(CliFlashJson, OneDocumentWithTheDriveTheOutcomeTheDigestAndTheHistoryRow) {
    Drives drives;
    const CliRun run = drives.Cli({"flash", drives.Image(), "--yes", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    const Json document = Document(run);
    EXPECT_EQ(document.at("version"), 1);
    EXPECT_EQ(document.at("dry_run"), false);
    EXPECT_EQ(document.at("image").at("sha256"), Sha256Hex(MakeSampleImage(SampleImageSpec{})));
    const Json& drive = document.at("drives").at(0);
    EXPECT_EQ(drive.at("adapter"), 0);
    EXPECT_EQ(drive.at("target"), 1);
    EXPECT_EQ(drive.at("product"), "CDR-S2          ");
    EXPECT_EQ(drive.at("revision"), "1.00");
    EXPECT_EQ(drive.at("outcome"), "done");
    EXPECT_EQ(drive.at("commands_sent"), 9);
    EXPECT_EQ(drive.at("status"), 1);
    EXPECT_TRUE(drive.at("sense_raw").is_null());
    EXPECT_FALSE(document.contains("error"));
    const Json attempt = NewestAttempt(drives);
    EXPECT_EQ(document.at("history_id"), attempt.at("id"));
    EXPECT_EQ(attempt.at("outcome"), "done");
    // What the text would have said goes to stderr as notes.
    EXPECT_NE(run.Err.find("teskaro-cli: DOWNLOAD OK!!"), std::string::npos) << run.Err;
}

TEST(CliFlashJson, AFailureCarriesTheProgramsReasonAndTheDrivesStatus) {
    Drives drives(3);
    const CliRun run = drives.Cli({"flash", drives.Image(), "--yes", "--json"});
    EXPECT_EQ(run.Exit, 2) << run.Err;
    const Json document = Document(run);
    const Json& drive = document.at("drives").at(0);
    EXPECT_EQ(drive.at("outcome"), "command-failed");
    EXPECT_EQ(drive.at("commands_sent"), 3);
    EXPECT_EQ(drive.at("status"), 4);
    // The sense decoded, and beside it the bytes the drive sent: fixed format, Illegal Request,
    // invalid field in parameter list.
    EXPECT_EQ(drive.at("sense"), "Illegal Request, Invalid field in parameter list");
    EXPECT_EQ(drive.at("sense_raw"), "700005000000000a00000000260000000000");
    const std::string line = Lines(run.Err).back().substr(std::string("teskaro-cli: ").size());
    EXPECT_TRUE(line.starts_with("DOWNLOAD FAIL!!: download command 3 of 9 failed")) << run.Err;
    EXPECT_EQ(drive.at("message"), line);
    EXPECT_EQ(document.at("error").at("code"), "download_failed");
    EXPECT_EQ(document.at("error").at("message"), line);
    EXPECT_EQ(document.at("history_id"), NewestAttempt(drives).at("id"));
}

TEST(CliFlashJson, ARefusalNamesItsCodeAndIsRecorded) {
    struct Row {
        const char* Name;
        std::vector<std::string> Options;
        std::string Code;
        // A drive of the wrong model is still listed with its refusal, so it counts 1; an unlisted
        // drive or a missing confirmation leaves the list empty.
        std::size_t Drives;  // chosen before the refusal
    };
    const std::vector<Row> rows{
        {"different_model", {"--drive", "1"}, "different_model", 1},
        {"no_such_drive", {"--drive", "6"}, "no_such_drive", 0},
        {"not_confirmed", {}, "not_confirmed", 0},
    };
    for (const auto& row : rows) {
        // A fresh set for each row keeps the histories apart, so the newest attempt can only be
        // this row's.
        Drives drives;
        std::vector<std::string> words{"flash", drives.Image(), "--json"};
        // Leaving out --yes is what provokes the refusal in the not_confirmed row; the other rows
        // need it so that they fail for their own reason.
        if (row.Code != "not_confirmed") words.emplace_back("--yes");
        words.insert(words.end(), row.Options.begin(), row.Options.end());
        const CliRun run = drives.Cli(words);
        EXPECT_EQ(run.Exit, 1) << row.Name;
        const Json document = Document(run);
        EXPECT_EQ(document.at("error").at("code"), row.Code) << row.Name;
        // An exact comparison: with --json a refusal puts this one line on stderr and nothing
        // else.
        EXPECT_EQ("teskaro-cli: " + document.at("error").at("message").get<std::string>() + "\n",
                  run.Err)
            << row.Name;
        EXPECT_EQ(document.at("drives").size(), row.Drives) << row.Name;
        // Unlike a dry run, a refused flash is recorded, even when no drive was chosen.
        EXPECT_EQ(document.at("history_id"), NewestAttempt(drives).at("id")) << row.Name;
        EXPECT_EQ(drives.DownloadCommands(), 0) << row.Name;
    }
}

// Two identical drives, told apart only by their serial numbers. Swapped: from the INQUIRY that
// follows the scan's (the one on the held descriptor), each gives the other's serial, as when the
// pair is exchanged between their places after the scan.
SetText IdenticalPair(bool swapped) {
    std::string text;
    for (const auto& [target, serial, other] :
         {std::tuple{1, "SER-A", "SER-B"}, std::tuple{2, "SER-B", "SER-A"}}) {
        text += "drive adapter=0 target=" + std::to_string(target) +
                " vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 final_ms=20 serial=" +
                serial;
        if (swapped) text += std::string(" becomes_at=2 becomes_unit_serial=") + other;
        text += "\n";
    }
    return {text};
}

// flash reads each drive's serial at its scan and again on the held descriptor: the drive written
// is the one scanned, its serial shown in the document and kept in the history; a pair swapped
// since the scan is refused before the first block, in plain flash, with --verbose (its scan in
// order, the serials asked after it) and with --all, naming both serials.
TEST(CliFlashSerial, TheHeldDriveGivesTheScannedSerialOrGetsNothing) {
    struct Row {
        const char* Name;
        std::vector<std::string> Options;
        bool Swapped;
        std::vector<int> Targets;  // the drives written or refused, in the document's order
    };
    const std::vector<Row> rows{
        {"kept", {}, false, {1}},
        {"swapped", {}, true, {1}},
        {"swapped_verbose", {"--verbose"}, true, {1}},
        {"swapped_all", {"--all"}, true, {1, 2}},
        {"kept_all", {"--all"}, false, {1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Drives drives(IdenticalPair(row.Swapped));
        std::vector<std::string> words{"flash", drives.Image(), "--yes", "--json"};
        words.insert(words.end(), row.Options.begin(), row.Options.end());
        const CliRun run = drives.Cli(words);
        EXPECT_EQ(run.Exit, row.Swapped ? 1 : 0) << run.Err;
        const Json document = Document(run);
        ASSERT_EQ(document.at("drives").size(), row.Targets.size()) << document;
        const CliRun history = drives.Cli({"history", "--json"});
        const Json attempts = Document(history).at("attempts");
        ASSERT_EQ(attempts.size(), row.Targets.size()) << attempts;
        for (std::size_t i = 0; i < row.Targets.size(); ++i) {
            const int target = row.Targets[i];
            const std::string scanned = target == 1 ? "SER-A" : "SER-B";
            const std::string held = row.Swapped ? (target == 1 ? "SER-B" : "SER-A") : scanned;
            const Json& drive = document.at("drives").at(i);
            EXPECT_EQ(drive.at("target"), target);
            // The serial of the drive that was held: the one written, or the one refused.
            EXPECT_EQ(drive.at("serial"), held) << drive;
            Json attempt;
            for (const Json& each : attempts)
                if (each.at("target") == target) attempt = each;
            ASSERT_FALSE(attempt.is_null()) << attempts;
            EXPECT_EQ(attempt.at("serial"), held) << attempt;
            if (!row.Swapped) {
                EXPECT_EQ(drive.at("outcome"), "done");
                EXPECT_EQ(attempt.at("outcome"), "done");
                EXPECT_EQ(drives.DownloadCommands(target), 9);
                continue;
            }
            const std::string why = "the device at simulated adapter 0 target " +
                                    std::to_string(target) + " gives serial number \"" + held +
                                    "\", not the \"" + scanned + "\" that was checked";
            EXPECT_EQ(drive.at("outcome"), "refused");
            EXPECT_EQ(drive.at("code"), "drive_changed");
            EXPECT_EQ(drive.at("commands_sent"), 0);
            // With several drives, the line begins with the drive's place.
            EXPECT_TRUE(drive.at("message").get<std::string>().ends_with(
                why + "; nothing was sent; scan again"))
                << drive;
            EXPECT_NE(run.Err.find(why + "; nothing was sent; scan again"), std::string::npos)
                << run.Err;
            EXPECT_EQ(attempt.at("outcome"), "refused");
            EXPECT_EQ(attempt.at("reason"), why);
            EXPECT_EQ(attempt.at("commands_sent"), 0);
        }
        if (row.Swapped) {
            EXPECT_EQ(document.at("error").at("code"), "drive_changed") << document;
            // Neither drive received a download command, and both keep their firmware.
            EXPECT_EQ(drives.DownloadCommands(), 0);
            const CliRun list = drives.Cli({"list"});
            EXPECT_EQ(list.Out.find("2.00"), std::string::npos) << list.Out;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Many drives at once

// Eight CDR-S2 at targets 0 to 7; failAt[t] is the download command drive t fails at (0 never).
SetText Tower(const std::vector<int>& failAt, int latencyMs = 0, int finalMs = 20) {
    std::string text;
    for (int target = 0; target < 8; ++target)
        text += "drive adapter=0 target=" + std::to_string(target) +
                " vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 latency_ms=" +
                std::to_string(latencyMs) + " final_ms=" + std::to_string(finalMs) +
                " fail_at=" + std::to_string(failAt[static_cast<std::size_t>(target)]) + "\n";
    return {text};
}

TEST(CliTower, WritesEveryDriveOfTheModelAndOneFailureChangesNoOther) {
    Drives drives(Tower({0, 0, 0, 0, 3, 0, 0, 0}));
    const CliRun run = drives.Cli({"flash", drives.Image(), "--all", "--yes", "--json"});
    EXPECT_EQ(run.Exit, 2) << run.Err;
    // Target 4 stops at its third command while each of the other seven still gets its 8 blocks
    // and the final command.
    for (int target = 0; target < 8; ++target)
        EXPECT_EQ(drives.DownloadCommands(target), target == 4 ? 3 : 9) << target;

    const Json document = Document(run);
    ASSERT_EQ(document.at("drives").size(), 8u) << document;
    std::vector<Json> rows;
    for (const Json& drive : document.at("drives")) {
        const bool failed = drive.at("target") == 4;
        EXPECT_EQ(drive.at("outcome"), failed ? "command-failed" : "done") << drive;
        EXPECT_EQ(drive.at("commands_sent"), failed ? 3 : 9) << drive;
        EXPECT_EQ(drive.at("status"), failed ? 4 : 1) << drive;
        // The code is null for a drive that was written. Both branches are Json so that the
        // conditional has one type.
        EXPECT_EQ(drive.at("code"), failed ? Json("download_failed") : Json()) << drive;
        rows.push_back(drive.at("history_id"));
    }
    EXPECT_EQ(document.at("error").at("code"), "download_failed");
    // With several drives the message starts with the drive it is about, unlike the message of a
    // single-drive run.
    EXPECT_TRUE(document.at("error").at("message").get<std::string>().starts_with(
        "drive 4 (adapter 0 target 4): DOWNLOAD FAIL!!: download command 3 of 9 failed"))
        << document;
    // Each drive its own row of the history, as history shows it.
    const Json history = Document(drives.Cli({"history", "--json"}));
    // Eight attempts, each found among the ids that the document gave, tie every drive to a
    // history row.
    ASSERT_EQ(history.at("attempts").size(), 8u);
    for (const Json& attempt : history.at("attempts"))
        EXPECT_NE(std::find(rows.begin(), rows.end(), attempt.at("id")), rows.end()) << attempt;

    // Every line of progress and every outcome starts with its drive.
    int said = 0;
    for (const std::string& line : Lines(run.Err)) {
        // Picks out block progress, the notice of the final command and the outcome lines; other
        // lines on stderr need not name a drive.
        const bool step = line.find("block ") != std::string::npos ||
                          line.find("final command sent") != std::string::npos ||
                          line.find("DOWNLOAD ") != std::string::npos;
        if (!step) continue;
        ++said;
        EXPECT_TRUE(line.starts_with("drive ") || line.starts_with("teskaro-cli: drive ")) << line;
    }
    // With --json the outcome lines are notes on stderr too.
    EXPECT_EQ(said, 7 * (8 + 1 + 1) + 2 + 1)
        << "8 blocks, the final command and the outcome of 7; 2 blocks and the failure of one";
    // The drives written took the image; the one that failed kept its firmware.
    const CliRun list = drives.Cli({"list"});
    for (const std::string& line : Lines(list.Out))
        EXPECT_NE(line.find(line.find("target 4") != std::string::npos ? "1.00" : "2.00"),
                  std::string::npos)
            << line;
}

TEST(CliTower, EndsWithTheMostSeriousCodeAmongTheDrives) {
    struct Row {
        const char* Name;
        std::vector<int> FailAt;
        int Exit;
    };
    // Command 9 is the final one, and its failure ends the program with 3, a failed block with 2.
    // When one run has both, 3 wins, although the block fails on a drive with a lower number.
    const std::vector<Row> rows{
        {"all_written", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"a_block_fails", {0, 2, 0, 0, 0, 0, 0, 0}, 2},
        {"a_final_command_fails_and_a_block_fails", {0, 2, 0, 0, 0, 0, 9, 0}, 3},
    };
    for (const auto& row : rows) {
        Drives drives(Tower(row.FailAt));
        const CliRun run = drives.Cli({"flash", drives.Image(), "--all", "--yes"});
        EXPECT_EQ(run.Exit, row.Exit) << row.Name << run.Err;
        int outcomes = 0;
        // Outcome lines are looked for on both streams, so a success and a failure count alike
        // wherever they were printed.
        for (const std::string& line : Lines(run.Out + run.Err))
            outcomes += line.find("DOWNLOAD ") != std::string::npos ? 1 : 0;
        EXPECT_EQ(outcomes, 8) << row.Name << ": one outcome line a drive";
    }
}

TEST(CliTower, WritesTheDrivesNamedAndNothingWhenOneOfThemIsOfAnotherModel) {
    Drives drives(Tower({0, 0, 0, 0, 0, 0, 0, 0}));
    const CliRun two =
        drives.Cli({"flash", drives.Image(), "--drive", "5", "--drive", "2", "--yes"});
    EXPECT_EQ(two.Exit, 0) << two.Err;
    for (int target = 0; target < 8; ++target)
        EXPECT_EQ(drives.DownloadCommands(target), target == 2 || target == 5 ? 9 : 0) << target;
    EXPECT_NE(two.Out.find("2 of 2 drives written"), std::string::npos) << two.Out;

    // Again with --skip-current: the two are current, the third is written.
    const CliRun again = drives.Cli({"flash", drives.Image(), "--drive", "5", "--drive", "2",
                                     "--drive", "0", "--yes", "--skip-current"});
    EXPECT_EQ(again.Exit, 0) << again.Err;
    EXPECT_EQ(drives.DownloadCommands(0), 9);
    // The trace still holds the first run: 18 commands for drives 5 and 2, and 9 now for drive 0.
    // A rewrite of the two current drives would have made it 45.
    EXPECT_EQ(drives.DownloadCommands(), 27);
    EXPECT_NE(again.Out.find("drive 5 (adapter 0 target 5) is already at 2.00"), std::string::npos)
        << again.Out;

    Drives mixed(SetText{
        "drive adapter=0 target=0 vendor=TESKARO product=CDR-S2 revision=1.00 final_ms=20\n"
        "drive adapter=0 target=1 vendor=OTHER product=CDR-X9 revision=3.10 final_ms=20\n"});
    const CliRun refused =
        mixed.Cli({"flash", mixed.Image(), "--drive", "0", "--drive", "1", "--yes", "--json"});
    EXPECT_EQ(refused.Exit, 1);
    // One drive of another model holds up the whole run: drive 0 could have been written but gets
    // no download command either.
    EXPECT_EQ(mixed.DownloadCommands(), 0);
    const Json document = Document(refused);
    // The drives stand in the order they were named, so the second entry is the other model.
    EXPECT_EQ(document.at("drives")[1].at("verdict"), "refused") << document;
    EXPECT_EQ(document.at("error").at("code"), "different_model");
}

// The targets in the order their first download command reached them.
std::vector<int> TargetsInOrderOfFirstDownload(const std::string& trace) {
    std::vector<int> order;
    for (const std::string& line : Lines(ReadText(trace))) {
        const Json command = Json::parse(line);
        const int target = command.at("target").get<int>();
        if (command.at("cdb").get<std::string>().starts_with("ff") &&
            std::find(order.begin(), order.end(), target) == order.end())
            order.push_back(target);
    }
    return order;
}

// --canary N: the first N drives to write, as list numbers them, are written first; the others
// only when all N succeeded, and otherwise get no command at all and say why, in text and JSON.
TEST(CliTower, CanariesAreWrittenFirstAndTheRestOnlyWhenEveryCanarySucceeded) {
    struct Row {
        const char* Name;
        std::vector<int> FailAt;          // per target, as Tower takes it
        std::vector<std::string> Drives;  // --drive words; none: --all
        const char* Canary;
        int Exit;
        std::vector<int> Canaries;   // the targets written first
        std::vector<int> Written;    // the targets that took the image
        std::vector<int> LeftAlone;  // the targets sent nothing, as a canary failed
        const char* ErrorCode;       // of the command; empty for a success
    };
    const std::vector<int> all{0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<Row> rows{
        {"canaries_succeed", {0, 0, 0, 0, 0, 0, 0, 0}, {}, "2", 0, {0, 1}, all, {}, ""},
        {"a_canarys_block_fails",
         {3, 0, 0, 0, 0, 0, 0, 0},
         {},
         "2",
         2,
         {0, 1},
         {1},
         {2, 3, 4, 5, 6, 7},
         "download_failed"},
        {"the_last_canarys_final_command_fails",
         {0, 0, 9, 0, 0, 0, 0, 0},
         {},
         "3",
         3,
         {0, 1, 2},
         {0, 1},
         {3, 4, 5, 6, 7},
         "final_command_failed"},
        // A drive that fails after the canaries changes no other, as without --canary.
        {"one_of_the_rest_fails",
         {0, 0, 0, 0, 0, 3, 0, 0},
         {},
         "1",
         2,
         {0},
         {0, 1, 2, 3, 4, 6, 7},
         {},
         "download_failed"},
        // As many canaries as drives, or more: every drive is one, written at once.
        {"every_drive_a_canary",
         {0, 0, 0, 3, 0, 0, 0, 0},
         {},
         "8",
         2,
         {},
         {0, 1, 2, 4, 5, 6, 7},
         {},
         "download_failed"},
        {"more_canaries_than_drives",
         {0, 0, 0, 0, 0, 0, 0, 0},
         {"6", "3"},
         "5",
         0,
         {},
         {3, 6},
         {},
         ""},
        // Named drives: the canary is the first of them in list order, not in the order named.
        {"named_drives_in_list_order",
         {0, 0, 3, 0, 0, 0, 0, 0},
         {"5", "2", "6"},
         "1",
         2,
         {2},
         {},
         {5, 6},
         "download_failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Drives drives(Tower(row.FailAt));
        std::vector<std::string> words{"flash",  drives.Image(), "--yes",
                                       "--json", "--canary",     row.Canary};
        if (row.Drives.empty()) words.emplace_back("--all");
        for (const std::string& index : row.Drives) {
            words.emplace_back("--drive");
            words.push_back(index);
        }
        const CliRun run = drives.Cli(words);
        EXPECT_EQ(run.Exit, row.Exit) << run.Err;
        auto in = [](const std::vector<int>& targets, int target) {
            return std::find(targets.begin(), targets.end(), target) != targets.end();
        };
        for (int target = 0; target < 8; ++target) {
            const int sent = drives.DownloadCommands(target);
            if (in(row.LeftAlone, target)) {
                EXPECT_EQ(sent, 0) << target;
                // Nothing after the scan's commands either: the scan's INQUIRY is its only one,
                // none was asked on a held node.
                const auto commands = drives.Commands(target);
                EXPECT_EQ(std::count(commands.begin(), commands.end(), "120000002400"), 1)
                    << target;
            }
            if (in(row.Written, target)) {
                EXPECT_EQ(sent, 9) << target;
            }
        }
        // The canaries' first commands came before any other drive's.
        const auto order = TargetsInOrderOfFirstDownload(drives.Trace());
        ASSERT_GE(order.size(), row.Canaries.size());
        std::vector<int> first(order.begin(),
                               order.begin() + static_cast<std::ptrdiff_t>(row.Canaries.size()));
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, row.Canaries);

        const Json document = Document(run);
        for (const Json& drive : document.at("drives")) {
            const int target = drive.at("target").get<int>();
            if (in(row.LeftAlone, target)) {
                EXPECT_EQ(drive.at("verdict"), "write") << drive;
                EXPECT_EQ(drive.at("outcome"), "left-alone") << drive;
                EXPECT_EQ(drive.at("code"), "canary_failed") << drive;
                EXPECT_EQ(drive.at("commands_sent"), 0) << drive;
                EXPECT_EQ(drive.at("history_id"), Json()) << drive;
                EXPECT_NE(
                    drive.at("message").get<std::string>().find("left alone: a canary failed"),
                    std::string::npos)
                    << drive;
            } else {
                EXPECT_NE(drive.at("outcome"), "left-alone") << drive;
            }
            if (in(row.Written, target)) {
                EXPECT_EQ(drive.at("outcome"), "done") << drive;
            }
        }
        if (*row.ErrorCode == 0) {
            EXPECT_FALSE(document.contains("error")) << document;
        } else {
            EXPECT_EQ(document.at("error").at("code"), row.ErrorCode) << document;
        }
        // Only what was attempted is in the history: a drive left alone was never attempted.
        const Json history = Document(drives.Cli({"history", "--json", "--limit", "all"}));
        EXPECT_EQ(history.at("attempts").size(),
                  document.at("drives").size() - row.LeftAlone.size());
        if (!row.LeftAlone.empty()) {
            EXPECT_NE(run.Err.find("a canary failed"), std::string::npos) << run.Err;
            EXPECT_NE(run.Err.find(std::to_string(row.LeftAlone.size()) +
                                   " left alone as a canary failed"),
                      std::string::npos)
                << run.Err;
        }
    }
}

// --canary's N is a count of drives from 1, and only where there are several drives: anything
// else is a usage error and nothing is sent.
TEST(CliTower, RefusesACanaryCountThatIsNoCountOfSeveralDrives) {
    Drives drives(Tower({0, 0, 0, 0, 0, 0, 0, 0}));
    const std::vector<std::vector<std::string>> rows{
        {"--all", "--canary", "0"},
        {"--all", "--canary", "-1"},
        {"--all", "--canary", "two"},
        {"--all", "--canary", "1.5"},
        {"--all", "--canary", ""},
        {"--all", "--canary"},
        {"--all", "--canary", "1", "--canary", "2"},
        {"--canary", "1"},
        {"--drive", "3", "--canary", "1"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> words{"flash", drives.Image(), "--yes", "--json"};
        words.insert(words.end(), row.begin(), row.end());
        const CliRun run = drives.Cli(words);
        std::string shown;
        for (const std::string& word : row) shown += word + " ";
        EXPECT_EQ(run.Exit, 64) << shown << run.Err;
        EXPECT_EQ(Document(run).at("error").at("code"), "arguments") << shown;
        EXPECT_NE(run.Err.find("--canary"), std::string::npos) << shown << run.Err;
    }
    EXPECT_FALSE(std::filesystem::exists(drives.Trace())) << "nothing was asked of any drive";
}

// A download command whose byte 5 is neither the first block's 00 nor a later block's FF: the
// final command, which carries the last block's KiB.
int FinalCommands(const std::vector<std::string>& cdbs) {
    int count = 0;
    for (const std::string& cdb : cdbs) {
        // Two hex digits make a byte, so byte 5 starts at character 10. The sample image's last
        // block is 32 KiB, which gives 20 here. Even the 6-byte INQUIRY blocks in the trace are 12
        // characters long, enough for this substr.
        const std::string byte5 = cdb.substr(10, 2);
        count += cdb.starts_with("ff") && byte5 != "00" && byte5 != "ff" ? 1 : 0;
    }
    return count;
}

TEST(CliTower, ASignalStopsEveryDriveBeforeItsNextBlock) {
    Drives drives(Tower({0, 0, 0, 0, 0, 0, 0, 0}, 150));
    const auto started = drives.Start({"flash", drives.Image(), "--all", "--yes"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (drives.DownloadCommands() < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(started->Pid(), SIGINT);
    const CliRun run = started->Wait();
    EXPECT_EQ(run.Exit, 4) << run.Err;
    EXPECT_EQ(FinalCommands(drives.Commands()), 0);
    EXPECT_LT(drives.DownloadCommands(), 8 * 8) << "stopped before the blocks were all sent";
    EXPECT_NE(run.Err.find("interrupted by SIGINT"), std::string::npos) << run.Err;
    const CliRun list = drives.Cli({"list"});
    EXPECT_EQ(list.Out.find("2.00"), std::string::npos) << list.Out;
}

TEST(CliTower, ASignalDuringTheFinalCommandsIsHeldUntilTheDrivesAnswer) {
    Drives drives(Tower({0, 0, 0, 0, 0, 0, 0, 0}, 0, 1500));
    const auto started = drives.Start({"flash", drives.Image(), "--all", "--yes"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Once every drive has been sent its final command, as each one says on stderr.
    auto finalsSent = [&] {
        int count = 0;
        for (const std::string& line : Lines(ReadText(started->ErrPath())))
            count +=
                line.ends_with("final command sent: waiting for the drive to program its flash")
                    ? 1
                    : 0;
        return count;
    };
    while (finalsSent() < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(started->Pid(), SIGTERM);
    const CliRun run = started->Wait();
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Err.find("SIGTERM received while 8 drives run the final command: held"),
              std::string::npos)
        << run.Err;
    EXPECT_NE(run.Out.find("8 of 8 drives written"), std::string::npos) << run.Out;
}

// A drive that has answered its final command no longer counts as running it: a signal while
// only the slow drive is still programming is held for that one drive alone.
TEST(CliTower, ASignalAfterADriveHasAnsweredHoldsOnlyForTheOthers) {
    SetText set{
        "drive adapter=0 target=0 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
        "final_ms=20\n"
        "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
        "final_ms=4000\n"};
    Drives drives(set);
    const auto started = drives.Start({"flash", drives.Image(), "--all", "--yes"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto firstWritten = [&] {
        for (const std::string& line : Lines(ReadText(started->OutPath())))
            if (line.starts_with("drive 0 (adapter 0 target 0): ")) return true;
        return false;
    };
    auto slowFinalSent = [&] {
        for (const std::string& line : Lines(ReadText(started->ErrPath())))
            if (line.starts_with("drive 1 (adapter 0 target 1): ") &&
                line.ends_with("final command sent: waiting for the drive to program its flash"))
                return true;
        return false;
    };
    while (!(firstWritten() && slowFinalSent()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(firstWritten() && slowFinalSent()) << ReadText(started->ErrPath());
    kill(started->Pid(), SIGTERM);
    const CliRun run = started->Wait();
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Err.find("SIGTERM received while 1 drive runs the final command: held"),
              std::string::npos)
        << run.Err;
    EXPECT_NE(run.Out.find("2 of 2 drives written"), std::string::npos) << run.Out;
}

// A CDR-S2 at 1.00 at every target of adapters 0 to adapters - 1.
SetText Rack(int adapters) {
    std::string text;
    for (int adapter = 0; adapter < adapters; ++adapter)
        for (int target = 0; target < 8; ++target)
            text += "drive adapter=" + std::to_string(adapter) +
                    " target=" + std::to_string(target) +
                    " vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 final_ms=20\n";
    return {text};
}

// The window lists eight drives; the command line lists, names and writes every one the scan
// finds, numbered in adapter then target order.
TEST(CliTower, ListsNamesAndWritesEveryDrivePastTheWindowsEight) {
    for (const int adapters : {2, 16}) {
        const int count = adapters * 8;
        const std::string name = std::to_string(count) + " drives";
        Drives drives(Rack(adapters));
        // Once written, each drive is marked as waiting for its power cycle.
        auto listed = [&](const char* revision, const std::string& mark = "") {
            std::string text;
            for (int i = 0; i < count; ++i)
                text += std::to_string(i) + "  adapter " + std::to_string(i / 8) + " target " +
                        std::to_string(i % 8) + "  TESKARO CDR-S2          " + revision + mark +
                        "\n";
            return text;
        };
        const CliRun list = drives.Cli({"list"});
        EXPECT_EQ(list.Exit, 0) << name << list.Err;
        EXPECT_EQ(list.Out, listed("1.00")) << name;
        const Json json = Document(drives.Cli({"list", "--json"}));
        ASSERT_EQ(json.at("drives").size(), static_cast<std::size_t>(count)) << name;
        EXPECT_EQ(json.at("drives").back().at("index"), count - 1) << name;
        EXPECT_EQ(json.at("drives").back().at("adapter"), adapters - 1) << name;
        EXPECT_EQ(json.at("drives").back().at("target"), 7) << name;

        // Drive 9 is the second on adapter 1; the last is at the last adapter's target 7.
        const std::string last = std::to_string(count - 1);
        const CliRun two =
            drives.Cli({"flash", drives.Image(), "--drive", "9", "--drive", last, "--yes"});
        EXPECT_EQ(two.Exit, 0) << name << two.Err;
        EXPECT_NE(two.Out.find("2 of 2 drives written"), std::string::npos) << name << two.Out;
        EXPECT_EQ(drives.DownloadCommandsByPlace(),
                  (std::map<std::pair<int, int>, int>{{{1, 1}, 9}, {{adapters - 1, 7}, 9}}))
            << name;
        const CliRun beyond =
            drives.Cli({"flash", drives.Image(), "--drive", std::to_string(count), "--yes"});
        EXPECT_EQ(beyond.Exit, 1) << name;
        EXPECT_NE(beyond.Err.find("there is no drive " + std::to_string(count) + ": drives 0 to " +
                                  last + " are listed"),
                  std::string::npos)
            << name << beyond.Err;

        const CliRun all = drives.Cli({"flash", drives.Image(), "--all", "--yes"});
        EXPECT_EQ(all.Exit, 0) << name << all.Err;
        EXPECT_NE(all.Out.find(std::to_string(count) + " of " + std::to_string(count) +
                               " drives written"),
                  std::string::npos)
            << name << all.Out;
        const auto sent = drives.DownloadCommandsByPlace();
        EXPECT_EQ(sent.size(), static_cast<std::size_t>(count)) << name;
        for (const auto& [place, commands] : sent) {
            const bool namedBefore =
                place == std::pair{1, 1} || place == std::pair{adapters - 1, 7};
            EXPECT_EQ(commands, namedBefore ? 18 : 9)
                << name << ": adapter " << place.first << " target " << place.second;
        }
        EXPECT_EQ(drives.Cli({"list"}).Out,
                  listed("2.00", "  [pending (" + std::string(PendingNote) + ")]"))
            << name;
    }
}

// Every drive written at once holds files open: a limit too low for all of them, even raised to
// its hard value, refuses them all before the question rather than write some.
TEST(CliTower, WritesNoDriveWhenItMayNotOpenFilesForAllOfThem) {
    struct Row {
        const char* Name;
        int Soft;
        int Hard;
        int Exit;
        std::string Code;  // of the JSON document's error; empty for none
    };
    // Sixteen drives take 4 files each and 64 beside them: 128.
    const std::vector<Row> rows{
        {"hard_limit_too_low", 100, 100, 1, "too_many_drives"},
        {"soft_limit_raised_to_the_hard_one", 20, 4096, 0, ""},
    };
    for (const Row& row : rows) {
        Drives drives(Rack(2));
        const CliRun run = drives.CliWithOpenFiles(
            row.Soft, row.Hard, {"flash", drives.Image(), "--all", "--yes", "--json"});
        EXPECT_EQ(run.Exit, row.Exit) << row.Name << run.Err;
        const Json document = Document(run);
        const Json error =
            document.is_object() ? document.value("error", Json::object()) : Json::object();
        EXPECT_EQ(error.value("code", ""), row.Code) << row.Name << document;
        if (row.Code.empty()) {
            EXPECT_EQ(drives.DownloadCommands(), 16 * 9) << row.Name;
            continue;
        }
        EXPECT_EQ(error.value("message", ""),
                  "16 drives at once need 128 open files, more than the 100 this program may "
                  "open (ulimit -n): nothing was sent to any drive; raise the limit, or name "
                  "fewer drives with --drive")
            << row.Name;
        EXPECT_EQ(drives.DownloadCommands(), 0) << row.Name;
        EXPECT_EQ(run.Err.find("writing "), std::string::npos) << row.Name << run.Err;
    }
}

}  // namespace
}  // namespace teskaro::cli
