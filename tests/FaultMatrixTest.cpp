// Every fault a drive or a file can throw at a download, on simulated drives: what the window
// shows, what the command line says and exits with, what reached the drive (by the digests of
// its trace), and what the drive ends up with. One table of faults for both front ends. Whatever
// happens to the file, the drive is sent nothing but the image as it was accepted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>

#include "Cli.h"
#include "CliArguments.h"
#include "Commands.h"
#include "DownHandler.h"
#include "DriveList.h"
#include "ExpectedValue.h"
#include "FakeTransport.h"
#include "FlashState.h"
#include "Hex.h"
#include "ImageRecord.h"
#include "OpenCommand.h"
#include "OutcomeBox.h"
#include "RecordingPort.h"
#include "Sha256.h"
#include "SimTransport.h"
#include "TempDir.h"
#include "TerminalOutput.h"

namespace teskaro {
namespace {

using testing::BoxLine;
using testing::RecordingPort;
using testing::TempDir;
using testing::ValueOrFail;

// 327680 bytes in 60 KiB blocks: five full blocks and a final one of 20 KiB.
constexpr std::int64_t ImageSize = 5 * 65536;
constexpr int BlockKiB = 60;
constexpr int Commands = 6;

enum class Outcome {
    Flashed,            // OK, the drive took the new revision, power-off requested
    BlockFailed,        // FAIL after a full block; no final command, no power-off
    FinalFailed,        // FAIL from the final command; power-off requested all the same
    RefusedBeforeSend,  // a box before the first download command; nothing sent
    DriveRefused,       // the drive can't be had or is not the one checked: the failure box,
                        // nothing sent
};

struct FaultRow {
    std::string name;
    std::string driveOptions;  // extra key=value words for the drive's line
    std::function<void(const std::string& image)> betweenOpenAndDownload;
    Outcome outcome;
    std::size_t downloadCommands;  // how many reached the drive
    bool threadsStart = true;
    bool powerOffAccepted = true;
    // Runs on the image's file once the drive has completed this many download commands.
    std::size_t changeAfterCommand = 0;
    std::function<void(const std::string& image)> duringDownload{};
    std::optional<SampleImageSpec> spec{};  // the image, when not the matrix's own
    std::string refusalBox = "Flash File Not Opened!!";
    // An earlier download succeeded just before, and its power-off request is still to come.
    bool afterPendingPowerOff = false;
    // Another program (another transport on the same state folder) holds the drive throughout.
    bool heldElsewhere = false;
    // Runs on the state folder once the other program holds the drive.
    std::function<void(const std::filesystem::path& stateFolder)> whileHeld{};
    // Something stands in the way of the drive's lock afterwards too, so nobody can have it.
    bool lockSpoiled = false;
    // Further checks once the outcome is known, given the test's folder.
    std::function<void(const std::filesystem::path& folder)> afterwards{};
    // DriveRefused: what the command line says, with the folder's name as {folder}.
    std::string refusalLine{};
};

void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

// Hands every command on to the drives and, once the drive has completed a given number of
// download commands, runs a step: the file changed between two commands, as a user could.
class BetweenCommands : public Transport {
public:
    explicit BetweenCommands(Transport& inner) : inner_(inner) {}
    std::uint32_t GetSupportInfo() override { return inner_.GetSupportInfo(); }
    ExclusiveHold BeginExclusive(std::uint8_t adapter, std::uint8_t target) override {
        return inner_.BeginExclusive(adapter, target);
    }
    void EndExclusive(std::uint8_t adapter, std::uint8_t target) override {
        inner_.EndExclusive(adapter, target);
    }
    [[nodiscard]] std::string NodeName(std::uint8_t adapter, std::uint8_t target) const override {
        return inner_.NodeName(adapter, target);
    }
    void Submit(ScsiRequest& request) override {
        inner_.Submit(request);
        if (request.Cdb[0] != 0xFF) return;
        request.Status.wait(SS_PENDING, std::memory_order_acquire);
        if (++downloads_ == after && step) step();
    }
    std::size_t after = 0;
    std::function<void()> step;

private:
    Transport& inner_;
    std::size_t downloads_ = 0;
};

struct TraceEntry {
    std::string Cdb;
    std::string Digest;
    int Status = 0;
};

// The exit code teskaro-cli flash ends with for a row: a download refused or stopped before its
// first command had gone sent nothing.
int CliExit(const FaultRow& row) {
    switch (row.outcome) {
        case Outcome::Flashed:
            return cli::ExitDone;
        case Outcome::BlockFailed:
            return row.downloadCommands == 0 ? cli::ExitRefused : cli::ExitBlockFailed;
        case Outcome::FinalFailed:
            return cli::ExitFinalFailed;
        case Outcome::RefusedBeforeSend:
        case Outcome::DriveRefused:
            return cli::ExitRefused;
    }
    return -1;
}

std::vector<TraceEntry> DownloadTrace(const std::string& path) {
    std::vector<TraceEntry> entries;
    std::ifstream in(path);
    const std::regex pattern(
        R"re("cdb":"([0-9a-f]+)".*"data_sha256":"([0-9a-f]{64})","status":([0-9]+)\})re");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, pattern))
            entries.push_back({match[1], match[2], std::stoi(match[3])});
    }
    return entries;
}

