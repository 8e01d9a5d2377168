// teskaro-cli flash on a terminal: the lines drawn in place, their widths and a resize, and the
// question asked before writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "ExpectedValue.h"
#include "FlashHistory.h"
#include "TerminalOutput.h"

namespace teskaro {
namespace {

using testing::CdrS2Image;
using testing::CliProcess;
using testing::CliRun;
using testing::CountStartingWith;
using testing::DownloadPrefix;
using testing::DriveSet;
using testing::Frames;
using testing::InquiryCdb;
using testing::Launch;
using testing::Lines;
using testing::MakeSim;
using testing::ReadText;
using testing::ReadTrace;
using testing::RunCli;
using testing::RunCliOnATerminal;
using testing::RunCliWith;
using testing::TempDir;
using testing::WaitFor;

// On a terminal each phase is one line redrawn in place: the blocks with their rate and the time
// left, then the final command's time, and never a percentage of a job the drive does not
// measure out.
// On a narrow terminal every frame fits in one line less a column, so no redraw wraps and
// starts a line of its own: the blocks are still one line, redrawn in place.
TEST(CliFlash, OnANarrowTerminalEveryFrameFitsItsWidth) {
    TempDir folder;
    const auto sim = MakeSim(folder,
                             "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 "
                             "revision=1.00 block_kib=60 latency_ms=20 final_ms=1200\n");
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const CliRun run = RunCliOnATerminal(folder, {"flash", image, "--yes"}, sim.Variables(), 44);
    ASSERT_EQ(run.Exit, 0) << run.Err;
    std::size_t frames = 0;
    for (const std::string& line : Lines(run.Err)) {
        std::istringstream in(line);
        for (std::string frame; std::getline(in, frame, '\r');) {
            if (frame.starts_with("teskaro-cli: ")) continue;  // a note is a line, not a frame
            EXPECT_LE(frame.size(), 43u) << frame;
            ++frames;
        }
    }
    EXPECT_GE(frames, 9u) << run.Err;
    const auto lines = Frames(run.Err);
    ASSERT_EQ(lines.size(), 2u) << run.Err;
    EXPECT_TRUE(lines[0].back().starts_with("blocks [######")) << lines[0].back();
}

// A terminal made narrower while a line is drawn (its size set, then SIGWINCH, as the kernel
// tells the terminal's programs) gets that line drawn again at once at its new width, long before
// the next block would have drawn it: the frame that follows the resize is still "0/2".
TEST(CliFlash, ALineDrawnInPlaceFollowsAResizeAtOnce) {
    TempDir folder;
    const auto sim = MakeSim(folder,
                             "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 "
                             "revision=1.00 block_kib=60 latency_ms=1500\n");
    SampleImageSpec twoBlocks;
    twoBlocks.Size = 2 * 61440 + 32768;
    twoBlocks.CommandCount = 3;
    const std::string image = folder.WriteImage("fw.bin", twoBlocks);
    std::optional<std::size_t> resizedAt;
    const auto narrow = [&](const std::string& soFar, int terminal, pid_t program) {
        if (resizedAt || soFar.find("] 0/2") == std::string::npos) return;
        const winsize size{.ws_row = 24, .ws_col = 30, .ws_xpixel = 0, .ws_ypixel = 0};
        ioctl(terminal, TIOCSWINSZ, &size);
        kill(program, SIGWINCH);
        resizedAt = soFar.size();
    };
    const CliRun run =
        RunCliOnATerminal(folder, {"flash", image, "--yes"}, sim.Variables(), 80, narrow);
    ASSERT_EQ(run.Exit, 0) << run.Err;
    ASSERT_TRUE(resizedAt.has_value()) << run.Err;
    // The rest of the blocks' line, frame by frame, as drawn (blanks and all).
    const std::string after = run.Err.substr(*resizedAt);
    std::vector<std::string> frames;
    std::istringstream in(after.substr(0, after.find('\n')));
    for (std::string frame; std::getline(in, frame, '\r');)
        if (!frame.empty()) frames.push_back(frame);
    ASSERT_GE(frames.size(), 3u) << after;  // the redraw, then blocks 1 and 2
    for (const std::string& frame : frames) EXPECT_LE(frame.size(), 29u) << frame;
    EXPECT_EQ(frames[0], "blocks [" + std::string(16, ' ') + "] 0/2") << after;
    EXPECT_TRUE(frames[1].starts_with("blocks 1/2, ")) << frames[1];
}

TEST(CliFlash, OnATerminalDrawsOneLineAPhaseWithRateTimeLeftAndTheFinalCommandsTime) {
    TempDir folder;
    const auto sim = MakeSim(folder,
                             "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 "
                             "revision=1.00 block_kib=60 latency_ms=40 final_ms=2600\n");
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const CliRun run = RunCliOnATerminal(folder, {"flash", image, "--yes"}, sim.Variables());
    ASSERT_EQ(run.Exit, 0) << run.Err;
    // Standard output is no terminal: the same results as ever.
    EXPECT_EQ(run.Out,
              "writing " + image +
                  " (TESKARO CDR-S2, revision 1.00 -> 2.00) to drive 0 (adapter 0 target 1)\n"
                  "DOWNLOAD OK!!: the drive starts on its new firmware once it is powered "
                  "off and on\n");
    EXPECT_EQ(run.Err.find('%'), std::string::npos) << run.Err;
    // No colour, no escape sequence: carriage returns and blanks redraw the line.
    EXPECT_EQ((run.Out + run.Err).find('\x1b'), std::string::npos) << run.Err;

    const auto lines = Frames(run.Err);
    ASSERT_EQ(lines.size(), 2u) << run.Err;
    // Blocks: one frame before the first and one after each of the eight.
    const auto& blocks = lines[0];
    ASSERT_EQ(blocks.size(), 9u) << run.Err;
    EXPECT_EQ(blocks[0], "blocks [" + std::string(30, ' ') + "] 0/8");
    const std::regex sending(
        R"(blocks \[#+ +\] ([1-7])/8, [0-9.]+ (B|KiB|MiB)/s, ([0-9]+) s left)");
    for (int k = 1; k <= 7; ++k) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(blocks[k], match, sending)) << blocks[k];
        EXPECT_EQ(match[1].str(), std::to_string(k));
        EXPECT_GE(std::stoi(match[3].str()), 1) << "time left is rounded up: " << blocks[k];
    }
    EXPECT_TRUE(
        std::regex_match(blocks[8], std::regex(R"(blocks \[#{30}\] 8/8, [0-9.]+ (B|KiB|MiB)/s, )"
                                               R"(took [0-9.]+ s)")))
        << blocks[8];
    // The final command: its time, counting up once a second, until the drive answers.
    const auto& final = lines[1];
    ASSERT_GE(final.size(), 3u) << run.Err;
    EXPECT_EQ(final.front(), "final command: the drive is programming its flash, 0 s so far");
    EXPECT_NE(std::find(final.begin(), final.end(),
                        "final command: the drive is programming its flash, 2 s so far"),
              final.end())
        << run.Err;
    EXPECT_TRUE(
        std::regex_match(final.back(), std::regex(R"(final command: answered after [3-9] s)")))
        << final.back();
}

