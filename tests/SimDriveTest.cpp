// The simulated drives: INQUIRY, the loader protocol and every fault it must catch, firmware
// kept across a restart, two threads at once, and the trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

#include "ExecuteScsiCommand.h"
#include "SampleImage.h"
#include "Sha256.h"
#include "SimPowerCycle.h"
#include "SimTestSupport.h"
#include "SimTransport.h"

namespace teskaro {
namespace {

using testing::Inquire;
using testing::SendDownloadCommand;
using testing::SendImage;
using testing::TempDir;

// The drive every protocol case starts from: the built-in CD-ROM drive, with no flash time.
SimDriveDescription CdRom() {
    // Drives[1] sits at adapter 0, target 1, which is why the tests below address (0, 1). The
    // built-in drive would spend 3000 ms on a final command.
    SimDriveDescription drive = BuiltInSimDriveSet().Drives[1];
    drive.FinalMs = 0;
    return drive;
}

SimDriveSet SetOf(const SimDriveDescription& drive) {
    SimDriveSet set;
    set.Drives.push_back(drive);
    return set;
}

// The image the drive expects: 524288 bytes, 60 KiB blocks, 9 commands, revision 2.00.
SampleImageSpec GoodImage() {
    // The tests write these defaults out as numbers: 8 full blocks of 61440 bytes make 491520, and
    // the 32768 left over are the ninth command. Changing the defaults breaks those 60s and 9s.
    return SampleImageSpec{};
}

std::vector<std::uint8_t> Image(const SampleImageSpec& sample) {
    return MakeSampleImage(sample);
}

std::vector<int> Repeat(int status, int count) {
    // The parentheses matter: braces would make a list of two elements, count and status, instead
    // of count copies of status.
    return std::vector<int>(count, status);
}

// Takes the first list by value so that it can be extended and returned without touching the
// caller's.
std::vector<int> Then(std::vector<int> first, const std::vector<int>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(SimDrive, InquiryAnswersAsADrive) {
    SimTransport transport(BuiltInSimDriveSet(), {});
    const auto disk = Inquire(transport, 0, 0);
    const auto cdrom = Inquire(transport, 0, 1);
    ASSERT_EQ(disk.Status, SS_COMP);
    ASSERT_EQ(cdrom.Status, SS_COMP);
    EXPECT_EQ(disk.Data[0], 0x00);
    EXPECT_EQ(cdrom.Data[0], 0x05);
    // From byte 8 on the answer holds the vendor padded to 8 characters, the product padded to 16
    // and the revision in 4, so 28 characters that end the 36-byte answer.
    EXPECT_EQ(std::string(cdrom.Data.begin() + 8, cdrom.Data.end()),
              "TESKARO CDR-S2          1.00");
    EXPECT_EQ(std::string(disk.Data.begin() + 8, disk.Data.end()), "TESKARO SIMDISK         1.00");
}

TEST(SimDrive, InquiryCopiesNoMoreThanTheDataLength) {
    SimTransport transport(BuiltInSimDriveSet(), {});
    // 0xEE marks bytes the drive has not written. It occurs in none of the expected answer's bytes
    // that are checked here.
    std::vector<std::uint8_t> buffer(64, 0xEE);
    // The command itself asks for 0x24, that is 36 bytes. The first call offers a buffer length of
    // only 10, so the smaller of the two must win and byte 10 stays 0xEE.
    const std::uint8_t command[6] = {0x12, 0, 0, 0, 0x24, 0};
    EXPECT_EQ(ExecuteScsiCommand(transport, 0, 1, command, 6, buffer.data(), 10), SS_COMP);
    EXPECT_EQ(buffer[0], 0x05);
    EXPECT_EQ(buffer[8], 'T');
    EXPECT_EQ(buffer[10], 0xEE);
    // Now the buffer length is the larger one. The answer ends at byte 35, and byte 36 must still
    // hold the filler.
    EXPECT_EQ(ExecuteScsiCommand(transport, 0, 1, command, 6, buffer.data(), 64), SS_COMP);
    EXPECT_EQ(buffer[36], 0xEE) << "36 bytes at most";
}

TEST(SimDrive, EmptyTargetAndMissingAdapter) {
    SimTransport transport(BuiltInSimDriveSet(), {});
    // A target without a drive on an adapter that exists and an adapter that does not exist are
    // told apart by their status. Target 9, beyond the 0 to 7 a set file allows, counts as an
    // empty target.
    EXPECT_EQ(Inquire(transport, 0, 2).Status, SS_NO_DEVICE);
    EXPECT_EQ(Inquire(transport, 0, 9).Status, SS_NO_DEVICE);
    EXPECT_EQ(Inquire(transport, 1, 1).Status, SS_INVALID_HA);
    EXPECT_EQ(transport.GetSupportInfo(), 0x0101u);
}

TEST(SimDrive, GoodDownloadTakesTheImagesRevision) {
    SimTransport transport(SetOf(CdRom()), {});
    EXPECT_EQ(SendImage(transport, 0, 1, Image(GoodImage()), 60, 9), Repeat(SS_COMP, 9));
    // The set still describes this drive as "1.00", so "2.00" can only have come from the image.
    EXPECT_EQ(Inquire(transport, 0, 1).Revision(), "2.00");
}

TEST(SimDrive, RecordAtItsFallbackPlaceIsFound) {
    SampleImageSpec sample = GoodImage();
    sample.FallbackPlace = true;
    SimTransport transport(SetOf(CdRom()), {});
    EXPECT_EQ(SendImage(transport, 0, 1, Image(sample), 60, 9), Repeat(SS_COMP, 9));
    EXPECT_EQ(Inquire(transport, 0, 1).Revision(), "2.00");
}

TEST(SimDrive, OneCommandDownloadNeedsNoStart) {
    SampleImageSpec sample = GoodImage();
    // 32 KiB fit into one block, so the only command is also the final one. It carries its size in
    // KiB, and no 0x00 start goes before it.
    sample.Size = 32 * 1024;
    sample.CommandCount = 1;
    SimTransport transport(SetOf(CdRom()), {});
    EXPECT_EQ(SendImage(transport, 0, 1, Image(sample), 60, 1), Repeat(SS_COMP, 1));
    EXPECT_EQ(Inquire(transport, 0, 1).Revision(), "2.00");
}

// Each row is a fault a loader must catch; the drive must answer as listed and keep "1.00".
struct ProtocolFault {
    const char* Name;
    // Changes the drive before the transport is built; left empty when the plain CD-ROM drive will
    // do.
    std::function<void(SimDriveDescription&)> Drive;
    // Sends the faulty download and returns one status per command, in the order sent. A list that
    // ends at its first failure also shows that SendImage sends nothing after it.
    std::function<std::vector<int>(Transport&)> Send;
    std::vector<int> Statuses;
};

void PrintTo(const ProtocolFault& row, std::ostream* out) {
    *out << row.Name;
}

class ProtocolFaults : public ::testing::TestWithParam<ProtocolFault> {};

TEST_P(ProtocolFaults, AreRefusedAndLeaveTheFirmware) {
    const ProtocolFault& row = GetParam();
    SimDriveDescription drive = CdRom();
    // Calling an empty std::function throws, so rows with nullptr must be skipped here.
    if (row.Drive) row.Drive(drive);
    SimTransport transport(SetOf(drive), {});
    EXPECT_EQ(row.Send(transport), row.Statuses);
    // Asks the transport directly instead of sending an INQUIRY, because the drive in
    // VanishesMidDownload no longer answers one.
    EXPECT_EQ(transport.DriveRevision(0, 1), "1.00");
}

// Has the signature of ProtocolFault::Send, so the rows can name it without a lambda of their own.
std::vector<int> SendGoodImage(Transport& transport) {
    return SendImage(transport, 0, 1, Image(GoodImage()), 60, 9);
}

INSTANTIATE_TEST_SUITE_P(
    SimDrive, ProtocolFaults,
    ::testing::Values(
        ProtocolFault{"FurtherBlockBeforeStart",
                      nullptr,
                      [](Transport& drives) {
                          const auto image = Image(GoodImage());
                          // 0xFF marks a further block, and 61440 is a full 60 KiB. The block
                          // itself is fine; only the 0x00 start before it is absent.
                          return std::vector<int>{
                              SendDownloadCommand(drives, 0, 1, 0xFF, image.data(), 61440)};
                      },
                      {SS_ERR}},
        ProtocolFault{"FinalForAnotherModel", nullptr,
                      [](Transport& drives) {
                          SampleImageSpec sample = GoodImage();
                          // The drive can tell the model only once the image is complete, so the
                          // eight blocks before the final command are still accepted.
                          sample.Product = "CDR-S9";
                          return SendImage(drives, 0, 1, Image(sample), 60, 9);
                      },
                      Then(Repeat(SS_COMP, 8), {SS_ERR})},
        // Only a record inside the full blocks (its fallback place) moves when the drive keeps
        // the wrong amount of each block; at its usual place it lies in the final block.
        ProtocolFault{"WrongBlockSizeShiftsTheRecord",
                      [](SimDriveDescription& d) { d.BlockKiB = 64; },
                      [](Transport& drives) {
                          SampleImageSpec sample = GoodImage();
                          // The sender puts 60 KiB of image into each full block while this drive
                          // keeps 64. Block k then lands at k * 65536 instead of k * 61440, which
                          // is 4096 * k bytes too late.
                          sample.FallbackPlace = true;
                          return SendImage(drives, 0, 1, Image(sample), 60, 9);
                      },
                      Then(Repeat(SS_COMP, 8), {SS_ERR})},
        ProtocolFault{"FinalKiBShortOfTheLastBlock", nullptr,
                      [](Transport& drives) {
                          // Every block right, but the final command says 31 KiB of the 32.
                          const auto image = Image(GoodImage());
                          std::vector<int> statuses;
                          // Sent by hand so that the size in the final command can differ from the
                          // data. The first block goes out as 0x00, the next seven as 0xFF.
                          for (std::size_t k = 0; k < 8; ++k)
                              statuses.push_back(
                                  SendDownloadCommand(drives, 0, 1, k == 0 ? 0x00 : 0xFF,
                                                      image.data() + k * 61440, 61440));
                          // The last block starts at 8 * 61440 = 491520 and has 32768 bytes.
                          // Saying 31 makes the assembled image 1 KiB short, which the drive finds
                          // out only at this command.
                          statuses.push_back(SendDownloadCommand(drives, 0, 1, 31,
                                                                 image.data() + 8 * 61440, 32768));
                          return statuses;
                      },
                      Then(Repeat(SS_COMP, 8), {SS_ERR})},
        ProtocolFault{"FailsAtBlock3",
                      [](SimDriveDescription& d) { d.FailAt = 3; },
                      SendGoodImage,
                      {SS_COMP, SS_COMP, SS_ERR}},
        ProtocolFault{"FailsAtBlock3WithAbort",
                      [](SimDriveDescription& d) {
                          // FailAt counts download commands from 1: with 3 the first two succeed
                          // and the third fails. The row with 9 hits the final command in the same
                          // way.
                          d.FailAt = 3;
                          // Replaces the status of the injected failure, which is SS_ERR in the
                          // row above.
                          d.FailStatus = SS_ABORTED;
                      },
                      SendGoodImage,
                      {SS_COMP, SS_COMP, SS_ABORTED}},
        ProtocolFault{"FinalCommandFails", [](SimDriveDescription& d) { d.FailAt = 9; },
                      SendGoodImage, Then(Repeat(SS_COMP, 8), {SS_ERR})},
        ProtocolFault{"VanishesMidDownload",
                      [](SimDriveDescription& d) { d.GoneAfter = 2; },
                      [](Transport& drives) {
                          auto statuses = SendGoodImage(drives);
                          // The INQUIRY shows that the drive stays gone for other commands too,
                          // not just for the rest of the download.
                          statuses.push_back(Inquire(drives, 0, 1).Status);
                          return statuses;
                      },
                      {SS_COMP, SS_COMP, SS_NO_DEVICE, SS_NO_DEVICE}},
        ProtocolFault{"UnknownOpcode",
                      nullptr,
                      [](Transport& drives) {
                          std::vector<std::uint8_t> buffer(65536, 0);
                          const std::uint8_t read10[10] = {0x28};
                          // The right opcode with 0x04 in byte 2, where the download commands
                          // carry 0x01. The opcode alone must not be enough.
                          const std::uint8_t ff04[12] = {0xFF, 0, 0x04};
                          return std::vector<int>{
                              ExecuteScsiCommand(drives, 0, 1, read10, 10, buffer.data(), 2048),
                              ExecuteScsiCommand(drives, 0, 1, ff04, 12, buffer.data(), 65536)};
                      },
                      {SS_ERR, SS_ERR}},
        ProtocolFault{"TransferShorterThanABlock",
                      nullptr,
                      [](Transport& drives) {
                          std::vector<std::uint8_t> buffer(65536, 0);
                          // A well-formed start command, the same bytes as the first one in the
                          // trace test. Only the data length is wrong: 4096 bytes where the drive
                          // takes 61440 from a full block.
                          const std::uint8_t start[12] = {0xFF, 0, 0x01, 0, 0, 0x00};
                          return std::vector<int>{
                              ExecuteScsiCommand(drives, 0, 1, start, 12, buffer.data(), 4096)};
                      },
                      {SS_ERR}}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(SimDrive, RefusedDownloadLeavesTheDriveReadyForAFreshStart) {
    SimDriveDescription drive = CdRom();
    drive.FailAt = 3;
    SimTransport transport(SetOf(drive), {});
    const auto image = Image(GoodImage());
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    ASSERT_EQ(SendGoodImage(transport), (std::vector<int>{SS_COMP, SS_COMP, SS_ERR}));
    // The half-assembled download is gone: a further block has nothing to continue.
    EXPECT_EQ(SendDownloadCommand(transport, 0, 1, 0xFF, image.data(), 61440), SS_ERR);
    // FailAt is still 3, yet all nine commands must now succeed: the injected fault strikes once
    // and does not come back on the next download.
    EXPECT_EQ(SendGoodImage(transport), Repeat(SS_COMP, 9));
    EXPECT_EQ(transport.DriveRevision(0, 1), "2.00");
}

TEST(SimDrive, NewStartDiscardsAHalfAssembledDownload) {
    SimTransport transport(SetOf(CdRom()), {});
    // Another seed gives an image with different content, so its blocks can't pass for those of
    // the good image.
    const auto other = Image(SampleImageSpec{.Seed = 7});
    ASSERT_EQ(SendDownloadCommand(transport, 0, 1, 0x00, other.data(), 61440), SS_COMP);
    ASSERT_EQ(SendDownloadCommand(transport, 0, 1, 0xFF, other.data(), 61440), SS_COMP);
    // If the 122880 bytes already sent were kept, the good image would be appended behind them and
    // its record would not be where the drive looks.
    EXPECT_EQ(SendGoodImage(transport), Repeat(SS_COMP, 9));
    EXPECT_EQ(transport.DriveRevision(0, 1), "2.00");
}

// The drives keep what they were flashed with where the one rule for the program's records puts
// their state, whichever of the settings name it; with none, the flash lasts until the drives go.
TEST(SimDrive, FlashedFirmwareSurvivesARestart) {
    const auto image = Image(GoodImage());
    // The folders are named under a fresh folder for each row; XDG_STATE_HOME as written when
    // it is relative.
    struct Row {
        std::string Case;
        std::optional<std::string> SimState, StateHome, Home;
        std::optional<std::string> Kept;  // where the firmware is kept; nothing keeps none
    };
    const std::vector<Row> rows{
        {"TESKARO_SIM_STATE first", "sim", "xdg", "home", "sim"},
        {"then XDG_STATE_HOME", std::nullopt, "xdg", "home", "xdg/teskaro"},
        {"then HOME", std::nullopt, std::nullopt, "home", "home/.local/state/teskaro"},
        {"a relative XDG_STATE_HOME is passed over", std::nullopt, "relative/state", "home",
         "home/.local/state/teskaro"},
        {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        TempDir root;
        // A relative name that were followed would land here, beside the others.
        const testing::CurrentDir here(root.Path());
        const auto under = [&root](const std::optional<std::string>& name) {
            return name ? std::optional((root.Path() / *name).string()) : std::nullopt;
        };
        const bool relative = row.StateHome && row.StateHome->starts_with("relative");
        const Settings settings{.SimState = under(row.SimState),
                                .StateHome = relative ? row.StateHome : under(row.StateHome),
                                .Home = under(row.Home)};
        {
            SimTransport transport(SetOf(CdRom()), SimTransportOptionsFrom(settings));
            ASSERT_EQ(SendImage(transport, 0, 1, image, 60, 9), Repeat(SS_COMP, 9));
        }
        SimTransport restarted(SetOf(CdRom()), SimTransportOptionsFrom(settings));
        if (row.Kept) {
            EXPECT_EQ(testing::ReadBytes(root.Path() / *row.Kept / "drive-a0-t1.bin"), image);
            EXPECT_EQ(Inquire(restarted, 0, 1).Revision(), "2.00");
        } else {
            EXPECT_TRUE(std::filesystem::is_empty(root.Path()));
            EXPECT_EQ(Inquire(restarted, 0, 1).Revision(), "1.00");
        }
    }
}

// The kept image is exactly the bytes received, however the drive assembled it: in its memory
// when sent without a hold, in a spool in the temporary folder when held (named into the state
// folder, or copied there from another file system), in memory again when the temporary folder
// can't take a spool; and whether the image is whole pages, whole pages and a tail, or less than
// a page (written past the page cache in whole pages, through it for the rest), and whether it
// replaces another image or repeats the kept one. Nothing is left behind in either folder.
TEST(SimDrive, KeptImageIsExactlyTheBytesReceivedWhereverItWasAssembled) {
    struct Size {
        std::int64_t Bytes;
        int BlockKiB;
        int Commands;
        bool FallbackRecord = false;  // the record at its other place, read there from the spool
    };
    struct Place {
        std::string Case;
        bool Held;
        std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> Temporary;
    };
    const auto under = [](const std::filesystem::path& root) {
        return std::optional(root / "tmp");
    };
    const std::vector<Place> places{
        {"memory, no hold", false, under},
        {"spool beside the state folder", true, under},
        {"spool on another file system", true,
         [](const std::filesystem::path&) -> std::optional<std::filesystem::path> {
             struct stat shm {};
             struct stat here {};
             if (stat("/dev/shm", &shm) != 0 ||
                 stat(testing::TempDir().Path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
                 return std::nullopt;
             return std::filesystem::path("/dev/shm") /
                    ("teskaro-spool-test-" + std::to_string(getpid()));
         }},
        {"no temporary folder: memory", true,
         [](const std::filesystem::path& root) { return std::optional(root / "gone"); }},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.Case);
        const TempDir root;
        const auto temporary = place.Temporary(root.Path());
        if (!temporary) {
            std::cerr << "skipped " << place.Case << ": no other file system at /dev/shm\n";
            continue;
        }
        if (temporary->filename() != "gone") std::filesystem::create_directories(*temporary);
        // A temporary folder outside root goes with the row, whatever the row's outcome.
        const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)>
            removed(temporary->string().starts_with(root.Path().string()) ? nullptr : &*temporary,
                    [](const std::filesystem::path* folder) {
                        std::error_code ignored;
                        std::filesystem::remove_all(*folder, ignored);
                    });
        const testing::ScopedEnvironment tmpdir("TMPDIR", temporary->string());
        const Settings settings{.SimState = (root.Path() / "sim").string()};
        const auto kept = root.Path() / "sim" / "drive-a0-t1.bin";
        std::uint32_t seed = 1;
        for (const Size& size :
             {Size{524288, 60, 9}, Size{524288 + 1024, 60, 9}, Size{524288, 60, 9, true},
              Size{3072, 60, 1}, Size{255 * 65536, 64, 255}, Size{255 * 65536, 64, 255}}) {
            SCOPED_TRACE(size.Bytes);
            SampleImageSpec spec;
            spec.Size = size.Bytes;
            spec.BlockKiB = size.BlockKiB;
            spec.CommandCount = size.Commands;
            spec.FallbackPlace = size.FallbackRecord;
            // The last two rows send one image twice: the second finds it kept already.
            if (size.Bytes != 255 * 65536) ++seed;
            spec.Seed = seed;
            const auto image = Image(spec);
            SimDriveDescription drive = CdRom();
            drive.BlockKiB = size.BlockKiB;
            SimTransport transport(SetOf(drive), SimTransportOptionsFrom(settings));
            std::optional<DriveHold> hold;
            if (place.Held) {
                ASSERT_TRUE(hold.emplace(transport, 0, 1).Held());
            }
            ASSERT_EQ(SendImage(transport, 0, 1, image, size.BlockKiB, size.Commands),
                      Repeat(SS_COMP, size.Commands));
            EXPECT_EQ(testing::ReadBytes(kept), image);
        }
        for (const auto& entry : std::filesystem::directory_iterator(root.Path() / "sim"))
            EXPECT_FALSE(entry.path().filename().string().starts_with("drive-a0-t1.bin."))
                << entry.path();
        if (std::filesystem::exists(*temporary)) {
            EXPECT_TRUE(std::filesystem::is_empty(*temporary));
        }
    }
}

// A drive that runs new firmware only from its next power-up reports the old revision through
// any number of restarts of the program until the state folder's boot counter moves on; then the
// new one, or, when it refuses the new firmware, the old one for good. A second image written
// while the first waits replaces it, still waiting.
TEST(SimDrive, ActivatesNewFirmwareAtTheNextPowerCycleOrNever) {
    struct Row {
        const char* Name;
        bool AtPowerCycle;
        bool Refuses;
        const char* BeforeCycle;  // the revision reported after the download, before a cycle
        const char* AfterCycle;
    };
    const Row rows[] = {
        {"at once", false, false, "2.00", "2.00"},
        {"at the power cycle", true, false, "1.00", "2.00"},
        {"refused at the power cycle", true, true, "1.00", "1.00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TempDir state;
        SimDriveDescription drive = CdRom();
        drive.ActivatesAtPowerCycle = row.AtPowerCycle;
        drive.RefusesActivation = row.Refuses;
        SimTransport running(SetOf(drive), {.StateFolder = state.Path()});
        ASSERT_EQ(SendGoodImage(running), Repeat(SS_COMP, 9));
        EXPECT_EQ(Inquire(running, 0, 1).Revision(), row.BeforeCycle);
        // The image was written all the same.
        EXPECT_EQ(testing::ReadBytes(state.Path() / "drive-a0-t1.bin"), Image(GoodImage()));
        {
            SimTransport restarted(SetOf(drive), {.StateFolder = state.Path()});
            EXPECT_EQ(Inquire(restarted, 0, 1).Revision(), row.BeforeCycle)
                << "a restart of the program is no power cycle";
        }

        const auto boot = AdvanceSimBoot(state.Path());
        ASSERT_TRUE(boot) << boot.Problem().Message();
        EXPECT_EQ(*boot, 1u);
        EXPECT_EQ(SimBootCount(state.Path()), 1u);
        EXPECT_EQ(Inquire(running, 0, 1).Revision(), row.AfterCycle);
        {
            SimTransport restarted(SetOf(drive), {.StateFolder = state.Path()});
            EXPECT_EQ(Inquire(restarted, 0, 1).Revision(), row.AfterCycle);
        }

        // Another image, 3.00, written after the cycle: pending again until the next one.
        SampleImageSpec next = GoodImage();
        next.Revision = "3.00";
        ASSERT_EQ(SendImage(running, 0, 1, Image(next), 60, 9), Repeat(SS_COMP, 9));
        EXPECT_EQ(Inquire(running, 0, 1).Revision(), row.AtPowerCycle ? row.AfterCycle : "3.00");
        ASSERT_TRUE(AdvanceSimBoot(state.Path()));
        EXPECT_EQ(Inquire(running, 0, 1).Revision(), row.Refuses ? "1.00" : "3.00");
    }
}

// The boot counter is believed only from a plain file of this user's holding a number; a power
// cycle counts from what it believes.
TEST(SimDrive, BootCounterIsANumberInAPlainFileOrZero) {
    struct Row {
        const char* Name;
        std::function<void(const std::filesystem::path&)> Plant;
        std::uint64_t Count;
    };
    const auto write = [](const std::string& text) {
        return [text](const std::filesystem::path& file) {
            std::ofstream(file, std::ios::binary) << text;
        };
    };
    const Row rows[] = {
        {"none", [](const std::filesystem::path&) {}, 0},
        {"a number", write("41\n"), 41},
        {"no line end", write("41"), 0},
        {"not a number", write("4x\n"), 0},
        {"negative", write("-3\n"), 0},
        {"a link to a number",
         [](const std::filesystem::path& file) {
             std::ofstream(file.parent_path() / "elsewhere") << "41\n";
             std::filesystem::create_symlink(file.parent_path() / "elsewhere", file);
         },
         0},
        {"a folder",
         [](const std::filesystem::path& file) { std::filesystem::create_directory(file); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TempDir state;
        const auto file = state.Path() / "boot-count";
        row.Plant(file);
        EXPECT_EQ(SimBootCount(state.Path()), row.Count);
        const auto boot = AdvanceSimBoot(state.Path());
        if (std::filesystem::is_directory(file)) {
            EXPECT_FALSE(boot) << "a folder in the counter's place is not replaced";
            continue;
        }
        ASSERT_TRUE(boot) << boot.Problem().Message();
        EXPECT_EQ(*boot, row.Count + 1);
        EXPECT_EQ(SimBootCount(state.Path()), row.Count + 1);
        EXPECT_FALSE(std::filesystem::is_symlink(file)) << "a link is replaced, not followed";
    }
}

// Identity bytes at or above 0x80 are bytes like any other: the drive takes an image made for
// it, and keeps its revision across a restart, whichever field holds such a byte.
TEST(SimDrive, ModelBytesAboveSeventyFHexAreComparedAsBytes) {
    for (const auto& [vendor, product] :
         {std::pair<std::string, std::string>{"TESK\xE9RO", "CDR-S2"},
          std::pair<std::string, std::string>{"TESKARO", "CDR-\xFF\x80"}}) {
        SCOPED_TRACE(vendor + " " + product);
        TempDir state;
        SimDriveDescription drive = CdRom();
        drive.Vendor = vendor;
        drive.Product = product;
        SampleImageSpec spec = GoodImage();
        spec.Vendor = vendor;
        spec.Product = product;
        {
            SimTransport transport(SetOf(drive), {.StateFolder = state.Path()});
            ASSERT_EQ(SendImage(transport, 0, 1, Image(spec), 60, 9), Repeat(SS_COMP, 9));
        }
        SimTransport restarted(SetOf(drive), {.StateFolder = state.Path()});
        EXPECT_EQ(Inquire(restarted, 0, 1).Revision(), "2.00");
    }
}

TEST(SimDrive, KeptFirmwareOfAnotherModelIsNotTaken) {
    TempDir state;
    {
        SimTransport transport(SetOf(CdRom()), {.StateFolder = state.Path()});
        ASSERT_EQ(SendGoodImage(transport), Repeat(SS_COMP, 9));
    }
    SimDriveDescription other = CdRom();
    other.Product = "CDR-S9";
    SimTransport restarted(SetOf(other), {.StateFolder = state.Path()});
    EXPECT_EQ(Inquire(restarted, 0, 1).Revision(), "1.00");
}

// Two programs sharing a state folder face one drive: while one holds it for a download the
// other is refused, and each drive is held on its own.
TEST(SimDrive, OneWriterPerDriveAcrossTransportsOnOneStateFolder) {
    TempDir state;
    SimDriveDescription second = CdRom();
    second.Target = 3;
    SimDriveSet set = SetOf(CdRom());
    set.Drives.push_back(second);
    SimTransport first(set, {.StateFolder = state.Path()});
    SimTransport other(set, {.StateFolder = state.Path()});

    ASSERT_TRUE(first.BeginExclusive(0, 1));
    EXPECT_FALSE(other.BeginExclusive(0, 1)) << "held by the first";
    EXPECT_FALSE(first.BeginExclusive(0, 1)) << "one download at a time to a drive";
    ASSERT_TRUE(other.BeginExclusive(0, 3)) << "another drive is free";
    EXPECT_FALSE(first.BeginExclusive(0, 3)) << "held by the other";
    other.EndExclusive(0, 3);
    ASSERT_TRUE(first.BeginExclusive(0, 3)) << "one program may hold several drives";
    first.EndExclusive(0, 3);

    // The holder's download goes through and is kept under its hold.
    EXPECT_EQ(SendGoodImage(first), Repeat(SS_COMP, 9));
    first.EndExclusive(0, 1);
    EXPECT_TRUE(other.BeginExclusive(0, 1)) << "given back at the outcome";
    other.EndExclusive(0, 1);
    EXPECT_EQ(testing::ReadBytes(state.Path() / "drive-a0-t1.bin"), Image(GoodImage()));
}

// Another program holding the state folder's flock (flock(1) on it) for long keeps the drives
// out as a holder would: the drive is busy, said within a few seconds, never waited on forever.
TEST(SimDrive, AStateFolderFlockedByAnotherProgramIsBusyNotAHang) {
    TempDir state;
    const int folder = open(state.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    SimTransport transport(SetOf(CdRom()), {.StateFolder = state.Path()});
    const auto started = std::chrono::steady_clock::now();
    const ExclusiveHold hold = transport.BeginExclusive(0, 1);
    EXPECT_FALSE(hold);
    ASSERT_TRUE(hold.Refusal);
    EXPECT_NE(hold.Refusal->Message().find("another program is using the drive"), std::string::npos)
        << hold.Refusal->Message();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    close(folder);
    EXPECT_TRUE(transport.BeginExclusive(0, 1)) << "free once the flock goes";
    transport.EndExclusive(0, 1);
}

// Two programs sharing a state folder face one drive: flashed by one, it gives the new revision
// to the other's next INQUIRY, as a real drive written by someone else does.
TEST(SimDrive, AnswersWithTheRevisionAnotherProgramFlashedSince) {
    TempDir state;
    SimTransport window(SetOf(CdRom()), {.StateFolder = state.Path()});
    EXPECT_EQ(Inquire(window, 0, 1).Revision(), "1.00");
    {
        SimTransport commandLine(SetOf(CdRom()), {.StateFolder = state.Path()});
        ASSERT_EQ(SendGoodImage(commandLine), Repeat(SS_COMP, 9));
    }
    EXPECT_EQ(Inquire(window, 0, 1).Revision(), "2.00");
}

// The kept revision is the kept image's own, read from its record; an image too large for any
// download is no firmware a drive took, and nothing of it is read.
TEST(SimDrive, KeptRevisionComesFromTheRecordOfAnImageOfASaneSize) {
    struct Row {
        const char* Name;
        std::uintmax_t Size;
        std::string Revision;
    };
    for (const Row& row : {Row{"largest_download", MaxKeptImageBytes, "3.00"},
                           Row{"one_byte_more", MaxKeptImageBytes + 1, "1.00"},
                           Row{"a_gibibyte", std::uintmax_t{1} << 30, "1.00"}}) {
        SCOPED_TRACE(row.Name);
        TempDir state;
        // Sparse: the record is written at its place at the end and nothing else.
        SampleImageSpec sample = GoodImage();
        sample.Size = 65536;
        sample.BlockKiB = 64;
        sample.CommandCount = 1;
        sample.Revision = "3.00";
        const auto small = Image(sample);
        const auto path = state.Path() / "drive-a0-t1.bin";
        {
            std::ofstream out(path, std::ios::binary);
            out.seekp(static_cast<std::streamoff>(row.Size - 48));
            out.write(reinterpret_cast<const char*>(small.data() + small.size() - 48), 48);
        }
        ASSERT_EQ(std::filesystem::file_size(path), row.Size);
        SimTransport restarted(SetOf(CdRom()), {.StateFolder = state.Path()});
        EXPECT_EQ(Inquire(restarted, 0, 1).Revision(), row.Revision);
    }
}

// A kept image another user could have put there is not taken: from a folder others may write
// in, or a file of another user's. A sticky folder (as /tmp) keeps others from replacing the
// user's own files, so what is there is taken.
TEST(SimDrive, KeptFirmwareOthersCouldHavePlantedIsNotTaken) {
    using std::filesystem::perms;
    struct Row {
        const char* Name;
        perms Mode;
        bool OfNobody;
        std::string Revision;
    };
    std::vector<Row> rows{
        {"own_folder", perms::owner_all, false, "2.00"},
        {"folder_writable_by_others", perms::all, false, "1.00"},
        {"folder_writable_by_its_group", perms::owner_all | perms::group_all, false, "1.00"},
        {"world_writable_and_sticky", perms::all | perms::sticky_bit, false, "2.00"}};
    // Only the superuser can give a file to another user.
    if (geteuid() == 0) rows.push_back({"file_of_another_user", perms::owner_all, true, "1.00"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TempDir dir;
        const auto state = dir.Path() / "state";
        {
            SimTransport transport(SetOf(CdRom()), {.StateFolder = state});
            ASSERT_EQ(SendGoodImage(transport), Repeat(SS_COMP, 9));
        }
        std::filesystem::permissions(state, row.Mode);
        if (row.OfNobody) {
            ASSERT_EQ(chown((state / "drive-a0-t1.bin").c_str(), 65534, 65534), 0);
        }
        SimTransport restarted(SetOf(CdRom()), {.StateFolder = state});
        EXPECT_EQ(Inquire(restarted, 0, 1).Revision(), row.Revision);
    }
}

// A state folder renamed away while a drive is held, and a new one put at its name: the holder
// goes on with the folder it holds, and keeps its firmware there; the new folder is another
// drive, which a second program may hold at once.
TEST(SimDrive, AHolderKeepsToTheStateFolderItHoldsWhenAnotherTakesItsName) {
    TempDir dir;
    const auto state = dir.Path() / "state";
    const auto moved = dir.Path() / "moved";
    std::filesystem::create_directory(state);
    SimTransport holder(SetOf(CdRom()), {.StateFolder = state});
    ASSERT_TRUE(holder.BeginExclusive(0, 1));
    std::filesystem::rename(state, moved);
    std::filesystem::create_directory(state);

    SimTransport newcomer(SetOf(CdRom()), {.StateFolder = state});
    EXPECT_TRUE(newcomer.BeginExclusive(0, 1)) << "the new folder's drive is free";
    newcomer.EndExclusive(0, 1);
    SimTransport atTheOldFolder(SetOf(CdRom()), {.StateFolder = moved});
    EXPECT_FALSE(atTheOldFolder.BeginExclusive(0, 1)) << "the held folder stays held";

    EXPECT_EQ(SendGoodImage(holder), Repeat(SS_COMP, 9));
    holder.EndExclusive(0, 1);
    EXPECT_EQ(testing::ReadBytes(moved / "drive-a0-t1.bin"), Image(GoodImage()));
    EXPECT_FALSE(std::filesystem::exists(state / "drive-a0-t1.bin"));
}

TEST(SimDrive, BusyWhileProgrammingItsFlash) {
    SimDriveDescription drive = CdRom();
    // Long enough for the loop below, which asks about every 10 ms, to meet the drive while it is
    // busy.
    drive.FinalMs = 1500;
    SimTransport transport(SetOf(drive), {});
    const auto image = Image(GoodImage());

    // Atomic because both threads use it while they run. finalStatus needs no such care: the test
    // reads it only after join.
    std::atomic<bool> finished{false};
    std::vector<int> finalStatus;
    std::thread worker([&] {
        finalStatus = SendImage(transport, 0, 1, image, 60, 9);
        finished = true;
    });
    // The window's thread asks while the worker's final command programs the flash.
    bool sawBusy = false;
    // Also ends when the worker is done, so a drive that is never busy fails the test instead of
    // hanging it. INQUIRYs that arrive between two blocks must not disturb the download, which the
    // nine good statuses confirm.
    while (!finished && !sawBusy) {
        const auto answer = Inquire(transport, 0, 1);
        sawBusy = answer.Status == SS_ERR;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Must come before the checks and on every path: destroying a thread that is still joinable
    // ends the program.
    worker.join();
    EXPECT_TRUE(sawBusy);
    EXPECT_EQ(finalStatus, Repeat(SS_COMP, 9));
    const auto after = Inquire(transport, 0, 1);
    EXPECT_EQ(after.Status, SS_COMP);
    EXPECT_EQ(after.Revision(), "2.00");
}

TEST(SimDrive, TraceHasOneExactLinePerCommand) {
    TempDir folder;
    const auto tracePath = folder.Path() / "trace.jsonl";
    // 60 KiB and then 32 KiB: two commands.
    SampleImageSpec sample = GoodImage();
    sample.Size = 61440 + 32768;
    sample.CommandCount = 2;
    const auto image = Image(sample);
    {
        SimTransport transport(SetOf(CdRom()), {.TraceFile = tracePath});
        ASSERT_EQ(SendImage(transport, 0, 1, image, 60, 2), Repeat(SS_COMP, 2));
        ASSERT_EQ(Inquire(transport, 0, 5).Status, SS_NO_DEVICE);
    }
    auto digestOf = [&](std::size_t from, std::size_t length) {
        std::vector<std::uint8_t> sent(65536, 0);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(from), length, sent.begin());
        return Sha256Hex(sent);
    };
    const std::vector<std::string> expected{
        R"({"adapter":0,"target":1,"cdb":"ff0001000000000000000000","data_length":65536,)"
        R"("direction":"out","data_sha256":")" +
            digestOf(0, 61440) + R"(","status":1})",
        R"({"adapter":0,"target":1,"cdb":"ff0001000020000000000000","data_length":65536,)"
        R"("direction":"out","data_sha256":")" +
            digestOf(61440, 32768) + R"(","status":1})",
        R"({"adapter":0,"target":5,"cdb":"120000002400","data_length":36,"direction":"in",)"
        R"("status":130})"};
    EXPECT_EQ(testing::ReadLines(tracePath), expected);
}

TEST(SimDrive, TraceAppendsAcrossRuns) {
    TempDir folder;
    const auto tracePath = folder.Path() / "trace.jsonl";
    for (int run = 0; run < 2; ++run) {
        SimTransport transport(BuiltInSimDriveSet(), {.TraceFile = tracePath});
        ASSERT_EQ(Inquire(transport, 0, 1).Status, SS_COMP);
    }
    EXPECT_EQ(testing::ReadLines(tracePath).size(), 2u);
}

}  // namespace
}  // namespace teskaro