class FaultMatrix : public ::testing::TestWithParam<FaultRow> {
protected:
    std::unique_ptr<SimTransport> MakeDrives(const std::string& options) {
        const std::string text =
            "drive adapter=0 target=1 vendor=\"TESKARO\" product=\"CDR-S2\" revision=\"1.00\" "
            "block_kib=60 final_ms=0 " +
            options + "\n";
        const SimDriveSet set = ValueOrFail(ParseSimDriveSet(text));
        return std::make_unique<SimTransport>(
            set, SimTransportOptions{dir.Path() / "state", dir.Path() / "trace.jsonl"});
    }
    // The 65536 bytes a download command must carry: the accepted image's own bytes, then zeros.
    std::string ExpectedDigest(std::size_t command) const {
        std::vector<std::uint8_t> transfer(DownloadTransferLength, 0);
        const auto blockBytes = static_cast<std::size_t>(spec.BlockKiB) * 1024;
        const std::size_t offset = command * blockBytes;
        const std::size_t length = std::min<std::size_t>(
            command + 1 < static_cast<std::size_t>(spec.CommandCount) ? blockBytes
                                                                      : image.size() - offset,
            DownloadTransferLength);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), length, transfer.begin());
        return Sha256Hex(transfer);
    }

    TempDir dir;
    FlashState state;
    RecordingPort port;
    SampleImageSpec spec;
    std::vector<std::uint8_t> image;
};

// Another image of the matrix's size and record, with other bytes and another revision.
void WriteOtherImage(const std::string& file) {
    SampleImageSpec other;
    other.Size = ImageSize;
    other.BlockKiB = BlockKiB;
    other.CommandCount = Commands;
    other.Revision = "3.00";
    other.Seed = 7;
    WriteSampleImage(other, file);
}

