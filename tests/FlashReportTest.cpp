// What flash decides before it writes, and what it says at the end: the choice of drives and
// each one's verdict, a dry run that sends nothing that writes, --skip-current leaving a drive
// at the image's revision alone, and the one document of flash --json.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FlashVerdict.h"
#include "ProgramRun.h"
#include "SampleImage.h"
#include "Sha256.h"
#include "TempDir.h"

namespace teskaro::cli {
namespace {

using Json = nlohmann::json;

// The choice of drives and each one's verdict, from the identities discovery found.
TEST(CliFlashVerdict, TakesTheDrivesAndJudgesEachAsFlashWould) {
    const std::vector<ListedDrive> listed{
        {0, 0, 1, "TESKARO CDR-S2          1.00"},
        {1, 0, 3, "OTHER   CDR-X9          3.10"},
        {2, 1, 0, "TESKARO CDR-S2          2.00"},
        // A revision cut short by a zero byte is not the image's, however close.
        {3, 1, 2, "TESKARO CDR-S2          2.0"},
    };
    auto image = [](const char* model) {
        ImageIdentity identity{"fw.bin", {}, {}};
        identity.Model.Assign(model);
        identity.Revision.Assign("2.00");
        return identity;
    };
    struct Row {
        const char* Name;
        const char* Model;
        std::optional<int> Requested;
        bool SkipCurrent;
        int Index;  // the drive taken, -1 none
        Verdict Kind;
        std::string Code;
        std::string Words;  // in the reason or the error
    };
    const char* s2 = "TESKARO CDR-S2          ";
    const std::vector<Row> rows{
        {"first_of_the_model", s2, std::nullopt, false, 0, Verdict::Write, "", ""},
        {"first_of_the_model_skipping", s2, std::nullopt, true, 0, Verdict::Write, "", ""},
        {"named_drive_already_current", s2, 2, false, 2, Verdict::Write, "", ""},
        {"named_drive_already_current_skipped", s2, 2, true, 2, Verdict::Current, "", ""},
        {"revision_that_only_looks_current", s2, 3, true, 3, Verdict::Write, "", ""},
        {"other_model_refused_even_when_skipping", s2, 1, true, 1, Verdict::Refused,
         "different_model",
         "Different Model !!: fw.bin is for \"TESKARO CDR-S2\" but drive 1 is \"OTHER   "
         "CDR-X9\""},
        {"named_drive_not_listed", s2, 4, false, -1, Verdict::Refused, "no_such_drive",
         "there is no drive 4: drives 0 to 3 are listed (teskaro-cli list shows them)"},
        {"no_drive_of_the_model", "TESKARO CDR-S3          ", std::nullopt, true, -1,
         Verdict::Refused, "different_model",
         "no listed drive is a \"TESKARO CDR-S3\", the model fw.bin is for"},
    };
    for (const auto& row : rows) {
        const DriveChoice choice =
            ChooseDrives(listed, image(row.Model), row.Requested, row.SkipCurrent);
        if (row.Index < 0) {
            EXPECT_TRUE(choice.Drives.empty()) << row.Name;
            EXPECT_EQ(choice.Code, row.Code) << row.Name;
            EXPECT_NE(choice.Error.find(row.Words), std::string::npos) << row.Name << choice.Error;
            continue;
        }
        ASSERT_EQ(choice.Drives.size(), 1u) << row.Name;
        const DriveVerdict& drive = choice.Drives.front();
        EXPECT_EQ(drive.Drive.Index, row.Index) << row.Name;
        EXPECT_EQ(drive.Kind, row.Kind) << row.Name;
        EXPECT_EQ(drive.Code, row.Code) << row.Name;
        EXPECT_NE(drive.Reason.find(row.Words), std::string::npos) << row.Name << drive.Reason;
        EXPECT_EQ(drive.Reason.empty(), row.Kind != Verdict::Refused) << row.Name;
    }
}

// ---------------------------------------------------------------------------------------------
// teskaro-cli run as a program on simulated drives

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct CliRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// A disk at target 0, a TESKARO CDR-S2 at target 1 (listed as drive 0) that fails at download
// command failAt (0 never) and a drive of another model at target 3 (drive 1), with their state
// and trace in a folder of their own.
class Drives {
public:
    explicit Drives(int failAt = 0) {
        set_ = dir_.WriteBytes(
            "set.drives",
            "drive adapter=0 target=0 type=0 vendor=TESKARO product=SIMDISK revision=1.00\n"
            "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
            "final_ms=20 fail_at=" +
                std::to_string(failAt) +
                "\n"
                "drive adapter=0 target=3 vendor=OTHER product=CDR-X9 revision=3.10 block_kib=60 "
                "final_ms=20\n");
        image_ = dir_.WriteImage("fw.bin", SampleImageSpec{});
    }

