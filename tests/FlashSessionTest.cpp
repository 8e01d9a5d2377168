// The image of a flash is read once and hashed once, whichever way it is written: to one drive,
// or to a tower of drives that share its one buffer and never read its file again after the
// first drive's check.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "AcceptedImage.h"
#include "CliArguments.h"
#include "Commands.h"
#include "ExpectedValue.h"
#include "FlashOutcome.h"
#include "FlashReport.h"
#include "ImageFileWatch.h"
#include "ImageReport.h"
#include "SampleImage.h"
#include "SimTransport.h"
#include "TempDir.h"
#include "TerminalOutput.h"
#include "TowerFlash.h"

namespace teskaro {
namespace {

using testing::TempDir;
using testing::ValueOrFail;

std::string DriveLines(int count) {
    std::string text;
    for (int target = 1; target <= count; ++target)
        text += "drive adapter=0 target=" + std::to_string(target) +
                " vendor=\"TESKARO\" product=\"CDR-S2\" revision=\"1.00\" block_kib=60 "
                "final_ms=0\n";
    return text;
}

struct FlashCase {
    const char* name;
    int drives;  // 1: a plain flash; more: every drive at once
};

void PrintTo(const FlashCase& row, std::ostream* out) {
    *out << row.name;
}

class OneHashPerFlash : public ::testing::TestWithParam<FlashCase> {};

TEST_P(OneHashPerFlash, TheAcceptedBytesAreHashedOnceAndEveryDriveIsWritten) {
    const FlashCase& row = GetParam();
    TempDir folder;
    const std::string imagePath = folder.WriteImage("image.bin", SampleImageSpec{});
    const SimDriveSet set = ValueOrFail(ParseSimDriveSet(DriveLines(row.drives)));
    SimTransport drives(set, SimTransportOptions{folder.Path() / "state", {}});

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    cli::FlashReport report;
    cli::CliArguments arguments;
    arguments.Command = cli::CliCommand::Flash;
    arguments.Image = imagePath;
    arguments.Yes = true;
    arguments.All = row.drives > 1;
    const std::uint64_t before = ImageDigestPasses();
    int exit = -1;
    {
        cli::TerminalOutput output(out, err, cli::ProgressStyle::Lines);
        if (row.drives == 1) {
            exit = cli::RunFlashOn(arguments, output, nullptr, false,
                                   {.Drives = drives, .Simulated = true, .Report = &report});
        } else {
            // As flash hands a tower over: the image inspected, accepted, then every drive.
            const cli::ImageReport image = cli::InspectImage(imagePath);
            ASSERT_TRUE(image.Accepted) << image.Refusal;
            const AcceptedImage accepted =
                AcceptedImage::Accept(image.Image, image.ImageRead, *image.Plan);
            exit =
                cli::FlashDrives(arguments, output, nullptr, image, accepted, drives, true, report);
        }
    }
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(exit, cli::ExitDone);
    EXPECT_EQ(ImageDigestPasses() - before, 1u);
    // Every drive took the image: each answers with the new revision.
    for (int target = 1; target <= row.drives; ++target)
        EXPECT_EQ(drives.DriveRevision(0, static_cast<std::uint8_t>(target)), "2.00")
            << "target " << target;
}

INSTANTIATE_TEST_SUITE_P(Flash, OneHashPerFlash,
                         ::testing::Values(FlashCase{"plain", 1}, FlashCase{"tower", 4}),
                         [](const auto& test) { return std::string(test.param.name); });

// A tower asks the history how long its model's final command usually takes once, before the
// first drive starts, however many drives it writes; each drive's line shows the answer.
TEST(TowerUsualFinal, IsLookedUpOnceForTheModelAndShownOnEveryDrivesLine) {
    TempDir folder;
    const std::string imagePath = folder.WriteImage("image.bin", SampleImageSpec{});
    const SimDriveSet set = ValueOrFail(ParseSimDriveSet(DriveLines(3)));
    SimTransport drives(set, SimTransportOptions{folder.Path() / "state", {}});
    const cli::ImageReport image = cli::InspectImage(imagePath);
    ASSERT_TRUE(image.Accepted) << image.Refusal;
    const AcceptedImage accepted = AcceptedImage::Accept(image.Image, image.ImageRead, *image.Plan);
    cli::CliArguments arguments;
    arguments.Command = cli::CliCommand::Flash;
    arguments.Image = imagePath;
    arguments.Yes = true;
    arguments.All = true;

    std::vector<std::string> asked;
    const cli::UsualFinalLookup lookUp = [&asked](std::string_view model) {
        asked.emplace_back(model);
        return std::optional<cli::UsualRange>(
            cli::UsualRange{std::chrono::milliseconds(8'000), std::chrono::milliseconds(12'000)});
    };
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    cli::FlashReport report;
    int exit = -1;
    {
        cli::TerminalOutput output(out, err, cli::ProgressStyle::Lines);
        exit = cli::FlashDrives(arguments, output, nullptr, image, accepted, drives, true, report,
                                {}, lookUp);
    }
    std::rewind(err);
    std::string text;
    for (int c = std::fgetc(err); c != EOF; c = std::fgetc(err)) text += static_cast<char>(c);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(exit, cli::ExitDone) << text;
    ASSERT_EQ(asked.size(), 1u);
    // The model's text as the scan lists it and the history records it, blanks and all.
    EXPECT_TRUE(asked[0].starts_with("TESKARO CDR-S2")) << asked[0];
    for (int target = 1; target <= 3; ++target)
        EXPECT_NE(text.find("(adapter 0 target " + std::to_string(target) +
                            "): final command sent: waiting for the drive to program its flash, "
                            "usually 8-12 s on this model\n"),
                  std::string::npos)
            << text;
    // Answered at once, far inside the range: no drive says it took unusually long.
    EXPECT_EQ(text.find("unusually long"), std::string::npos) << text;
}

// A tower's drives each watch the image's file, opened anew; only the first may read it.
TEST(TowerImageWatch, OnlyTheFirstDriveReadsTheFileAndAChangedFileIsReadAgain) {
    TempDir folder;
    const std::string path = folder.WriteImage("image.bin", SampleImageSpec{});
    const auto bytes =
        std::make_shared<const std::vector<std::uint8_t>>(MakeSampleImage(SampleImageSpec{}));
    const std::span<const std::uint8_t> image(*bytes);

    // No read mark: the first watch compares the whole file.
    ImageFileWatch first(path, image);
    std::FILE* firstFile = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(first.HoldsImage(firstFile));
    EXPECT_EQ(first.BytesRead(), image.size());

    std::vector<std::FILE*> files;
    for (int drive = 0; drive < 3; ++drive) {
        ImageFileWatch later(path, image);
        files.push_back(std::fopen(path.c_str(), "rb"));
        EXPECT_TRUE(later.HoldsImageAs(files.back(), first));
        EXPECT_EQ(later.BytesRead(), 0u) << "drive " << drive + 1;
        EXPECT_TRUE(later.Unchanged());
    }

    // The file rewritten with other bytes after the first check: a later drive is not taken
    // on the first one's word, and finds the change.
    std::vector<std::uint8_t> other(bytes->begin(), bytes->end());
    other[0] ^= 0xFF;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(other.data()),
               static_cast<std::streamsize>(other.size()));
    ImageFileWatch changed(path, image);
    files.push_back(std::fopen(path.c_str(), "rb"));
    EXPECT_FALSE(changed.HoldsImageAs(files.back(), first));
    EXPECT_GT(changed.BytesRead(), 0u);