TEST_P(FaultMatrix, WindowShowsTheOutcomeAndTheDriveGetsNothingButTheImage) {
    const FaultRow& row = GetParam();
    spec.Size = ImageSize;
    spec.BlockKiB = BlockKiB;
    spec.CommandCount = Commands;
    if (row.spec) spec = *row.spec;
    image = MakeSampleImage(spec);
    const std::string imagePath = dir.WriteImage("image.bin", spec);

    auto drives = MakeDrives(row.driveOptions);
    BetweenCommands transport(*drives);
    state.TransferBuffer = AllocateTransferBuffer();
    RunDriveDiscovery(state, port, port, transport);
    port.DialogAnswers.push_back(imagePath);
    ToolButton1Click(state, port, port);
    ASSERT_EQ(state.FlashFileSize, spec.Size);
    if (row.afterPendingPowerOff) {
        ToolButton2Click(state, port, port, transport);
        port.RunThreads();
        port.RunQueued();
        ASSERT_EQ(port.StaticText(StatusField::Status), "OK");
        ASSERT_TRUE(port.Timer) << "the earlier download's power-off request is still to come";
        std::filesystem::resize_file(dir.Path() / "trace.jsonl", 0);
        transport.after = Commands;  // counted from the earlier download's first command
    }
    if (row.betweenOpenAndDownload) row.betweenOpenAndDownload(imagePath);
    if (row.duringDownload) {
        transport.after += row.changeAfterCommand;
        transport.step = [&row, &imagePath] { row.duringDownload(imagePath); };
    }

    port.ThreadsStart = row.threadsStart;
    port.PowerOffAccepted = row.powerOffAccepted;
    port.Log.clear();
    port.Boxes.clear();
    std::unique_ptr<SimTransport> otherProgram;
    if (row.heldElsewhere) {
        otherProgram = MakeDrives("");
        ASSERT_TRUE(otherProgram->BeginExclusive(0, 1));
        if (row.whileHeld) row.whileHeld(dir.Path() / "state");
    }
    ToolButton2Click(state, port, port, transport);
    port.RunThreads();
    port.RunQueued();
    for (int tick = 0; tick < 3 && port.Timer; ++tick) Timer1Timer(state, port, port);
    if (otherProgram) otherProgram->EndExclusive(0, 1);
    if (!row.heldElsewhere && !row.lockSpoiled) {
        // The drive was given back at the outcome: another program may have it now.
        auto next = MakeDrives("");
        EXPECT_TRUE(next->BeginExclusive(0, 1));
        next->EndExclusive(0, 1);
    }

    // What reached the drive: only the image's own bytes, in order, and no more commands.
    const auto trace = DownloadTrace((dir.Path() / "trace.jsonl").string());
    ASSERT_EQ(trace.size(), row.downloadCommands);
    for (std::size_t k = 0; k < trace.size(); ++k) {
        SCOPED_TRACE("command " + std::to_string(k));
        EXPECT_EQ(trace[k].Digest, ExpectedDigest(k));
        const ImageSizes sizes = DeriveImageSizes(static_cast<std::int32_t>(spec.Size),
                                                  spec.BlockKiB, spec.CommandCount);
        const std::string byte5 = k + 1 == static_cast<std::size_t>(spec.CommandCount)
                                      ? HexDigits(static_cast<std::uint32_t>(sizes.FinalKiB), 2)
                                      : (k == 0 ? "00" : "ff");
        EXPECT_EQ(trace[k].Cdb, "ff00010000" + byte5 + "000000000000");
    }

    // What the window shows.
    std::vector<std::string> boxes;
    for (const auto& box : port.Boxes) boxes.push_back(box.Text);
    switch (row.outcome) {
        case Outcome::Flashed:
            EXPECT_EQ(boxes, std::vector<std::string>{"  DOWNLOAD OK!!  \nPower Off WINDOWS"});
            EXPECT_EQ(port.StaticText(StatusField::Status), "OK");
            EXPECT_EQ(port.Progress, 100);
            EXPECT_EQ(port.PowerOffRequests, 1);
            break;
        case Outcome::BlockFailed:
        case Outcome::DriveRefused:
            EXPECT_EQ(boxes, std::vector<std::string>{" DOWNLOAD FAIL!! "});
            EXPECT_EQ(port.StaticText(StatusField::Status), "FAIL");
            // None of its own; an earlier download's request is still made.
            EXPECT_EQ(port.PowerOffRequests, row.afterPendingPowerOff ? 1 : 0);
            break;
        case Outcome::FinalFailed:
            EXPECT_EQ(boxes, std::vector<std::string>{" DOWNLOAD FAIL!! \nPower Off WINDOWS"});
            EXPECT_EQ(port.StaticText(StatusField::Status), "FAIL");
            EXPECT_EQ(port.PowerOffRequests, 1);
            break;
        case Outcome::RefusedBeforeSend:
            EXPECT_EQ(boxes, std::vector<std::string>{row.refusalBox});
            EXPECT_EQ(port.StaticText(StatusField::Status), "READY");
            EXPECT_EQ(port.PowerOffRequests, 0);
            break;
    }
    EXPECT_FALSE(port.Timer);
    EXPECT_FALSE(port.Captured);
    EXPECT_EQ(port.Cursor, ScreenCursor::Default);
    EXPECT_FALSE(port.InhibitorHeld);
    EXPECT_TRUE(port.CommandsEnabled);
    EXPECT_EQ(port.QuitRequests, 0) << "the program goes on running";
    EXPECT_FALSE(state.FlashFile.IsOpen());

    // What the drive runs after a restart.
    drives.reset();
    auto restarted = MakeDrives("");
    EXPECT_EQ(restarted->DriveRevision(0, 1),
              row.outcome == Outcome::Flashed || row.afterPendingPowerOff ? spec.Revision : "1.00");
    if (row.outcome == Outcome::Flashed) {
        std::ifstream kept(dir.Path() / "state" / "drive-a0-t1.bin", std::ios::binary);
        const std::vector<std::uint8_t> flashed((std::istreambuf_iterator<char>(kept)), {});
        EXPECT_TRUE(flashed == image) << "the drive holds exactly the image";
    }
    if (row.afterwards) row.afterwards(dir.Path());
}