// The final command's time beside its usual range once the history holds enough successes of
// the drive's model, on a terminal and in plain lines; past three times the range's top it is
// said once, on a line of its own, and the drive is still waited for to its answer, whose time
// is kept with the attempt.
TEST(CliFlash, TheFinalCommandsTimeShowsItsUsualRangeAndAnUnusualWaitIsSaidOnce) {
    const std::string usually = ", usually 0.4-0.5 s on this model";
    const std::string unusual = "teskaro-cli: the final command has taken ";
    struct Case {
        bool Terminal;
        int Successes;  // seeded before the flash: fewer than three give no range
    };
    for (const Case one : {Case{true, 3}, Case{false, 3}, Case{true, 2}, Case{false, 2}}) {
        SCOPED_TRACE(std::string(one.Terminal ? "terminal" : "lines") + ", " +
                     std::to_string(one.Successes) + " successes");
        TempDir folder;
        const auto sim = MakeSim(folder,
                                 "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 "
                                 "revision=1.00 block_kib=60 final_ms=2600\n");
        const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
        const std::filesystem::path historyPath =
            std::filesystem::path(sim.State) / "simulated-history.db";
        {
            // The model as flash records it, from a flash of its own.
            ASSERT_EQ(RunCli(folder, {"flash", image, "--yes"}, sim.Variables()).Exit, 0);
            auto history = testing::ValueOrFail(OpenHistory(historyPath));
            ASSERT_TRUE(history);
            DownloadAttempt seeded = testing::ValueOrFail(history->Newest(1)).Attempts.at(0);
            // The flash's own success has its time, which no longer counts here.
            ASSERT_TRUE(seeded.FinalCommandMs);
            EXPECT_GE(*seeded.FinalCommandMs, 2600);
            seeded.Outcome = AttemptOutcome::CommandFailed;
            ASSERT_TRUE(history->Record(seeded));
            for (int i = 0; i < one.Successes; ++i) {
                seeded.Id = 0;
                seeded.Outcome = AttemptOutcome::Done;
                seeded.FinalCommandMs = std::array{400, 420, 500}[static_cast<std::size_t>(i)];
                // Before the flash to come, which is then the newest row.
                seeded.Started -= std::chrono::seconds(10);
                ASSERT_TRUE(history->Record(seeded));
            }
        }
        const CliRun run =
            one.Terminal ? RunCliOnATerminal(folder, {"flash", image, "--yes"}, sim.Variables())
                         : RunCli(folder, {"flash", image, "--yes"}, sim.Variables());
        ASSERT_EQ(run.Exit, 0) << run.Err;
        const bool ranged = one.Successes >= 3;
        if (one.Terminal) {
            const auto lines = Frames(run.Err);
            ASSERT_GE(lines.size(), 2u) << run.Err;
            EXPECT_EQ(lines[1].front(),
                      "final command: the drive is programming its flash, 0 s so far" +
                          (ranged ? usually : std::string()));
        } else {
            EXPECT_NE(run.Err.find("final command sent: waiting for the drive to program its "
                                   "flash" +
                                   (ranged ? usually : std::string()) + "\n"),
                      std::string::npos)
                << run.Err;
        }
        std::size_t said = 0;
        for (std::size_t at = run.Err.find(unusual); at != std::string::npos;
             at = run.Err.find(unusual, at + 1))
            ++said;
        EXPECT_EQ(said, ranged ? 1u : 0u) << run.Err;
        if (ranged) {
            EXPECT_NE(run.Err.find("over 3 times the 0.5 s it takes at most on this model: "
                                   "unusually long, but the drive may still be writing its "
                                   "flash, so it is waited for and never stopped\n"),
                      std::string::npos)
                << run.Err;
        }
        EXPECT_NE(run.Out.find("DOWNLOAD OK!!"), std::string::npos) << run.Out;
        auto history = testing::ValueOrFail(OpenHistoryToRead(historyPath));
        ASSERT_TRUE(history);
        const DownloadAttempt last = testing::ValueOrFail(history->Newest(1)).Attempts.at(0);
        EXPECT_EQ(last.Outcome, AttemptOutcome::Done);
        ASSERT_TRUE(last.FinalCommandMs);
        EXPECT_GE(*last.FinalCommandMs, 2600);
    }
}