    std::fclose(firstFile);
    for (std::FILE* file : files) std::fclose(file);
}

}  // namespace
}  // namespace teskaro

namespace teskaro {
namespace {

// Each way the engine can end, as the one table has it: what the history records, what the
// program exits with, the JSON code and the start of the line said.
struct EndRow {
    DownloadEnd End;
    int Sent;  // commands that reached the drive
    const char* Word;
    int Exit;
    std::string_view Code;
    const char* LineStart;
};

TEST(OutcomeTable, EveryEndIsRecordedExitedCodedAndSaidFromOneRow) {
    const EndRow rows[] = {
        {DownloadEnd::Done, 9, "done", 0, "", "DOWNLOAD OK!!"},
        {DownloadEnd::FinalFailed, 9, "final-command-failed", 3, FinalCommandFailedError,
         "DOWNLOAD FAIL!!: the drive answered the final command with status 0x04"},
        {DownloadEnd::BlockFailed, 3, "command-failed", 2, DownloadFailedError,
         "DOWNLOAD FAIL!!: download command 3 of 9 failed"},
        {DownloadEnd::FileChanged, 4, "command-failed", 2, ImageChangedError,
         "DOWNLOAD FAIL!!: fw.bin changed while it was being written"},
        // A failure before anything reached the drive refused the download.
        {DownloadEnd::FileChanged, 0, "command-failed", 1, ImageChangedError,
         "DOWNLOAD FAIL!!: fw.bin changed"},
        {DownloadEnd::Interrupted, 5, "interrupted", 4, InterruptedError,
         "interrupted by SIGINT: 5 of 9 download commands were sent"},
        {DownloadEnd::DriveBusy, 0, "refused", 1, DriveBusyError,
         "DOWNLOAD FAIL!!: the drive could not be had"},
        {DownloadEnd::DriveChanged, 0, "refused", 1, DriveChangedError, "the drive changed"},
        {DownloadEnd::WorkerNotStarted, 8, "command-failed", 2, DownloadFailedError,
         "DOWNLOAD FAIL!!: the final command's thread could not be started after 8 of 9"},
    };
    for (const EndRow& row : rows) {
        DownloadResult result;
        result.End = row.End;
        result.CommandCount = 9;
        result.CommandsSent = row.Sent;
        result.Status = SS_ERR;
        result.Refusal = "the drive changed";
        if (row.End == DownloadEnd::Interrupted) result.StopReason = "SIGINT received";
        DownloadAttempt attempt;
        TakeResult(attempt, result);
        const FlashOutcome outcome = OutcomeOf(result, "SIGINT");
        const std::string line = LineOf(outcome, "fw.bin");
        SCOPED_TRACE(line);
        EXPECT_EQ(OutcomeName(attempt.Outcome), row.Word);
        EXPECT_EQ(ExitCodeOf(outcome), row.Exit);
        // The window's exit after a signal comes from the same table.
        EXPECT_EQ(AttemptExitCode(attempt), row.Exit);
        EXPECT_EQ(CodeOf(outcome), row.Code);
        EXPECT_EQ(line.rfind(row.LineStart, 0), 0u);
    }
}

}  // namespace
}  // namespace teskaro