std::string ReadAll(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
    return text;
}

struct CliResult {
    int Exit = -1;
    std::string Out;
    std::string Err;
    std::vector<TraceEntry> Trace;
};

class FaultMatrixCli : public FaultMatrix {
protected:
    // teskaro-cli flash --yes on the row's image and drive, in a folder of its own; the folder's
    // name is left out of what it said.
    CliResult Flash(const FaultRow& row) {
        TempDir folder;
        spec.Size = ImageSize;
        spec.BlockKiB = BlockKiB;
        spec.CommandCount = Commands;
        if (row.spec) spec = *row.spec;
        image = MakeSampleImage(spec);
        const std::string imagePath = folder.WriteImage("image.bin", spec);
        const std::string text =
            "drive adapter=0 target=1 vendor=\"TESKARO\" product=\"CDR-S2\" revision=\"1.00\" "
            "block_kib=60 final_ms=0 " +
            row.driveOptions + "\n";
        const SimDriveSet set = ValueOrFail(ParseSimDriveSet(text));
        const auto stateFolder = folder.Path() / "state";
        SimTransport drives(set, SimTransportOptions{stateFolder, folder.Path() / "trace.jsonl"});
        BetweenCommands transport(drives);
        if (row.duringDownload) {
            transport.after = row.changeAfterCommand;
            transport.step = [&row, &imagePath] { row.duringDownload(imagePath); };
        }
        std::unique_ptr<SimTransport> otherProgram;
        if (row.heldElsewhere) {
            otherProgram =
                std::make_unique<SimTransport>(set, SimTransportOptions{stateFolder, {}});
            EXPECT_TRUE(otherProgram->BeginExclusive(0, 1));
            if (row.whileHeld) row.whileHeld(stateFolder);
        }

        cli::FlashTarget target{.Drives = transport, .Simulated = true};
        if (!row.threadsStart) target.StartWorker = [](std::function<void()>) { return false; };
        if (row.betweenOpenAndDownload)
            target.Confirmed = [&row, &imagePath] { row.betweenOpenAndDownload(imagePath); };
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        CliResult result;
        {
            cli::TerminalOutput output(out, err, cli::ProgressStyle::Lines);
            cli::CliArguments arguments;
            arguments.Command = cli::CliCommand::Flash;
            arguments.Image = imagePath;
            arguments.Yes = true;
            result.Exit = cli::RunFlashOn(arguments, output, nullptr, false, target);
        }
        if (otherProgram) otherProgram->EndExclusive(0, 1);
        auto anonymous = [&folder](std::string said) {
            const std::string name = folder.Path().string();
            for (auto at = said.find(name); at != std::string::npos; at = said.find(name))
                said.replace(at, name.size(), "{folder}");
            return said;
        };
        result.Out = anonymous(ReadAll(out));
        result.Err = anonymous(ReadAll(err));
        std::fclose(out);
        std::fclose(err);
        result.Trace = DownloadTrace((folder.Path() / "trace.jsonl").string());
        return result;
    }
};