    [[nodiscard]] const std::string& Image() const { return image_; }
    [[nodiscard]] std::string Trace() const { return dir_.File("trace"); }
    [[nodiscard]] std::string History() const { return dir_.File("state/simulated-history.db"); }

    CliRun Cli(const std::vector<std::string>& words) {
        const std::string tag = std::to_string(++runs_);
        const std::string out = dir_.File("out" + tag);
        const std::string err = dir_.File("err" + tag);
        const pid_t pid = testing::SpawnProgram(
            TESKARO_CLI_PATH, words,
            {"TESKARO_DRIVES=sim:" + set_, "TESKARO_SIM_STATE=" + dir_.File("state"),
             "TESKARO_SIM_TRACE=" + Trace()},
            "/dev/null", out, err);
        CliRun run;
        run.Exit = testing::WaitForExit(pid);
        run.Out = ReadText(out);
        run.Err = ReadText(err);
        return run;
    }

    // The command blocks the drives received, in order.
    [[nodiscard]] std::vector<std::string> Commands() const {
        std::vector<std::string> cdbs;
        for (const std::string& line : Lines(ReadText(Trace())))
            cdbs.push_back(Json::parse(line).at("cdb").get<std::string>());
        return cdbs;
    }
    [[nodiscard]] int DownloadCommands() const {
        int count = 0;
        for (const std::string& cdb : Commands()) count += cdb.starts_with("ff") ? 1 : 0;
        return count;
    }

private:
    testing::TempDir dir_;
    std::string set_;
    std::string image_;
    int runs_ = 0;
};

// The one document on stdout, parsed.
Json Document(const CliRun& run) {
    const auto lines = Lines(run.Out);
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

    // Nothing but the scan's INQUIRY reached any drive, and nothing was recorded.
    const auto commands = drives.Commands();
    EXPECT_EQ(commands.size(), 16u);
    for (const std::string& cdb : commands) EXPECT_EQ(cdb, "120000002400");
    EXPECT_FALSE(std::filesystem::exists(drives.History()));
    const CliRun list = drives.Cli({"list"});
    EXPECT_NE(list.Out.find(row.FlashFirst ? "CDR-S2          2.00" : "CDR-S2          1.00"),
              std::string::npos)
        << list.Out;
}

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

    std::filesystem::remove(drives.Trace());
    const CliRun again = drives.Cli({"flash", drives.Image(), "--yes", "--skip-current"});
    EXPECT_EQ(again.Exit, 0) << again.Err;
    EXPECT_EQ(again.Out,
              "drive 0 (adapter 0 target 1) is already at 2.00: left alone, nothing was sent "
              "(--skip-current)\n");
    EXPECT_EQ(drives.DownloadCommands(), 0);
    const CliRun json = drives.Cli({"flash", drives.Image(), "--yes", "--skip-current", "--json"});
    EXPECT_EQ(json.Exit, 0);
    const Json document = Document(json);
    EXPECT_EQ(document.at("drives")[0].at("outcome"), "current") << document;
    EXPECT_EQ(document.at("drives")[0].at("message"), "already at 2.00") << document;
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
    EXPECT_EQ(drives.DownloadCommands(), 9);
}

// The newest attempt of the history, as history --json gives it.
Json NewestAttempt(Drives& drives) {
    const CliRun history = drives.Cli({"history", "--json", "--limit", "1"});
    const Json document = Document(history);
    EXPECT_EQ(document.at("attempts").size(), 1u) << document;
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
        std::size_t Drives;  // chosen before the refusal
    };
    const std::vector<Row> rows{
        {"different_model", {"--drive", "1"}, "different_model", 1},
        {"no_such_drive", {"--drive", "6"}, "no_such_drive", 0},
        {"not_confirmed", {}, "not_confirmed", 0},
    };
    for (const auto& row : rows) {
        Drives drives;
        std::vector<std::string> words{"flash", drives.Image(), "--json"};
        if (row.Code != "not_confirmed") words.emplace_back("--yes");
        words.insert(words.end(), row.Options.begin(), row.Options.end());
        const CliRun run = drives.Cli(words);
        EXPECT_EQ(run.Exit, 1) << row.Name;
        const Json document = Document(run);
        EXPECT_EQ(document.at("error").at("code"), row.Code) << row.Name;
        EXPECT_EQ("teskaro-cli: " + document.at("error").at("message").get<std::string>() + "\n",
                  run.Err)
            << row.Name;
        EXPECT_EQ(document.at("drives").size(), row.Drives) << row.Name;
        EXPECT_EQ(document.at("history_id"), NewestAttempt(drives).at("id")) << row.Name;
        EXPECT_EQ(drives.DownloadCommands(), 0) << row.Name;
    }
}

}  // namespace
}  // namespace teskaro::cli
