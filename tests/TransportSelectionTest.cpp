// TESKARO_DRIVES parsed, the choice of transport from it, and the errors a bad value gives.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "SimTestSupport.h"
#include "TransportSelection.h"

namespace teskaro {
namespace {

using testing::ScopedEnvironment;
using testing::TempDir;

const std::filesystem::path Fixtures = TESKARO_SIM_FIXTURES;

// The simulated drives keep their state in a temporary folder, never the user's home.
class TransportSelection : public ::testing::Test {
protected:
    // The transport TESKARO_DRIVES=drives chooses (nothing: unset).
    Expected<TransportChoice> Choose(const std::optional<std::string>& drives) const {
        return ChooseTransport(
            ParseSettings({.Drives = drives, .SimState = state_.Path().string()}));
    }

    TempDir state_;
};

TEST_F(TransportSelection, UnsetOrScsiMeansTheRealDrives) {
    for (const auto& setting : {std::optional<std::string>{}, std::optional<std::string>{"scsi"}}) {
        const auto choice = Choose(setting);
        ASSERT_TRUE(choice) << choice.Problem().Message();
        EXPECT_EQ(choice->Kind, TransportKind::RealDrives);
        EXPECT_NE(choice->Drives, nullptr);
    }
}

TEST_F(TransportSelection, SimMeansTheBuiltInSet) {
    const auto choice = Choose("sim");
    ASSERT_TRUE(choice) << choice.Problem().Message();
    EXPECT_EQ(choice->Kind, TransportKind::SimulatedDrives);
    EXPECT_EQ(choice->Drives->GetSupportInfo(), 0x0101u);
    EXPECT_EQ(testing::Inquire(*choice->Drives, 0, 1).Data[0], 0x05);
}

TEST_F(TransportSelection, SimFileMeansTheSetInTheFile) {
    const auto choice = Choose("sim:" + (Fixtures / "two-adapters.drives").string());
    ASSERT_TRUE(choice) << choice.Problem().Message();
    EXPECT_EQ(choice->Kind, TransportKind::SimulatedDrives);
    EXPECT_EQ(choice->Drives->GetSupportInfo(), 0x0102u);
    const auto plus = testing::Inquire(*choice->Drives, 1, 7);
    EXPECT_EQ(plus.Status, SS_COMP);
    EXPECT_EQ(std::string(plus.Data.begin() + 16, plus.Data.begin() + 32), "CDR S2 PLUS     ");
}

// What shell completion offers after --drive: the drives a scan would list, numbered alike, with
// nothing sent to any of them. Real drives come from sysfs alone (a fixture tree here: no device
// node exists to be opened); simulated drives from their set, with no trace or state touched.
TEST_F(TransportSelection, DrivesAreFoundWithoutACommandAsAScanNumbersThem) {
    struct Place {
        int Adapter;
        int Target;
        bool operator==(const Place&) const = default;
    };
    auto places = [](const std::vector<FoundDrive>& drives) {
        std::vector<Place> found;
        for (const FoundDrive& drive : drives) found.push_back({drive.Adapter, drive.Target});
        return found;
    };
    // The disk at 2:0:0:0, target 9 of 10:0, LUN 1 and the device without an sg node are not
    // listed: host 2 is adapter 0, 10:0 adapter 1, 10:1 adapter 2.
    const auto found = [](const std::optional<std::string>& drives,
                          const std::string& sysfsRoot = "/sys") {
        return DrivesWithoutCommands(ParseDrivesSetting(drives), sysfsRoot);
    };
    const auto real = found(std::nullopt, TESKARO_SYSFS_FIXTURES "/two-hosts");
    EXPECT_EQ(places(real), (std::vector<Place>{{0, 1}, {1, 3}, {2, 0}}));
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(real.front().Entry, "TESKARO CDR-S2          1.00");
    EXPECT_TRUE(found("scsi", TESKARO_SYSFS_FIXTURES "/no-sg").empty());

    // Even a trace and a state folder in the environment are left alone.
    const auto trace = state_.Path() / "trace";
    ScopedEnvironment tracing("TESKARO_SIM_TRACE", trace.string());
    ScopedEnvironment keeping("TESKARO_SIM_STATE", state_.Path().string());
    const auto simulated = found("sim:" + (Fixtures / "two-adapters.drives").string());
    EXPECT_EQ(places(simulated), (std::vector<Place>{{0, 1}, {1, 7}}));
    EXPECT_EQ(places(found("sim")), (std::vector<Place>{{0, 1}}));
    EXPECT_FALSE(std::filesystem::exists(trace));
    EXPECT_TRUE(std::filesystem::is_empty(state_.Path()));
    EXPECT_TRUE(found("bogus").empty());
    EXPECT_TRUE(found("sim:" + (state_.Path() / "absent").string()).empty());
    EXPECT_TRUE(found("replay:" + std::string(TESKARO_RECORDINGS) + "/success.jsonl").empty());
}

TEST_F(TransportSelection, EnvironmentIsRead) {
    ScopedEnvironment drives("TESKARO_DRIVES", "sim");
    ScopedEnvironment keeping("TESKARO_SIM_STATE", state_.Path().string());
    const auto choice = ChooseTransport(ParseSettings(SettingsFromEnvironment()));
    ASSERT_TRUE(choice) << choice.Problem().Message();
    EXPECT_EQ(choice->Kind, TransportKind::SimulatedDrives);
}

// Each form of the value, parsed once: which drives, the file as written, and their kind. Only a
// value that names no drives at all is refused here; a file that is missing or empty is found
// out when the drives are chosen.
TEST(DrivesSettingTest, ParsesEachFormOnce) {
    using Source = DrivesSetting::Source;
    struct Row {
        std::optional<std::string> Value;
        Source From;
        std::string File;
        TransportKind Kind;
    };
    const std::vector<Row> rows{
        {std::nullopt, Source::RealDrives, "", TransportKind::RealDrives},
        {"scsi", Source::RealDrives, "", TransportKind::RealDrives},
        {"sim", Source::BuiltInSet, "", TransportKind::SimulatedDrives},
        {"sim:a b.drives", Source::SetFile, "a b.drives", TransportKind::SimulatedDrives},
        {"sim:", Source::SetFile, "", TransportKind::SimulatedDrives},
        {"sim:sim:x", Source::SetFile, "sim:x", TransportKind::SimulatedDrives},
        {"replay:s.jsonl", Source::Replay, "s.jsonl", TransportKind::SimulatedDrives},
        {"replay:", Source::Replay, "", TransportKind::SimulatedDrives},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Value.value_or("(unset)"));
        const auto parsed = ParseDrivesSetting(row.Value);
        ASSERT_TRUE(parsed) << parsed.Problem().Message();
        EXPECT_EQ(parsed->From, row.From);
        EXPECT_EQ(parsed->File, row.File);
        EXPECT_EQ(parsed->Kind(), row.Kind);
    }
    for (const std::string value : {"", "SIM", "scsi ", " sim", "replay", "x"}) {
        const auto parsed = ParseDrivesSetting(value);
        ASSERT_FALSE(parsed) << value;
        EXPECT_TRUE(parsed.Problem().Message().starts_with("TESKARO_DRIVES: unknown value \""))
            << parsed.Problem().Message();
        EXPECT_EQ(ParseSettings({.Drives = value}).Drives.Problem(), parsed.Problem());
    }
}

// A replay is never taken for the real drives, so its flash is never kept in the real drives'
// history, whatever its recording was made on.
TEST_F(TransportSelection, AReplayIsNeverTheRealDrives) {
    const std::string recording = std::string(TESKARO_RECORDINGS) + "/lio-success.jsonl";
    const ProgramSettings settings = ParseSettings({.Drives = "replay:" + recording});
    ASSERT_TRUE(settings.Drives);
    EXPECT_EQ(settings.Drives->Kind(), TransportKind::SimulatedDrives);
    const auto choice = ChooseTransport(settings);
    ASSERT_TRUE(choice) << choice.Problem().Message();
    EXPECT_EQ(choice->Kind, TransportKind::SimulatedDrives);
    EXPECT_EQ(choice->Name, "scsi");
    EXPECT_TRUE(SupportReady(choice->Drives->GetSupportInfo()));
}

TEST_F(TransportSelection, RefusedValuesSayWhatToDo) {
    TempDir folder;
    const auto bad = folder.Path() / "bad.drives";
    std::ofstream(bad) << "# fine\ndrive adapter=0 target=9 vendor=A product=B revision=1\n";
    const auto missing = folder.Path() / "missing.drives";

    struct Row {
        std::string Setting;
        std::string Error;
        int Code = 0;  // the system's error number when the set file could not be read
    };
    const std::vector<Row> rows{
        {"x", "TESKARO_DRIVES: unknown value \"x\": use scsi, sim, sim:FILE or replay:FILE"},
        {"", "TESKARO_DRIVES: unknown value \"\": use scsi, sim, sim:FILE or replay:FILE"},
        {"SIM", "TESKARO_DRIVES: unknown value \"SIM\": use scsi, sim, sim:FILE or replay:FILE"},
        {"sim:",
         "TESKARO_DRIVES: sim: needs a file after the colon: use scsi, sim, sim:FILE or "
         "replay:FILE"},
        {"sim:" + bad.string(), "TESKARO_DRIVES: " + bad.string() + ":2: target 9 outside 0..7"},
        {"sim:" + missing.string(),
         "TESKARO_DRIVES: can't open the drive set " + missing.string() +
             ": there is no such file; check the path",
         ENOENT},
        {"sim:" + folder.Path().string(),
         "TESKARO_DRIVES: can't open the drive set " + folder.Path().string() +
             ": it is a folder, not a regular file; name the file inside it"},
        {"replay:",
         "TESKARO_DRIVES: replay: needs a file after the colon: use scsi, sim, sim:FILE "
         "or replay:FILE"},
        {"replay:" + missing.string(),
         "TESKARO_DRIVES: can't open the recording " + missing.string() +
             ": there is no such file; check the path",
         ENOENT},
        // Outside bytes are shown escaped, never passed to the terminal.
        {"\x1b[2J",
         "TESKARO_DRIVES: unknown value \"\\x1b[2J\": use scsi, sim, sim:FILE or replay:FILE"},
    };
    for (const Row& row : rows) {
        const auto choice = Choose(row.Setting);
        ASSERT_FALSE(choice) << row.Setting;
        EXPECT_EQ(choice.Problem().Message(), row.Error);
        EXPECT_EQ(choice.Problem().Code(), row.Code) << row.Setting;
    }
}

}  // namespace
}  // namespace teskaro