TEST_P(FaultMatrixCli, CommandLineExitsAndSaysWhatHappened) {
    const FaultRow& row = GetParam();
    if (row.afterPendingPowerOff) GTEST_SKIP() << "the command line makes one download a run";

    const CliResult plain = Flash(row);
    EXPECT_EQ(plain.Exit, CliExit(row)) << plain.Err;
    ASSERT_EQ(plain.Trace.size(), row.downloadCommands) << plain.Err;
    for (std::size_t k = 0; k < plain.Trace.size(); ++k)
        EXPECT_EQ(plain.Trace[k].Digest, ExpectedDigest(k)) << "command " << k;

    switch (row.outcome) {
        case Outcome::Flashed:
            EXPECT_NE(plain.Out.find("DOWNLOAD OK!!: the drive starts on its new firmware"),
                      std::string::npos)
                << plain.Out;
            EXPECT_EQ(plain.Err.find("FAIL"), std::string::npos) << plain.Err;
            break;
        case Outcome::BlockFailed:
            EXPECT_NE(plain.Err.find("DOWNLOAD FAIL!!"), std::string::npos) << plain.Err;
            if (row.downloadCommands > 0)
                EXPECT_NE(plain.Err.find("the final command was not sent"), std::string::npos)
                    << plain.Err;
            else
                EXPECT_NE(plain.Err.find("nothing was sent"), std::string::npos) << plain.Err;
            break;
        case Outcome::FinalFailed:
            EXPECT_NE(plain.Err.find("DOWNLOAD FAIL!!: the drive answered the final command"),
                      std::string::npos)
                << plain.Err;
            break;
        case Outcome::RefusedBeforeSend:
            EXPECT_NE(plain.Err.find("nothing was sent"), std::string::npos) << plain.Err;
            break;
        case Outcome::DriveRefused:
            EXPECT_NE(plain.Err.find(row.refusalLine), std::string::npos) << plain.Err;
            EXPECT_EQ(plain.Out.find("DOWNLOAD OK"), std::string::npos) << plain.Out;
            break;
    }
    // A drive that failed a command: the transport's detail, with the drive's place and sense.
    if (row.driveOptions.find("fail_at") != std::string::npos ||
        row.driveOptions.find("gone_after") != std::string::npos) {
        EXPECT_NE(plain.Err.find("check condition on simulated drive at adapter 0 target 1: "),
                  std::string::npos)
            << plain.Err;
    }
}

// A link planted where a careless writer would put its temporary file, pointing at a file that
// is not the program's.
void PlantLinkAtTheTemporaryName(const std::string& image) {
    const std::filesystem::path folder = std::filesystem::path(image).parent_path();
    std::filesystem::create_directories(folder / "state");
    std::ofstream(folder / "victim") << "not the drive's";
    std::filesystem::create_symlink(folder / "victim", folder / "state" / "drive-a0-t1.bin.new");
}

void VictimIsUntouched(const std::filesystem::path& folder) {
    std::ifstream victim(folder / "victim");
    const std::string text((std::istreambuf_iterator<char>(victim)), {});
    EXPECT_EQ(text, "not the drive's");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "state" / "drive-a0-t1.bin.new"));
    EXPECT_TRUE(std::filesystem::is_regular_file(
        std::filesystem::symlink_status(folder / "state" / "drive-a0-t1.bin")))
        << "the kept image is a file of its own, not the link";
}

