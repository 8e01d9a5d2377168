// The download engine on its own: no window, no global state. Two drives written at once from
// two threads, each receiving exactly what it would receive alone; one drive never written by
// two downloads; and the image file watched, not read, between the commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "BlockPlan.h"
#include "DownloadAttempt.h"
#include "DownloadEngine.h"
#include "DriveCommands.h"
#include "ExecuteScsiCommand.h"
#include "FakeTransport.h"
#include "FlashOutcome.h"
#include "FlashState.h"
#include "ImageFileWatch.h"
#include "SampleImage.h"
#include "SimTestSupport.h"
#include "SimTransport.h"
#include "TempDir.h"

namespace teskaro {
namespace {

using testing::FakeTransport;
using testing::Inquire;
using testing::ReadLines;
using testing::TempDir;

// A CD-ROM drive of the sample model; every command takes latencyMs.
SimDriveDescription Drive(std::uint8_t target, int latencyMs) {
    SimDriveDescription drive = BuiltInSimDriveSet().Drives[1];
    drive.Target = target;
    drive.LatencyMs = latencyMs;
    drive.FinalMs = 0;
    return drive;
}

SimDriveSet SetOf(std::vector<SimDriveDescription> drives) {
    SimDriveSet set;
    set.Drives = std::move(drives);
    return set;
}

SampleImageSpec ImageFor(std::uint32_t seed, const std::string& revision) {
    SampleImageSpec spec;
    spec.Seed = seed;
    spec.Revision = revision;
    return spec;
}

// A job for the drive at adapter 0, target, checked as discovery checks it: asked who it is.
DownloadJob JobFor(Transport& drives, std::uint8_t target, const std::vector<std::uint8_t>& image) {
    DownloadJob job;
    job.Drives = &drives;
    job.Target = target;
    std::array<std::uint8_t, InquiryIdentityLength> inquiry{};
    EXPECT_EQ(ExecuteScsiCommand(drives, 0, target, InquiryCommand.data(),
                                 static_cast<int>(InquiryCommand.size()), inquiry.data(),
                                 static_cast<std::uint32_t>(inquiry.size())),
              SS_COMP);
    job.Identity = IdentityFromInquiry(inquiry);
    job.Image = image;
    job.Plan = *PlanDownload(static_cast<std::int32_t>(image.size()), 60, 9);
    return job;
}

// The lines of a trace that name the drive at adapter 0, target.
std::vector<std::string> LinesOf(const std::vector<std::string>& trace, int target) {
    const std::string place = "\"adapter\":0,\"target\":" + std::to_string(target) + ",";
    std::vector<std::string> lines;
    for (const std::string& line : trace)
        if (line.find(place) != std::string::npos) lines.push_back(line);
    return lines;
}

// What the drive at target receives when image is written to it alone, on a transport of its
// own.
std::vector<std::string> TraceAlone(std::uint8_t target, const std::vector<std::uint8_t>& image,
                                    const TempDir& dir) {
    const std::filesystem::path trace = dir.Path() / ("alone-" + std::to_string(target) + ".log");
    SimTransport drives(SetOf({Drive(target, 0)}), {.TraceFile = trace});
    DownloadEngine engine(JobFor(drives, target, image));
    DownloadProgress quiet;
    EXPECT_EQ(engine.Run(quiet).End, DownloadEnd::Done);
    return ReadLines(trace);
}

TEST(DownloadEngine, TwoDrivesWrittenAtOnceFromTwoThreadsEachGetExactlyItsImage) {
    TempDir dir;
    const auto first = MakeSampleImage(ImageFor(1, "2.00"));
    const auto second = MakeSampleImage(ImageFor(7, "2.10"));
    const std::filesystem::path tracePath = dir.Path() / "both.log";
    SimTransport drives(SetOf({Drive(1, 2), Drive(3, 2)}), {.TraceFile = tracePath});

    // Each download waits before its second command until the other has sent its first, so the
    // two are under way, each holding its drive, at the same time.
    std::latch bothStarted(2);
    const StopRequest meet = [&bothStarted](int number, int /*count*/) {
        if (number == 2) bothStarted.arrive_and_wait();
        return std::string();
    };
    DownloadResult firstResult;
    DownloadResult secondResult;
    std::thread one([&] {
        DownloadEngine engine(JobFor(drives, 1, first));
        DownloadProgress quiet;
        firstResult = engine.Run(quiet, meet);
    });
    std::thread two([&] {
        DownloadEngine engine(JobFor(drives, 3, second));
        DownloadProgress quiet;
        secondResult = engine.Run(quiet, meet);
    });
    one.join();
    two.join();

    EXPECT_EQ(firstResult.End, DownloadEnd::Done);
    EXPECT_EQ(secondResult.End, DownloadEnd::Done);
    EXPECT_EQ(firstResult.CommandsSent, 9);
    EXPECT_EQ(secondResult.CommandsSent, 9);

    // Byte for byte what each drive gets when written alone: every command block, data length
    // and data digest, in order, and nothing of the other drive's.
    const auto both = ReadLines(tracePath);
    const auto oneLines = LinesOf(both, 1);
    const auto twoLines = LinesOf(both, 3);
    EXPECT_EQ(oneLines, TraceAlone(1, first, dir));
    EXPECT_EQ(twoLines, TraceAlone(3, second, dir));
    // Each drive: asked who it is when its job was made and again once held, with its list of
    // vital product data pages (no serial page: it gives none), then nine download commands.
    ASSERT_EQ(oneLines.size(), 12u);
    EXPECT_EQ(both.size(), 24u);
    // Each took its own image as its firmware.
    EXPECT_EQ(Inquire(drives, 0, 1).Revision(), "2.00");
    EXPECT_EQ(Inquire(drives, 0, 3).Revision(), "2.10");
    // The two really ran side by side: each drive's first download command came before the
    // other's second.
    auto downloadAt = [&both](int target, int nth) {
        const std::string place =
            "\"adapter\":0,\"target\":" + std::to_string(target) + ",\"cdb\":\"ff";
        for (std::size_t at = 0; at < both.size(); ++at)
            if (both[at].find(place) != std::string::npos && --nth == 0) return at;
        return both.size();
    };
    EXPECT_LT(downloadAt(1, 1), downloadAt(3, 2));
    EXPECT_LT(downloadAt(3, 1), downloadAt(1, 2));
}

TEST(DownloadEngine, OneDriveIsNeverWrittenByTwoDownloadsAtOnce) {
    const auto image = MakeSampleImage(ImageFor(1, "2.00"));
    SimTransport drives(SetOf({Drive(1, 0)}), {});
    DownloadEngine writing(JobFor(drives, 1, image));

    // While the first download holds the drive, a second one on it is refused with nothing sent.
    DownloadResult second;
    const StopRequest secondTriesNow = [&](int number, int /*count*/) {
        if (number == 1) {
            DownloadEngine again(JobFor(drives, 1, image));
            DownloadProgress quiet;
            second = again.Run(quiet);
        }
        return std::string();
    };
    DownloadProgress quiet;
    EXPECT_EQ(writing.Run(quiet, secondTriesNow).End, DownloadEnd::Done);
    EXPECT_EQ(second.End, DownloadEnd::DriveBusy);
    EXPECT_EQ(second.CommandsSent, 0);
    EXPECT_EQ(second.Detail.Line,
              "simulated drives: this program is already writing the drive at adapter 0 target "
              "1: one download at a time to a drive");

    // Given back at the outcome: the next download has it.
    DownloadEngine next(JobFor(drives, 1, image));
    EXPECT_EQ(next.Run(quiet).End, DownloadEnd::Done);
}

// What a download of an image file does when the file is changed after command 2.
struct FileChange {
    const char* Name;
    void (*Change)(const std::filesystem::path& file);
};

void OverwriteOneByte(const std::filesystem::path& file) {
    std::FILE* out = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    std::fseek(out, 500000, SEEK_SET);
    std::fputc(0x5A, out);
    std::fclose(out);
}
void RenameOver(const std::filesystem::path& file) {
    const auto other = file.string() + ".new";
    std::filesystem::copy_file(file, other);  // the very same bytes, another file
    std::filesystem::rename(other, file);
}
void Delete(const std::filesystem::path& file) {
    std::filesystem::remove(file);
}
void Append(const std::filesystem::path& file) {
    std::FILE* out = std::fopen(file.c_str(), "ab");
    ASSERT_NE(out, nullptr);
    std::fputc(0, out);
    std::fclose(out);
}

void PrintTo(const FileChange& change, std::ostream* out) {
    *out << change.Name;
}

class DownloadEngineFile : public ::testing::TestWithParam<FileChange> {};

TEST_P(DownloadEngineFile, AChangedFileStopsTheDownloadBeforeTheNextCommand) {
    TempDir dir;
    const SampleImageSpec spec = ImageFor(1, "2.00");
    const auto image = MakeSampleImage(spec);
    const std::filesystem::path path = dir.WriteImage("image.bin", spec);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ImageFileWatch watch(path.string(), image);
    ASSERT_TRUE(watch.HoldsImage(file));

    FakeTransport drive;
    drive.AddDrive(0, 1, 0x05, "TESKARO", "CDR-S2", "1.00");
    int commands = 0;
    drive.OnSubmit = [&](const ScsiRequest& request) {
        if (IsDownloadCommand(request.Cdb.data()) && ++commands == 2) GetParam().Change(path);
    };
    DownloadJob job = JobFor(drive, 1, image);
    job.File = &watch;
    DownloadEngine engine(job);
    DownloadProgress quiet;
    const DownloadResult result = engine.Run(quiet);
    std::fclose(file);

    EXPECT_EQ(result.End, DownloadEnd::FileChanged);
    EXPECT_EQ(result.CommandsSent, 2);
    EXPECT_EQ(drive.DownloadCommands().size(), 2u) << "nothing after the change";
    EXPECT_EQ(drive.Releases, 1) << "the drive is given back";
    EXPECT_EQ(watch.BytesRead(), image.size()) << "looked at between commands, not read";
}

INSTANTIATE_TEST_SUITE_P(Changes, DownloadEngineFile,
                         ::testing::Values(FileChange{"OverwrittenInPlace", OverwriteOneByte},
                                           FileChange{"RenamedOver", RenameOver},
                                           FileChange{"Deleted", Delete},
                                           FileChange{"Appended", Append}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(DownloadEngine, AnUnchangedFileIsReadOnceMoreBeforeTheFinalCommandAndNoMore) {
    TempDir dir;
    const SampleImageSpec spec = ImageFor(1, "2.00");
    const auto image = MakeSampleImage(spec);
    const std::filesystem::path path = dir.WriteImage("image.bin", spec);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ImageFileWatch watch(path.string(), image);
    ASSERT_TRUE(watch.HoldsImage(file));

    FakeTransport drive;
    drive.AddDrive(0, 1, 0x05, "TESKARO", "CDR-S2", "1.00");
    DownloadJob job = JobFor(drive, 1, image);
    job.File = &watch;
    DownloadEngine engine(job);
    DownloadProgress quiet;
    EXPECT_EQ(engine.Run(quiet).End, DownloadEnd::Done);
    std::fclose(file);
    EXPECT_EQ(drive.DownloadCommands().size(), 9u);
    EXPECT_EQ(watch.BytesRead(), 2 * image.size()) << "a file written just now is compared again";
}

// An image whose file had settled long before its bytes were read, and has not changed since,
// is not read again at all: its identity and times vouch for it.
TEST(DownloadEngine, ASettledUnchangedFileIsNotReadAgain) {
    TempDir dir;
    const SampleImageSpec spec = ImageFor(1, "2.00");
    const auto image = MakeSampleImage(spec);
    const std::filesystem::path path = dir.WriteImage("image.bin", spec);
    const auto identity = IdentityOfPath(path.string());
    ASSERT_TRUE(identity);
    // Its bytes read two seconds after its last change.
    const ReadFileMark read{*identity, identity->ChangedNs + 2'000'000'000};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ImageFileWatch watch(path.string(), image, read);
    ASSERT_TRUE(watch.HoldsImage(file));

    FakeTransport drive;
    drive.AddDrive(0, 1, 0x05, "TESKARO", "CDR-S2", "1.00");
    DownloadJob job = JobFor(drive, 1, image);
    job.File = &watch;
    DownloadEngine engine(job);
    DownloadProgress quiet;
    EXPECT_EQ(engine.Run(quiet).End, DownloadEnd::Done);
    EXPECT_EQ(watch.BytesRead(), 0u);

    // Written again, with the same bytes: its times no longer vouch for it, so it is read and
    // compared, and still holds the image.
    WriteSampleImage(spec, path.string());
    ImageFileWatch again(path.string(), image, read);
    EXPECT_TRUE(again.HoldsImage(file));
    EXPECT_EQ(again.BytesRead(), image.size());
    std::fclose(file);
}

// What the window says on stderr about an attempt its box only calls a failure.
TEST(DownloadAttempt, WhyADownloadDidNotGoThroughIsOneLine) {
    DownloadResult changed;
    changed.End = DownloadEnd::FileChanged;
    changed.CommandCount = 9;
    changed.CommandsSent = 3;
    DownloadAttempt attempt;
    TakeResult(attempt, changed);
    EXPECT_EQ(WhyNotDone(attempt),
              "download stopped after 3 of 9 download commands: the image file changed after it "
              "was checked, or could not be read in full; the final command was not sent");

    DownloadResult busy;
    busy.End = DownloadEnd::DriveBusy;
    busy.CommandCount = 9;
    attempt = {};
    TakeResult(attempt, busy);
    EXPECT_EQ(WhyNotDone(attempt),
              "download refused: the drive could not be had for this program alone (another "
              "program is using it); nothing was sent");

    // A drive that is not the one checked: its reason, then its own advice.
    DownloadResult stranger;
    stranger.End = DownloadEnd::DriveChanged;
    stranger.Refusal = "the device at /dev/sg1 is now \"A\", not the \"B\" that was checked";
    stranger.RefusalAdvice = "scan again";
    attempt = {};
    TakeResult(attempt, stranger);
    EXPECT_EQ(attempt.Reason, stranger.Refusal);
    EXPECT_EQ(WhyNotDone(attempt),
              "download refused: the device at /dev/sg1 is now \"A\", not the \"B\" that was "
              "checked; nothing was sent; scan again");

    // A drive's own failure is said by the transport's line; a download that went says nothing.
    for (const DownloadEnd end : {DownloadEnd::BlockFailed, DownloadEnd::Done}) {
        DownloadResult result;
        result.End = end;
        result.Status = end == DownloadEnd::Done ? SS_COMP : SS_ERR;
        attempt = {};
        TakeResult(attempt, result);
        EXPECT_EQ(WhyNotDone(attempt), "");
    }
}

// Once held, the drive is asked who it is: any byte of its answer that differs from what was
// recorded when it was checked, or no answer at all, and nothing is sent to it.
struct Stranger {
    const char* Name;
    std::function<void(FakeTransport&)> Replace;  // what stands at the drive's place now
    const char* Said;                             // in the refusal's line
};

void PrintTo(const Stranger& stranger, std::ostream* out) {
    *out << stranger.Name;
}

class DownloadEngineStranger : public ::testing::TestWithParam<Stranger> {};

TEST_P(DownloadEngineStranger, IsSentNothing) {
    const auto image = MakeSampleImage(ImageFor(1, "2.00"));
    FakeTransport drive;
    drive.AddDrive(0, 1, 0x05, "TESKARO", "CDR-S2", "1.00");
    DownloadJob job = JobFor(drive, 1, image);
    GetParam().Replace(drive);
    drive.Sent.clear();
    DownloadEngine engine(job);
    DownloadProgress quiet;
    const DownloadResult result = engine.Run(quiet);

    EXPECT_EQ(result.End, DownloadEnd::DriveChanged);
    EXPECT_EQ(result.CommandsSent, 0);
    ASSERT_EQ(drive.Sent.size(), 1u) << "one INQUIRY and nothing more";
    EXPECT_EQ(drive.Sent[0].Cdb[0], 0x12);
    EXPECT_EQ(drive.Holds, 1);
    EXPECT_EQ(drive.Releases, 1) << "the drive is given back";
    EXPECT_NE(result.Refusal.find(GetParam().Said), std::string::npos) << result.Refusal;
    EXPECT_EQ(RefusalLine(result.Refusal, result.RefusalAdvice),
              result.Refusal + "; nothing was sent; scan again");
    EXPECT_TRUE(result.Refusal.ends_with("that was checked")) << result.Refusal;
}

INSTANTIATE_TEST_SUITE_P(
    Confirmation, DownloadEngineStranger,
    ::testing::Values(
        Stranger{
            "AnotherModel",
            [](FakeTransport& d) { d.AddDrive(0, 1, 0x05, "OTHERCO", "OTHERDRIVE-9", "1.00"); },
            R"(is now "OTHERCO" "OTHERDRIVE-9" "1.00" (type 0x05), not the "TESKARO" )"
            R"("CDR-S2" "1.00" (type 0x05) that was checked)"},
        Stranger{"ADiskOfTheSameName",
                 [](FakeTransport& d) { d.AddDrive(0, 1, 0x00, "TESKARO", "CDR-S2", "1.00"); },
                 R"(is now "TESKARO" "CDR-S2" "1.00" (type 0x00))"},
        Stranger{"TheDriveWrittenBySomeoneElse",
                 [](FakeTransport& d) { d.AddDrive(0, 1, 0x05, "TESKARO", "CDR-S2", "3.00"); },
                 R"(is now "TESKARO" "CDR-S2" "3.00" (type 0x05))"},
        // A zero byte is one of the field's bytes: it neither ends the field nor equals a space.
        Stranger{"AZeroWhereTheDriveHadASpace",
                 [](FakeTransport& d) {
                     d.InquiryData[{0, 1}][15] = 0;
                 },
                 R"(is now "TESKARO\x00" "CDR-S2")"},
        Stranger{"ANodeThatNoLongerAnswers",
                 [](FakeTransport& d) {
                     d.InquiryStatus[{0, 1}] = SS_ERR;
                 },
                 "did not say who it is, so it can't be the drive that was checked"}),
    [](const auto& row) { return std::string(row.param.Name); });

// Once held and answering as recorded, the drive is asked for its serial number on the same
// descriptor: when the scan read one, the drive must give that one, and one where the scan read
// none, or none where it read one, is another drive. A scan that did not ask (the window's) checks
// nothing, and the serial is kept for the attempt either way.
struct SerialRow {
    const char* Name;
    std::optional<std::string> Now;  // what the held drive gives; nothing: no serial page
    bool VitalProductData;           // false: an old drive with no such pages at all
    ScannedSerial Scanned;
    DownloadEnd End;
    const char* Said;  // in the refusal; empty when written
};

void PrintTo(const SerialRow& row, std::ostream* out) {
    *out << row.Name;
}

class DownloadEngineSerial : public ::testing::TestWithParam<SerialRow> {};

TEST_P(DownloadEngineSerial, IsTheScannedOneOrTheDriveGetsNothing) {
    const SerialRow& row = GetParam();
    TempDir dir;
    const auto tracePath = dir.Path() / "trace";
    SimDriveDescription drive = Drive(1, 0);
    drive.Serial = row.Now;
    drive.VitalProductData = row.VitalProductData;
    SimTransport drives(SetOf({drive}), {.TraceFile = tracePath});
    const auto image = MakeSampleImage(ImageFor(1, "2.00"));
    DownloadJob job = JobFor(drives, 1, image);
    job.Serial = row.Scanned;
    DownloadEngine engine(job);
    DownloadProgress quiet;
    const DownloadResult result = engine.Run(quiet);

    EXPECT_EQ(result.End, row.End) << result.Refusal;
    EXPECT_TRUE(result.SerialAsked);
    EXPECT_EQ(result.Serial, row.Now);
    // After the job's own INQUIRY: the held drive's INQUIRY, its page list, the serial page when
    // the list names it; the downloads only when the serial is the one checked.
    auto trace = ReadLines(tracePath);
    ASSERT_FALSE(trace.empty());
    trace.erase(trace.begin());
    const std::size_t asked = row.Now ? 3 : 2;
    const std::size_t downloads = row.End == DownloadEnd::Done ? 9 : 0;
    ASSERT_EQ(trace.size(), asked + downloads);
    EXPECT_NE(trace[0].find(R"("cdb":"120000002400")"), std::string::npos) << trace[0];
    EXPECT_NE(trace[1].find(R"("cdb":"12010000ff00")"), std::string::npos) << trace[1];
    if (row.Now) {
        EXPECT_NE(trace[2].find(R"("cdb":"12018000ff00")"), std::string::npos) << trace[2];
    }
    EXPECT_EQ(result.CommandsSent, static_cast<int>(downloads));
    if (row.End == DownloadEnd::Done) {
        EXPECT_EQ(result.Refusal, "");
        EXPECT_EQ(Inquire(drives, 0, 1).Revision(), "2.00");
        return;
    }
    EXPECT_EQ(Inquire(drives, 0, 1).Revision(), "1.00");
    EXPECT_EQ(result.Refusal, "the device at simulated adapter 0 target 1" + std::string(row.Said));
    EXPECT_EQ(result.RefusalAdvice, "scan again");

    // The attempt records the serial the held drive gave, and the refusal as its reason.
    DownloadAttempt attempt;
    attempt.Serial = row.Scanned.Serial.value_or("");
    TakeResult(attempt, result);
    EXPECT_EQ(attempt.Outcome, AttemptOutcome::Refused);
    EXPECT_EQ(attempt.Serial, row.Now.value_or(""));
    EXPECT_EQ(attempt.Reason, result.Refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Confirmation, DownloadEngineSerial,
    ::testing::Values(
        SerialRow{"TheSameSerial", "SER-A", true, {true, "SER-A"}, DownloadEnd::Done, ""},
        SerialRow{"TheOtherDriveOfAPair",
                  "SER-B",
                  true,
                  {true, "SER-A"},
                  DownloadEnd::DriveChanged,
                  R"( gives serial number "SER-B", not the "SER-A" that was checked)"},
        // One character more is another serial, not a longer spelling of the same.
        SerialRow{"ASerialThatStartsTheSame",
                  "SER-AB",
                  true,
                  {true, "SER-A"},
                  DownloadEnd::DriveChanged,
                  R"( gives serial number "SER-AB", not the "SER-A" that was checked)"},
        SerialRow{"NoSerialWhereTheScanReadOne",
                  std::nullopt,
                  true,
                  {true, "SER-A"},
                  DownloadEnd::DriveChanged,
                  R"( gives no serial number, not the "SER-A" that was checked)"},
        SerialRow{"ASerialWhereTheScanReadNone",
                  "SER-B",
                  true,
                  {true, std::nullopt},
                  DownloadEnd::DriveChanged,
                  R"( gives serial number "SER-B", but the drive that was checked gave none)"},
        SerialRow{
            "NoSerialThenAndNow", std::nullopt, true, {true, std::nullopt}, DownloadEnd::Done, ""},
        SerialRow{"AnOldDriveWithNoPagesThenAndNow",
                  std::nullopt,
                  false,
                  {true, std::nullopt},
                  DownloadEnd::Done,
                  ""},
        SerialRow{
            "NotAskedAtTheScan", "SER-B", true, {false, std::nullopt}, DownloadEnd::Done, ""}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace teskaro