// Each drive of a tower names its model's usual range on its own "final command sent" line, and
// each drive whose final command passes three times the range's top says so once, with its
// place; the others never do, and every drive is still waited for to its answer.
TEST(CliFlash, EachDriveOfATowerShowsItsUsualRangeAndAnUnusualWaitOnce) {
    TempDir folder;
    // Drive 0 takes longer than three times the seeded top (0.5 s), drive 1 less.
    const auto sim = MakeSim(folder,
                             "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 "
                             "revision=1.00 block_kib=60 final_ms=2600\n"
                             "drive adapter=0 target=2 vendor=TESKARO product=CDR-S2 "
                             "revision=1.00 block_kib=60 final_ms=300\n");
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const std::filesystem::path historyPath =
        std::filesystem::path(sim.State) / "simulated-history.db";
    {
        // The model as flash records it, from a flash of the fast drive's own, made a failure
        // so that only the times seeded after it count.
        ASSERT_EQ(RunCli(folder, {"flash", image, "--yes", "--drive", "1"}, sim.Variables()).Exit,
                  0);
        auto history = testing::ValueOrFail(OpenHistory(historyPath));
        ASSERT_TRUE(history);
        DownloadAttempt seeded = testing::ValueOrFail(history->Newest(1)).Attempts.at(0);
        seeded.Outcome = AttemptOutcome::CommandFailed;
        ASSERT_TRUE(history->Record(seeded));
        for (const int ms : {400, 420, 500}) {
            seeded.Id = 0;
            seeded.Outcome = AttemptOutcome::Done;
            seeded.FinalCommandMs = ms;
            seeded.Started -= std::chrono::seconds(10);
            ASSERT_TRUE(history->Record(seeded));
        }
    }
    const CliRun run = RunCli(folder, {"flash", image, "--all", "--yes"}, sim.Variables());
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Out.find("2 of 2 drives written"), std::string::npos) << run.Out;
    const std::string unusual = "the final command has taken ";
    const auto linesStartingWith = [lines = Lines(run.Err)](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(), [&prefix](const std::string& line) {
            return line.starts_with(prefix);
        });
    };
    struct Drive {
        std::string Place;
        long Unusual;  // how often the unusual wait is said for it
    };
    for (const Drive& drive :
         {Drive{"drive 0 (adapter 0 target 1): ", 1}, Drive{"drive 1 (adapter 0 target 2): ", 0}}) {
        SCOPED_TRACE(drive.Place);
        EXPECT_EQ(linesStartingWith(drive.Place +
                                    "final command sent: waiting for the drive to program its "
                                    "flash, usually 0.4-0.5 s on this model"),
                  1)
            << run.Err;
        EXPECT_EQ(linesStartingWith("teskaro-cli: " + drive.Place + unusual), drive.Unusual)
            << run.Err;
    }
    EXPECT_NE(run.Err.find("teskaro-cli: drive 0 (adapter 0 target 1): the final command has "
                           "taken 2 s, over 3 times the 0.5 s it takes at most on this model: "
                           "unusually long, but the drive may still be writing its flash, so it "
                           "is waited for and never stopped\n"),
              std::string::npos)
        << run.Err;
    // The slow drive's answer was waited for: its row holds the whole final command.
    auto history = testing::ValueOrFail(OpenHistoryToRead(historyPath));
    ASSERT_TRUE(history);
    for (const DownloadAttempt& row : testing::ValueOrFail(history->Newest(2)).Attempts) {
        SCOPED_TRACE("target " + std::to_string(row.Target.value_or(-1)));
        EXPECT_EQ(row.Outcome, AttemptOutcome::Done);
        ASSERT_TRUE(row.FinalCommandMs);
        EXPECT_GE(*row.FinalCommandMs, row.Target == 1 ? 2600 : 300);
    }
}