std::vector<FaultRow> Rows() {
    std::vector<FaultRow> rows;
    rows.push_back({"no-fault", "", nullptr, Outcome::Flashed, Commands});
    for (int k = 1; k < Commands; ++k)
        rows.push_back({"fails-at-block-" + std::to_string(k), "fail_at=" + std::to_string(k),
                        nullptr, Outcome::BlockFailed, static_cast<std::size_t>(k)});
    rows.push_back({"final-command-fails", "fail_at=6", nullptr, Outcome::FinalFailed, Commands});
    rows.push_back({"final-command-times-out", "fail_at=6 fail_status=2", nullptr,
                    Outcome::FinalFailed, Commands});
    for (int k = 1; k < Commands - 1; ++k)
        rows.push_back({"vanishes-after-block-" + std::to_string(k),
                        "gone_after=" + std::to_string(k), nullptr, Outcome::BlockFailed,
                        static_cast<std::size_t>(k + 1)});
    rows.push_back({"vanishes-before-the-final-command", "gone_after=5", nullptr,
                    Outcome::FinalFailed, Commands});
    rows.push_back({"file-shrinks", "",
                    [](const std::string& file) { std::filesystem::resize_file(file, 65536); },
                    Outcome::RefusedBeforeSend, 0});
    rows.push_back({"file-grows", "",
                    [](const std::string& file) { std::ofstream(file, std::ios::app) << "more"; },
                    Outcome::RefusedBeforeSend, 0});
    rows.push_back({"file-replaced", "",
                    [](const std::string& file) {
                        SampleImageSpec other;
                        other.Size = ImageSize;
                        other.BlockKiB = 32;
                        other.CommandCount = 11;
                        WriteSampleImage(other, file);
                    },
                    Outcome::RefusedBeforeSend, 0});
    rows.push_back({"file-vanishes", "",
                    [](const std::string& file) { std::filesystem::remove(file); },
                    Outcome::RefusedBeforeSend, 0});
    rows.push_back({"worker-cant-start", "", nullptr, Outcome::BlockFailed, Commands - 1, false});
    rows.push_back({"power-off-refused", "", nullptr, Outcome::Flashed, Commands, true, false});

    // The file changed in place while the blocks go: the download stops before the next
    // command, having sent only the accepted image's bytes, and the final command never follows.
    for (const std::size_t k : {1, 3, 5}) {
        FaultRow row{"file-replaced-in-place-after-block-" + std::to_string(k), "", nullptr,
                     Outcome::BlockFailed, k};
        row.changeAfterCommand = k;
        row.duringDownload = WriteOtherImage;
        rows.push_back(row);
    }
    // Also a change to a block already sent: whatever changed, the file is no longer the image.
    FaultRow sentBlock{"first-block-rewritten-after-block-3", "", nullptr, Outcome::BlockFailed, 3};
    sentBlock.changeAfterCommand = 3;
    sentBlock.duringDownload = [](const std::string& file) {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(100);
        out << "changed";
    };
    rows.push_back(sentBlock);
    FaultRow grows{"file-grows-after-block-2", "", nullptr, Outcome::BlockFailed, 2};
    grows.changeAfterCommand = 2;
    grows.duringDownload = [](const std::string& file) {
        std::ofstream(file, std::ios::app) << "more";
    };
    rows.push_back(grows);
    FaultRow record{"record-rewritten-before-the-final-command", "", nullptr, Outcome::BlockFailed,
                    Commands - 1};
    record.changeAfterCommand = Commands - 1;
    record.duringDownload = [](const std::string& file) {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(ImageSize - 48 + 24);
        out << "9.99";
    };
    rows.push_back(record);

    // The final command tells the drive the last block's size in whole KiB; 0 would mark the
    // start of a new download, so a last block under 1 KiB is refused before the first command.
    for (const int lastBytes : {1, 1023}) {
        FaultRow row{"last-block-of-" + std::to_string(lastBytes) + "-bytes", "", nullptr,
                     Outcome::RefusedBeforeSend, 0};
        SampleImageSpec shortLast;
        shortLast.Size = (Commands - 1) * BlockKiB * 1024 + lastBytes;
        shortLast.BlockKiB = BlockKiB;
        shortLast.CommandCount = Commands;
        row.spec = shortLast;
        row.refusalBox = "File Open Fail (No Flash File) !!\n61440b 0Kb 6Cmd";
        rows.push_back(row);
    }
    // One command has no full block, so its record's block size is never used.
    FaultRow single{"one-command-with-a-200-KiB-block", "", nullptr, Outcome::Flashed, 1};
    SampleImageSpec one;
    one.Size = 40 * 1024;
    one.BlockKiB = 200;
    one.CommandCount = 1;
    single.spec = one;
    rows.push_back(single);

    // A failed block stops only what it started: the earlier download's power-off still comes.
    // The same image twice: the drive still says what it said when it was found, and the
    // second download goes ahead until its first block fails.
    FaultRow pending{"fails-at-block-1-after-a-download-whose-power-off-is-pending",
                     "fail_at=" + std::to_string(Commands + 1), nullptr, Outcome::BlockFailed, 1};
    pending.afterPendingPowerOff = true;
    SampleImageSpec sameRevision;
    sameRevision.Size = ImageSize;
    sameRevision.BlockKiB = BlockKiB;
    sameRevision.CommandCount = Commands;
    sameRevision.Revision = "1.00";
    pending.spec = sameRevision;
    rows.push_back(pending);
    // Flashed since it was found, the drive is not what the window shows: a second download is
    // refused until the drives are scanned again.
    FaultRow reflash{"second-download-after-the-drive-took-the-first", "", nullptr,
                     Outcome::DriveRefused, 0};
    reflash.afterPendingPowerOff = true;
    rows.push_back(reflash);

    // One writer per drive: held by another program, the download fails with nothing sent.
    FaultRow held{"drive-held-by-another-program", "", nullptr, Outcome::BlockFailed, 0};
    held.heldElsewhere = true;
    rows.push_back(held);
    // Whatever stands at the state folder's name, a lock that can't be taken there is a refusal:
    // nothing is sent, as to a real drive that can't be held. So is a folder another user could
    // plant or replace files in; a sticky one (as /tmp) is not such a folder.
    struct Planted {
        std::string name;
        std::function<void(const std::filesystem::path& folder)> plant;
        std::string line;  // what the refusal says
    };
    const auto mode = [](std::filesystem::perms perms) {
        return [perms](const std::filesystem::path& folder) {
            std::filesystem::create_directory(folder);
            std::filesystem::permissions(folder, perms);
        };
    };
    using std::filesystem::perms;
    std::vector<Planted> planted{
        {"a-fifo",
         [](const std::filesystem::path& folder) { ASSERT_EQ(mkfifo(folder.c_str(), 0600), 0); },
         "state folder {folder}/state: "},
        {"a-link-to-a-file",
         [](const std::filesystem::path& folder) {
             std::ofstream(folder.parent_path() / "elsewhere") << "";
             std::filesystem::create_symlink(folder.parent_path() / "elsewhere", folder);
         },
         "state folder {folder}/state: "},
        {"a-dangling-link",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_symlink(folder.parent_path() / "nowhere", folder);
         },
         "state folder {folder}/state: "},
        {"a-plain-file", [](const std::filesystem::path& folder) { std::ofstream(folder) << ""; },
         "state folder {folder}/state: "},
        {"writable-by-others", mode(perms::owner_all | perms::others_all),
         "refusing the state of the drive at adapter 0 target 1: its folder {folder}/state is "
         "writable by others (mode 0707)"},
        {"writable-by-its-group", mode(perms::owner_all | perms::group_all),
         "refusing the state of the drive at adapter 0 target 1: its folder {folder}/state is "
         "writable by its group (mode 0770)"},
    };
    // Only the superuser can give a folder to another user.
    if (geteuid() == 0)
        planted.push_back({"of-another-user",
                           [](const std::filesystem::path& folder) {
                               std::filesystem::create_directory(folder);
                               ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
                           },
                           "refusing the state of the drive at adapter 0 target 1: its folder "
                           "{folder}/state belongs to user 65534, not to this one"});
    for (const Planted& plant : planted) {
        FaultRow row{"state-folder-" + plant.name, "",
                     [step = plant.plant](const std::string& image) {
                         step(std::filesystem::path(image).parent_path() / "state");
                     },
                     Outcome::DriveRefused, 0};
        row.lockSpoiled = true;
        row.refusalLine = plant.line;
        rows.push_back(row);
    }
    // Like /tmp: others may make files in it, but not remove or replace the user's own.
    FaultRow sticky{"state-folder-world-writable-and-sticky", "",
                    [](const std::string& image) {
                        const auto folder = std::filesystem::path(image).parent_path() / "state";
                        std::filesystem::create_directory(folder);
                        std::filesystem::permissions(folder, perms::all | perms::sticky_bit);
                    },
                    Outcome::Flashed, Commands};
    rows.push_back(sticky);
    // Whatever is done to the state folder's files while another program holds the drive, a
    // second writer stays out.
    FaultRow deleted{"state-files-deleted-while-another-program-holds-the-drive", "", nullptr,
                     Outcome::DriveRefused, 0};
    deleted.heldElsewhere = true;
    deleted.whileHeld = [](const std::filesystem::path& folder) {
        std::ofstream(folder / "drive-a0-t1.bin") << "kept";
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            std::filesystem::remove_all(entry.path());
        ASSERT_TRUE(std::filesystem::is_empty(folder));
    };
    deleted.refusalLine = "another program is using the drive at adapter 0 target 1";
    rows.push_back(deleted);
    FaultRow replaced{"state-files-replaced-while-another-program-holds-the-drive", "", nullptr,
                      Outcome::DriveRefused, 0};
    replaced.heldElsewhere = true;
    replaced.whileHeld = [](const std::filesystem::path& folder) {
        std::ofstream(folder / "drive-a0-t1.bin") << "kept";
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const auto fresh = folder.parent_path() / "fresh";
            std::ofstream(fresh) << "";
            std::filesystem::rename(fresh, entry.path());
        }
    };
    replaced.refusalLine = deleted.refusalLine;
    rows.push_back(replaced);

    // Another device at the drive's place since it was found: nothing is sent to it.
    struct Swap {
        std::string name;
        std::string options;
        std::string now;  // how the line names the device found
    };
    for (const Swap& swap : std::vector<Swap>{
             {"drive-swapped-for-another-model",
              "becomes_at=2 becomes_vendor=OTHERCO becomes_product=OTHERDRIVE-9",
              R"("OTHERCO" "OTHERDRIVE-9" "1.00" (type 0x05))"},
             {"drive-swapped-for-a-disk-of-the-same-name", "becomes_at=2 becomes_type=0",
              R"("TESKARO" "CDR-S2" "1.00" (type 0x00))"},
             {"drive-flashed-by-another-program-since-the-check",
              "becomes_at=2 becomes_revision=3.00", R"("TESKARO" "CDR-S2" "3.00" (type 0x05))"},
             {"drive-swapped-for-one-with-a-zero-byte-in-its-vendor",
              std::string("becomes_at=2 becomes_vendor=\"TESK") + '\0' + "RO\"",
              R"("TESK\x00RO" "CDR-S2" "1.00" (type 0x05))"},
         }) {
        FaultRow row{swap.name, swap.options, nullptr, Outcome::DriveRefused, 0};
        row.refusalLine = "the device at simulated adapter 0 target 1 is now " + swap.now +
                          ", not the \"TESKARO\" \"CDR-S2\" \"1.00\" (type 0x05) that was "
                          "checked; nothing was sent; scan again";
        rows.push_back(row);
    }

    FaultRow link{"link-planted-at-the-state-temporary-name", "", PlantLinkAtTheTemporaryName,
                  Outcome::Flashed, Commands};
    link.afterwards = VictimIsUntouched;
    rows.push_back(link);
    return rows;
}

std::string RowName(const ::testing::TestParamInfo<FaultRow>& row) {
    std::string name = row.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Download, FaultMatrix, ::testing::ValuesIn(Rows()), RowName);
INSTANTIATE_TEST_SUITE_P(Download, FaultMatrixCli, ::testing::ValuesIn(Rows()), RowName);

// A drive that another program holds can't answer INQUIRY: the command line says it is busy
// rather than advising to attach a drive that is there.
TEST(FlashOnABusyDrive, SaysTheDriveIsBusyNotThatNoneIsAttached) {
    TempDir dir;
    const std::string imagePath = (dir.Path() / "fw.bin").string();
    WriteSampleImage(SampleImageSpec{}, imagePath);
    testing::FakeTransport drives;
    drives.AddDrive(0, 1, 0x05, "VENDOR", "MODEL", "1.00");
    drives.InquiryStatus[{0, 1}] = SS_ERR;
    CommandDetail busy;
    busy.Node = "/dev/sg1";
    busy.Errno = EBUSY;
    busy.Line = "/dev/sg1 is busy: another program has it open for itself";
    drives.InquiryDetail[{0, 1}] = busy;

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int exit = -1;
    {
        cli::TerminalOutput output(out, err, cli::ProgressStyle::Lines);
        cli::CliArguments arguments;
        arguments.Command = cli::CliCommand::Flash;
        arguments.Image = imagePath;
        arguments.Yes = true;
        exit = cli::RunFlashOn(arguments, output, nullptr, false,
                               {.Drives = drives, .Simulated = true});
    }
    const std::string said = ReadAll(err);
    std::fclose(out);
    std::fclose(err);

    EXPECT_EQ(exit, cli::ExitRefused);
    EXPECT_NE(said.find(busy.Line), std::string::npos) << said;
    EXPECT_NE(said.find("another program is using it"), std::string::npos) << said;
    EXPECT_NE(said.find("let that program finish, then try again"), std::string::npos) << said;
    EXPECT_EQ(said.find("Drive Not Found!!"), std::string::npos) << said;
    EXPECT_TRUE(drives.DownloadCommands().empty());
}

}  // namespace
}  // namespace teskaro