TEST(TerminalLines, TellRateTimeLeftAndTimeTakenAsTheyAreKnown) {
    using std::chrono::milliseconds;
    struct Row {
        int Sent;
        int Count;
        std::int64_t BlockBytes;
        long Ms;
        std::string Line;
    };
    const std::string bar3 = "[###########                   ]";
    for (const Row& row : {
             // Nothing is known of the rate before the first block has gone.
             Row{0, 8, 61440, 0, "blocks [" + std::string(30, ' ') + "] 0/8"},
             // 5 blocks left at 300 ms each: 1.5 s, rounded up.
             Row{3, 8, 61440, 900, "blocks " + bar3 + " 3/8, 200 KiB/s, 2 s left"},
             Row{3, 8, 512, 3000, "blocks " + bar3 + " 3/8, 512 B/s, 5 s left"},
             Row{1, 100, 65536, 1000,
                 "blocks [                              ] 1/100, 64 KiB/s, "
                 "1 min 39 s left"},
             Row{8, 8, 61440, 460,
                 "blocks [" + std::string(30, '#') +
                     "] 8/8, 1.0 MiB/s, "
                     "took 0.5 s"},
             Row{8, 8, 61440, 62500,
                 "blocks [" + std::string(30, '#') +
                     "] 8/8, 8 KiB/s, took "
                     "1 min 03 s"},
         }) {
        EXPECT_EQ(cli::BlocksLine(row.Sent, row.Count, row.BlockBytes, milliseconds(row.Ms)),
                  row.Line);
    }
    EXPECT_EQ(cli::FinalCommandLine(milliseconds(1499), false),
              "final command: the drive is programming its flash, 1 s so far");
    EXPECT_EQ(cli::FinalCommandLine(milliseconds(125'600), true),
              "final command: answered after 2 min 06 s");
}

// Made for a narrow terminal, a line keeps what it tells: the bar shrinks, then goes, before a
// count, a rate or a time would be cut off; the final command's seconds still show.
TEST(TerminalLines, MadeForANarrowTerminalKeepTheirNumbers) {
    using std::chrono::milliseconds;
    struct Row {
        int Sent;
        std::size_t Room;
        std::string Line;
    };
    for (const Row& row : {
             // Room enough: as wide as ever.
             Row{3, 79, "blocks [###########                   ] 3/8, 200 KiB/s, 2 s left"},
             // 43 columns (a terminal of 44): a bar of 9.
             Row{3, 43, "blocks [###      ] 3/8, 200 KiB/s, 2 s left"},
             Row{0, 43, "blocks [                              ] 0/8"},
             Row{0, 29, "blocks [                ] 0/8"},
             Row{8, 43, "blocks [#######] 8/8, 200 KiB/s, took 2.4 s"},
             // Too little room for a bar worth showing: the numbers alone.
             Row{3, 38, "blocks 3/8, 200 KiB/s, 2 s left"},
             Row{3, 20, "blocks 3/8, 200 KiB/s, 2 s left"},
         }) {
        SCOPED_TRACE(row.Room);
        const std::string line =
            cli::BlocksLine(row.Sent, 8, 61440, milliseconds(row.Sent * 300), row.Room);
        EXPECT_EQ(line, row.Line);
    }
    EXPECT_EQ(cli::FinalCommandLine(milliseconds(12'000), false, 43),
              "final command: programming, 12 s so far");
    EXPECT_EQ(cli::FinalCommandLine(milliseconds(12'000), false, 79),
              "final command: the drive is programming its flash, 12 s so far");
    // The range goes first when the room is short, the seconds last.
    const cli::UsualRange usual{milliseconds(8'000), milliseconds(12'000)};
    EXPECT_EQ(cli::FinalCommandLine(milliseconds(9'000), false, 0, usual),
              "final command: the drive is programming its flash, 9 s so far, usually 8-12 s on "
              "this model");
    EXPECT_EQ(cli::FinalCommandLine(milliseconds(9'000), false, 70, usual),
              "final command: programming, 9 s so far, usually 8-12 s on this model");
    EXPECT_EQ(cli::FinalCommandLine(milliseconds(9'000), false, 43, usual),
              "final command: programming, 9 s so far");
    EXPECT_EQ(cli::FinalCommandLine(milliseconds(3'000), true, 43),
              "final command: answered after 3 s");
}

// The confirmation on a terminal: the question names the image, the revisions and the drive.
// A usual range in the unit its top reads best in, and one time when both ends read the same.
TEST(TerminalLines, TellAUsualRangeInTheUnitItsTopReadsBestIn) {
    using std::chrono::milliseconds;
    struct Row {
        long long Low, High;
        const char* Text;
    };
    const Row rows[] = {
        {0, 0, "usually 0.0 s on this model"},
        {300, 480, "usually 0.3-0.5 s on this model"},
        {8'000, 9'960, "usually 8.0-10.0 s on this model"},
        {8'000, 12'000, "usually 8-12 s on this model"},
        {9'400, 9'600, "usually 9.4-9.6 s on this model"},
        {10'400, 10'600, "usually 10-11 s on this model"},
        {11'600, 12'400, "usually 12 s on this model"},
        {50'000, 125'000, "usually 50 s to 2 min 05 s on this model"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(cli::UsualRangeText({milliseconds(row.Low), milliseconds(row.High)}), row.Text);
}

TEST(CliFlash, AsksOnATerminalAndWritesOnlyAfterYes) {
    struct Row {
        const char* Name;
        std::string Answer;
        int Exit;
        int DownloadCommands;
    };
    for (const Row& row :
         {Row{"no", "n\n", 1, 0}, Row{"empty", "\n", 1, 0}, Row{"yes", "y\n", 0, 9}}) {
        TempDir folder;
        const auto sim = MakeSim(folder, DriveSet(0));
        const std::string image = folder.WriteImage("fw.bin", CdrS2Image());

        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string terminal = ptsname(master);
        const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        ASSERT_EQ(write(master, row.Answer.data(), row.Answer.size()),
                  static_cast<ssize_t>(row.Answer.size()));

        const CliRun run =
            RunCliWith(folder, {"flash", image},
                       Launch{.Environment = sim.Variables(), .StdinPath = terminal});
        close(slave);
        close(master);
        EXPECT_EQ(run.Exit, row.Exit) << row.Name << run.Err;
        EXPECT_TRUE(run.Err.starts_with("Write " + image +
                                        " (TESKARO CDR-S2, revision 1.00 -> 2.00) to drive 0 "
                                        "(adapter 0 target 1)? [y/N] "))
            << row.Name << run.Err;
        const auto trace = ReadTrace(sim.Trace);
        EXPECT_EQ(CountStartingWith(trace, DownloadPrefix), row.DownloadCommands) << row.Name;
        // The scan's eight, and the one that asks the held drive who it is before it is written.
        EXPECT_EQ(CountStartingWith(trace, InquiryCdb), row.DownloadCommands > 0 ? 9 : 8)
            << row.Name;
    }
}

// The question describes what will be written: a file replaced while the question waits is not
// written in its place.
TEST(CliFlash, WritesNothingButTheImageTheQuestionDescribed) {
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(0));
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);

    CliProcess flash(TESKARO_CLI_PATH, folder, {"flash", image},
                     Launch{.Environment = sim.Variables(), .StdinPath = terminal});
    const bool asked =
        WaitFor([&] { return ReadText(flash.ErrPath()).find("[y/N] ") != std::string::npos; });
    // Another image for the same drive, of another size, command count and revision.
    SampleImageSpec other = CdrS2Image();
    other.Size = 1048576;
    other.CommandCount = 17;
    other.Revision = "3.00";
    WriteSampleImage(other, image);
    const std::string yes = "y\n";
    EXPECT_EQ(write(master, yes.data(), yes.size()), static_cast<ssize_t>(yes.size()));
    const CliRun run = flash.Wait();
    close(slave);
    close(master);

    ASSERT_TRUE(asked) << run.Err;
    EXPECT_TRUE(run.Err.starts_with("Write " + image +
                                    " (TESKARO CDR-S2, revision 1.00 -> 2.00) to drive 0 "
                                    "(adapter 0 target 1)? [y/N] "))
        << run.Err;
    EXPECT_EQ(run.Exit, 1) << run.Err;
    EXPECT_NE(run.Err.find("changed or vanished after it was checked"), std::string::npos)
        << run.Err;
    EXPECT_EQ(CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix), 0);
    const CliRun list = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_NE(list.Out.find("TESKARO CDR-S2          1.00"), std::string::npos) << list.Out;
}

}  // namespace
}  // namespace teskaro
