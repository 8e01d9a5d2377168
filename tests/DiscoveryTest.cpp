// Finding the drives at start and the user's choice of another drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DriveList.h"
#include "FakeTransport.h"
#include "FlashState.h"
#include "RecordingPort.h"
#include "SimDriveSet.h"
#include "SimTestSupport.h"
#include "SimTransport.h"
#include "TempDir.h"

namespace teskaro {
namespace {

using testing::BoxLine;
using testing::FakeTransport;
using testing::ReadLines;
using testing::RecordingPort;
using testing::TempDir;

// Runs drive discovery and the change of drive against a fake transport and a recording port, then
// compares the state, the list entries, the message boxes and the commands sent. The transport is
// set up first, because one scan fills the drive tables and the list from whatever it answers at
// that moment. The transfer buffer is allocated in the constructor, before a scan can need it. The
// table-driven tests build their own state, port and transport per row, so nothing carries over
// between rows. DriveChangeTest scans in its constructor, so its tests start from a filled list.
class DiscoveryTest : public ::testing::Test {
protected:
    DiscoveryTest() { state.TransferBuffer = AllocateTransferBuffer(); }
    // One recorder stands in for both port parameters, so calls made through either land in a
    // single log whose order can be compared.
    void Discover() { RunDriveDiscovery(state, port, port, drives); }
    [[nodiscard]] int InquiriesSent() const {
        int count = 0;
        for (const auto& sent : drives.Sent) count += sent.Cdb[0] == 0x12 ? 1 : 0;
        return count;
    }

    FlashState state;
    RecordingPort port;
    FakeTransport drives;
};

// A transport that says why a target failed its INQUIRY, as the sg transport does.
class ExplainingTransport : public FakeTransport {
public:
    // Target 2 fails on whichever adapter it is asked. The request is completed here and not
    // passed on, so the fake neither answers nor records it; the other targets behave as in the
    // base class.
    void Submit(ScsiRequest& request) override {
        if (request.Target == 2) {
            request.Detail.Node = "/dev/sg7";
            request.Detail.Line = "cannot open /dev/sg7: Permission denied";
            request.Complete(SS_ERR);
            return;
        }
        FakeTransport::Submit(request);
    }
    // The two reasons differ in text so that a row's Why shows which of them discovery asked for.
    [[nodiscard]] std::string NotReadyReason() const override { return "no sg module"; }
    [[nodiscard]] std::string NoDriveReason() const override { return "attach a drive"; }
};

// Besides its boxes, discovery gives what it found, why not, and what the transport said about
// each target that failed.
TEST_F(DiscoveryTest, GivesWhatItFoundAsAValue) {
    struct Row {
        const char* Name;
        std::uint32_t Word;
        bool Drive;
        DiscoveryOutcome::Kind Result;
        int Count;
        std::string Why;
        std::vector<std::string> Details;
    };
    // Target 2 is refused in every scan that takes place, so its line is expected even when a
    // drive is found at target 4. The NotReady row expects no details because no INQUIRY goes out,
    // although a drive is attached.
    const std::vector<std::string> denied{"cannot open /dev/sg7: Permission denied"};
    for (const Row& row :
         {Row{"Found", 0x0101, true, DiscoveryOutcome::Kind::DrivesFound, 1, "", denied},
          Row{"NoDrive", 0x0101, false, DiscoveryOutcome::Kind::NoDrive, 0, "attach a drive",
              denied},
          Row{"NotReady", 0x0001, true, DiscoveryOutcome::Kind::NotReady, 0, "no sg module", {}}}) {
        SCOPED_TRACE(row.Name);
        ExplainingTransport fake;
        fake.SupportWord = row.Word;
        if (row.Drive) fake.AddDrive(0, 4, 0x05, "TESKARO", "CDR-S2", "1.00");
        FlashState fresh;
        fresh.TransferBuffer = AllocateTransferBuffer();
        RecordingPort window;
        const DiscoveryOutcome found = RunDriveDiscovery(fresh, window, window, fake);
        EXPECT_EQ(found.Result, row.Result);
        EXPECT_EQ(found.DriveCount, row.Count);
        EXPECT_EQ(found.Why, row.Why);
        EXPECT_EQ(found.Details, row.Details);
        // The program is asked to quit in both failing outcomes, and exactly once.
        EXPECT_EQ(window.QuitRequests, row.Result == DiscoveryOutcome::Kind::DrivesFound ? 0 : 1);
    }
}

TEST_F(DiscoveryTest, SupportWordDecidesWhetherAnythingIsSent) {
    struct Row {
        const char* name;
        std::uint32_t word;
        bool ready;
    };
    // The low byte is the adapter count and the next byte the status, which must be 1. So 0x0102
    // is two adapters and ready, 0x0201 is one adapter with status 2, and 0xABCD0101 reads the
    // same as 0x0101. A count of zero is refused even with status 1.
    const Row rows[] = {{"two adapters, ready", 0x0102, true},
                        {"no adapter, status 1", 0x0100, false},
                        {"one adapter, status 0", 0x0001, false},
                        {"one adapter, status 2", 0x0201, false},
                        {"high bits ignored", 0xABCD0101, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlashState fresh;
        fresh.TransferBuffer = AllocateTransferBuffer();
        RecordingPort window;
        FakeTransport fake;
        fake.SupportWord = row.word;
        fake.AddDrive(0, 1, 0x05, "V", "P", "R");
        RunDriveDiscovery(fresh, window, window, fake);
        EXPECT_EQ(fake.SupportQueries, 1);
        // The count is stored whether or not the status is good: 0x0201 still leaves 1 here, so a
        // non-zero count doesn't mean that a scan took place.
        EXPECT_EQ(fresh.AdapterCount, row.word & 0xFF);
        if (row.ready) {
            // Eight targets per adapter, so 0x0102 gives 16 requests.
            EXPECT_EQ(fake.Sent.size(), 8u * (row.word & 0xFF));
            EXPECT_EQ(window.QuitRequests, 0);
        } else {
            EXPECT_TRUE(fake.Sent.empty());
            // The whole log is compared: the quit is posted after the box has closed, and nothing
            // else reaches the port.
            EXPECT_EQ(window.Log,
                      (std::vector<std::string>{BoxLine("MESSAGE", 0x1010, "ASPI Not Found!!"),
                                                "MessageBoxClosed", "PostQuitMessage=0"}));
            EXPECT_EQ(window.DriveIndex, -1) << "no entry made current";
        }
    }
}

TEST_F(DiscoveryTest, InquiryGoesToEveryTargetOfEveryAdapterAtLunZero) {
    drives.SupportWord = 0x0102;
    // A single drive is attached, yet all sixteen places must be asked: a target that doesn't
    // answer ends neither its adapter's scan nor the whole one.
    drives.AddDrive(0, 1, 0x05, "V", "P", "R");
    Discover();
    ASSERT_EQ(drives.Sent.size(), 16u);
    for (std::size_t i = 0; i < drives.Sent.size(); ++i) {
        const auto& sent = drives.Sent[i];
        // Targets run fastest: request 11 is adapter 1, target 3.
        EXPECT_EQ(sent.Adapter, i / 8);
        EXPECT_EQ(sent.Target, i % 8);
        EXPECT_EQ(sent.Lun, 0);
        EXPECT_EQ(sent.CdbLength, 6);
        // The same 36 stands in the command block as its allocation length, 0x24 in byte 4. The
        // two must agree, or the drive could be told of more room than the buffer has.
        EXPECT_EQ(sent.BufferLength, 36u);
        EXPECT_EQ(sent.Flags, 0x08);
        EXPECT_EQ((std::vector<std::uint8_t>(sent.Cdb.begin(), sent.Cdb.begin() + 6)),
                  (std::vector<std::uint8_t>{0x12, 0, 0, 0, 0x24, 0}));
    }
}

TEST_F(DiscoveryTest, OnlyPeripheralByteFiveExactlyIsADrive) {
    drives.AddDrive(0, 0, 0x00, "DISK", "D", "1");
    drives.AddDrive(0, 1, 0x05, "CD", "C", "2");
    // 0x25 holds device type 5 in its low five bits and a non-zero qualifier above them. Masking
    // the qualifier off would list this target as a drive, so the whole byte is compared.
    drives.AddDrive(0, 2, 0x25, "QUAL", "Q", "3");
    Discover();
    ASSERT_EQ(port.DriveEntries.size(), 1u);
    EXPECT_EQ(port.DriveEntries[0].substr(0, 2), "CD");
    EXPECT_EQ(state.DriveTargetIds[0], 1);
}

TEST_F(DiscoveryTest, AFailedInquirySkipsItsTargetWhateverTheBufferStillHolds) {
    drives.AddDrive(0, 1, 0x05, "FIRST", "F", "1");
    drives.AddDrive(0, 2, 0x05, "SECOND", "S", "2");
    drives.InquiryStatus[{0, 2}] = SS_ERR;  // fails, leaving the first drive's data in the buffer
    Discover();
    EXPECT_EQ(port.DriveEntries.size(), 1u);
    EXPECT_EQ(state.DriveCount, 1);
}

TEST_F(DiscoveryTest, ATargetThatAnswersWithoutDataIsNotTakenForTheOneAskedBefore) {
    drives.AddDrive(0, 1, 0x05, "FIRST", "F", "1");
    // The status can't tell this target from a drive. Unless the buffer is cleared before the
    // INQUIRY, the 0x05 left by target 1 would be read as this one's type.
    drives.InquiryData[{0, 2}] = {};                   // GOOD, and not one byte of data
    // The five bytes are enough to count as a drive. The text fields stay zero, which gives an
    // empty entry rather than a skipped one.
    drives.InquiryData[{0, 3}] = {0x05, 0, 0, 0, 31};  // a CD-ROM drive with no text at all
    Discover();
    ASSERT_EQ(state.DriveCount, 2);
    EXPECT_EQ(port.DriveEntries[0].substr(0, 5), "FIRST");
    EXPECT_EQ(state.DriveTargetIds[1], 3);
    EXPECT_EQ(port.DriveEntries[1], "") << "nothing of the first drive's name";
}

TEST_F(DiscoveryTest, DrivesAreListedInAdapterThenTargetOrder) {
    drives.SupportWord = 0x0102;
    // Attached out of order on purpose, so that the expected order can come from the scan alone.
    drives.AddDrive(0, 3, 0x05, "A0T3", "P", "R");
    drives.AddDrive(1, 0, 0x05, "A1T0", "P", "R");
    drives.AddDrive(0, 1, 0x05, "A0T1", "P", "R");
    Discover();
    ASSERT_EQ(state.DriveCount, 3);
    EXPECT_EQ(port.DriveEntries[0].substr(0, 4), "A0T1");
    EXPECT_EQ(port.DriveEntries[1].substr(0, 4), "A0T3");
    EXPECT_EQ(port.DriveEntries[2].substr(0, 4), "A1T0");
    EXPECT_EQ((std::vector<int>(state.DriveAdapterIds.begin(), state.DriveAdapterIds.begin() + 3)),
              (std::vector<int>{0, 0, 1}));
    EXPECT_EQ((std::vector<int>(state.DriveTargetIds.begin(), state.DriveTargetIds.begin() + 3)),
              (std::vector<int>{1, 3, 0}));
    // The first entry found becomes the current one, and the selected ids are those of table slot
    // 0: adapter 0, target 1.
    EXPECT_EQ(port.DriveIndex, 0);
    EXPECT_EQ(state.SelectedAdapterId, 0);
    EXPECT_EQ(state.SelectedTargetId, 1);
}

TEST_F(DiscoveryTest, EntryIsVendorProductRevisionAndModelIsItsFirst24Characters) {
    // Each field is filled to its full width, 8, 16 and 4 characters, so no padding hides a wrong
    // boundary. The model is the first 24 of the 28 and the revision the last 4.
    drives.AddDrive(0, 4, 0x05, "VVVVVVVV", "PPPPPPPPPPPPPPPP", "RRRR");
    Discover();
    ASSERT_EQ(port.DriveEntries.size(), 1u);
    EXPECT_EQ(port.DriveEntries[0], "VVVVVVVVPPPPPPPPPPPPPPPPRRRR");
    EXPECT_EQ(state.Identity.DriveModel.Raw(), "VVVVVVVVPPPPPPPPPPPPPPPP");
    EXPECT_EQ(state.Identity.DriveRevision.Raw(), "RRRR");
    // The terminator sits straight after the 24 characters, so the array needs room for at least
    // 25.
    EXPECT_EQ(state.Identity.DriveModel.Chars[24], '\0');
}

TEST_F(DiscoveryTest, AZeroByteInsideTheTextEndsTheEntry) {
    auto reply = testing::InquiryReply(0x05, "TESKARO", "CDR", "1.00");
    // The text starts at byte 8 of the reply, so a zero at byte 20 leaves 12 characters: eight of
    // vendor and "CDR ".
    reply[20] = 0;  // inside the product identification
    drives.InquiryData[{0, 0}] = reply;
    Discover();
    ASSERT_EQ(port.DriveEntries.size(), 1u);
    EXPECT_EQ(port.DriveEntries[0], "TESKARO CDR ");
    EXPECT_EQ(state.Identity.DriveModel.Shown(), "TESKARO CDR ");
    // The revision comes out empty although the reply still carries "1.00" after the zero: text
    // behind the cut is not picked up again.
    EXPECT_EQ(state.Identity.DriveRevision.Shown(), "");
}

TEST_F(DiscoveryTest, ANinthDriveIsLeftOutAndTheScanGoesOn) {
    drives.SupportWord = 0x0102;
    for (int target = 0; target < 8; ++target)
        drives.AddDrive(0, target, 0x05, "A0T" + std::to_string(target), "P", "R");
    drives.AddDrive(1, 5, 0x05, "NINTH", "P", "R");
    const DiscoveryOutcome found = RunDriveDiscovery(state, port, port, drives);
    EXPECT_EQ(drives.Sent.size(), 16u) << "the scan goes on after the eighth drive";
    EXPECT_EQ(state.DriveCount, 8);
    EXPECT_EQ(port.DriveEntries.size(), 8u);
    EXPECT_EQ(state.DriveAdapterIds[7], 0);
    EXPECT_EQ(state.DriveTargetIds[7], 7);
    EXPECT_EQ(found.DriveCount, 8);
    EXPECT_EQ(found.Unlisted, 1);
}

// The window's list holds eight drives; the scan the command line shares with it is bound by
// nothing but targets 0..7 of each adapter the support word counts, up to 255 adapters.
TEST_F(DiscoveryTest, TheScanFindsEveryDriveAndTheWindowListsTheFirstEight) {
    struct Row {
        const char* Name;
        int Adapters;       // in the support word
        int DriveAdapters;  // adapters with a CD-ROM drive at every target; more are left empty
        std::string Line;   // the window's line for the drives it leaves out
    };
    const std::vector<Row> rows{
        {"eight_fill_the_list", 1, 1, ""},
        {"sixteen_on_two_adapters", 2, 2,
         "16 drives found; the drive list shows the first 8 (teskaro-cli list shows them all)"},
        {"a_hundred_and_twenty_eight_on_sixteen", 16, 16,
         "128 drives found; the drive list shows the first 8 (teskaro-cli list shows them all)"},
        {"drives_past_the_support_words_count_are_not_asked", 2, 3,
         "16 drives found; the drive list shows the first 8 (teskaro-cli list shows them all)"},
        {"every_adapter_the_support_word_can_count", 255, 255,
         "2040 drives found; the drive list shows the first 8 (teskaro-cli list shows them all)"},
    };
    for (const Row& row : rows) {
        FakeTransport fake;
        fake.SupportWord = 0x0100 | static_cast<std::uint32_t>(row.Adapters);
        for (int adapter = 0; adapter < row.DriveAdapters; ++adapter)
            for (int target = 0; target < 8; ++target)
                fake.AddDrive(adapter, target, 0x05, "A" + std::to_string(adapter),
                              "T" + std::to_string(target), "1.00");
        const int expected = std::min(row.Adapters, row.DriveAdapters) * 8;

        std::uint8_t buffer[64] = {};
        std::uint8_t adapterCount = 0;
        std::vector<FoundDrive> found;
        ASSERT_TRUE(ScanDrives(fake, buffer, adapterCount, found)) << row.Name;
        EXPECT_EQ(adapterCount, row.Adapters) << row.Name;
        ASSERT_EQ(found.size(), static_cast<std::size_t>(expected)) << row.Name;
        for (int i = 0; i < expected; ++i) {
            const FoundDrive& drive = found[static_cast<std::size_t>(i)];
            EXPECT_EQ(drive.Adapter, i / 8) << row.Name << " drive " << i;
            EXPECT_EQ(drive.Target, i % 8) << row.Name << " drive " << i;
            EXPECT_TRUE(drive.Entry.starts_with("A" + std::to_string(i / 8) + " "))
                << row.Name << " drive " << i << ": " << drive.Entry;
        }
        EXPECT_EQ(fake.Sent.size(), static_cast<std::size_t>(row.Adapters) * 8) << row.Name;

        FlashState window;
        window.TransferBuffer = AllocateTransferBuffer();
        RecordingPort list;
        const DiscoveryOutcome outcome = RunDriveDiscovery(window, list, list, fake);
        EXPECT_EQ(outcome.Result, DiscoveryOutcome::Kind::DrivesFound) << row.Name;
        EXPECT_EQ(window.DriveCount, 8) << row.Name;
        ASSERT_EQ(list.DriveEntries.size(), 8u) << row.Name;
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(list.DriveEntries[i], found[i].Entry) << row.Name;
            EXPECT_EQ(window.DriveTargetIds[i], i) << row.Name;
            EXPECT_EQ(window.DriveAdapterIds[i], 0) << row.Name;
        }
        EXPECT_EQ(outcome.DriveCount, 8) << row.Name;
        EXPECT_EQ(outcome.Unlisted, expected - 8) << row.Name;
        EXPECT_EQ(UnlistedDrivesLine(outcome), row.Line) << row.Name;
        EXPECT_TRUE(list.LogStartingWith("MessageBox(").empty()) << row.Name;
    }
}

TEST_F(DiscoveryTest, NoDriveIsReportedAndTheSelectionComesFromEmptyTables) {
    drives.AddDrive(0, 0, 0x00, "DISK", "D", "1");
    Discover();
    EXPECT_EQ(state.DriveCount, 0);
    EXPECT_TRUE(port.DriveEntries.empty());
    EXPECT_EQ(port.LogStartingWith("MessageBox("),
              (std::vector<std::string>{BoxLine("MESSAGE", 0x1010, "Drive Not Found!!")}));
    EXPECT_EQ(port.QuitRequests, 1);
    // These zeros come from the unfilled tables, not from the disk at target 0, which was not
    // listed. The ids alone can't tell whether a drive is selected; DriveCount can.
    EXPECT_EQ(state.SelectedTargetId, 0);
    EXPECT_EQ(state.SelectedAdapterId, 0);
}

class DriveChangeTest : public DiscoveryTest {
protected:
    // The base constructor has already allocated the buffer. After the scan entry 0 is target 1,
    // entry 1 is target 5, and entry 0 is selected.
    DriveChangeTest() {
        drives.AddDrive(0, 1, 0x05, "FIRST", "MODEL", "1.00");
        drives.AddDrive(0, 5, 0x05, "SECOND", "MODEL", "2.00");
        Discover();
        for (const StatusField field : AllStatusFields) port.StaticTexts[field] = "before";
        state.FlashFileSize = 524288;
        state.FlashFileName = "/fw/image.bin";
        // Cleared last, so that a test's log holds just what its own call did and not the scan or
        // this setup.
        port.Log.clear();
    }
};

TEST_F(DriveChangeTest, PickingTheSameEntryDoesNothing) {
    // The list's index is set before the handler runs, as after a user's pick. It equals the
    // selected drive, so the handler returns with the image kept.
    port.DriveIndex = 0;
    ComboBox1Change(state, port, port);
    EXPECT_TRUE(port.Log.empty());
    EXPECT_EQ(state.FlashFileSize, 524288);
}

TEST_F(DriveChangeTest, PickingAnotherEntryResetsTheImageAndMovesTheSelectionAfterTheBox) {
    port.DriveIndex = 1;
    port.WhileBoxIsUp = [this](const testing::ShownBox&) {
        // The box is up: the drive the commands go to has not moved yet.
        EXPECT_EQ(state.SelectedTargetId, 1);
        // The selected entry has already moved to 1, while the target id above is still the first
        // drive's, which also happens to be 1. Until the box closes the two describe different
        // drives.
        EXPECT_EQ(state.SelectedDrive, 1);
    };
    ComboBox1Change(state, port, port);
    // The status texts are reset before the box appears, and its text is the new drive's
    // 24-character model, padding included.
    EXPECT_EQ(
        port.Log,
        (std::vector<std::string>{
            "StaticText1=", "StaticText2=", "StaticText3=", "StaticText5=", "StaticText4=NOT OPEN",
            BoxLine("CHANGE DRIVE", 0x1000, "SECOND  MODEL           "), "MessageBoxClosed"}));
    // Size zero is what marks the image as gone. The file name stays, so a name in the state
    // doesn't mean that an image is loaded.
    EXPECT_EQ(state.FlashFileSize, 0);
    EXPECT_EQ(state.FlashFileName, "/fw/image.bin");
    EXPECT_EQ(state.Identity.DriveRevision.Raw(), "2.00");
    EXPECT_EQ(state.SelectedTargetId, 5);
    EXPECT_EQ(state.SelectedAdapterId, 0);
    // The eight are the INQUIRYs of the scan in the constructor.
    EXPECT_TRUE(drives.Sent.size() == 8u) << "no command is sent on a change of drive";
}

TEST_F(DriveChangeTest, SelectingAnEntryPointsCommandsAtItAndLeavesTheListAlone) {
    // Called directly, this moves the entry, the ids and the identity in one go, with no box and
    // no reset of texts.
    SelectDrive(state, port, 1);
    EXPECT_EQ(state.SelectedDrive, 1);
    EXPECT_EQ(state.SelectedAdapterId, 0);
    EXPECT_EQ(state.SelectedTargetId, 5);
    EXPECT_EQ(state.Identity.DriveModel.Raw(), "SECOND  MODEL           ");
    EXPECT_EQ(state.Identity.DriveRevision.Raw(), "2.00");
    EXPECT_EQ(port.DriveIndex, 0) << "the list's position is the caller's to set";
    EXPECT_TRUE(port.Log.empty());
    EXPECT_EQ(drives.Sent.size(), 8u) << "selecting sends no command";
}

TEST_F(DriveChangeTest, NoChangeWhileADownloadIsUnderWay) {
    state.DownloadInProgress = true;
    // The list has already moved by the time the handler is called, so refusing the change means
    // putting the index back as well as leaving the state alone.
    port.DriveIndex = 1;
    ComboBox1Change(state, port, port);
    EXPECT_EQ(port.DriveIndex, 0) << "the list goes back to the drive being written";
    EXPECT_EQ(state.SelectedDrive, 0);
    EXPECT_EQ(state.FlashFileSize, 524288);
    EXPECT_TRUE(port.LogStartingWith("MessageBox(").empty());
}

// The command line's scan asks the adapters side by side and finds what the window's scan finds,
// in the same order, with the same lines about targets that failed; each adapter's targets are
// asked in order, and every target once.
TEST(SideBySideScan, FindsWhatTheOneAtATimeScanFindsInTheSameOrder) {
    std::string text = "support adapters=20\n";
    // Drives here and there over 19 adapters, a disk among them, and adapter 19 empty.
    for (int adapter = 0; adapter < 19; ++adapter)
        for (int target = adapter % 3; target < 8; target += 2 + adapter % 2)
            text += "drive adapter=" + std::to_string(adapter) +
                    " target=" + std::to_string(target) + (target == 4 ? " type=0" : "") +
                    " vendor=A" + std::to_string(adapter) + " product=T" + std::to_string(target) +
                    " revision=1.00 latency_ms=1\n";
    const auto set = ParseSimDriveSet(text);
    ASSERT_TRUE(set) << set.Problem().Message();
    SimTransport drives(*set, SimTransportOptions{});

    std::uint8_t buffer[64] = {};
    std::uint8_t oneAtATimeAdapters = 0;
    std::vector<FoundDrive> oneAtATime;
    ASSERT_TRUE(ScanDrives(drives, buffer, oneAtATimeAdapters, oneAtATime));
    std::uint8_t sideBySideAdapters = 0;
    std::vector<FoundDrive> sideBySide;
    std::vector<std::string> details;
    bool busy = false;
    ASSERT_TRUE(ScanDrivesSideBySide(drives, sideBySideAdapters, sideBySide, &details, &busy));

    EXPECT_EQ(sideBySideAdapters, 20);
    EXPECT_EQ(sideBySideAdapters, oneAtATimeAdapters);
    ASSERT_EQ(sideBySide.size(), oneAtATime.size());
    ASSERT_GT(sideBySide.size(), 8u * 4);
    for (std::size_t i = 0; i < sideBySide.size(); ++i) {
        EXPECT_EQ(sideBySide[i].Adapter, oneAtATime[i].Adapter) << i;
        EXPECT_EQ(sideBySide[i].Target, oneAtATime[i].Target) << i;
        EXPECT_EQ(sideBySide[i].Entry, oneAtATime[i].Entry) << i;
        EXPECT_EQ(sideBySide[i].Identity, oneAtATime[i].Identity) << i;
        std::string vendor = "A" + std::to_string(sideBySide[i].Adapter);
        vendor.resize(8, ' ');
        EXPECT_EQ(sideBySide[i].Entry.substr(0, 8), vendor) << i;
    }
    EXPECT_TRUE(details.empty());
    EXPECT_FALSE(busy);
}

// A drive that answers vital product data pages from a script: each page's bytes, or a refusal
// for a page it has none for.
class PagesTransport : public FakeTransport {
public:
    std::map<std::uint8_t, std::vector<std::uint8_t>> Pages;

    void Submit(ScsiRequest& request) override {
        if (request.Cdb[0] != 0x12 || (request.Cdb[1] & 0x01) == 0) {
            FakeTransport::Submit(request);
            return;
        }
        Asked.push_back(request.Cdb[2]);
        const auto page = Pages.find(request.Cdb[2]);
        if (page == Pages.end()) {
            request.Complete(SS_ERR);
            return;
        }
        std::copy_n(page->second.begin(),
                    std::min<std::size_t>(page->second.size(), request.BufferLength),
                    request.Buffer);
        request.Complete(SS_COMP);
    }
    std::vector<std::uint8_t> Asked;  // the pages asked for, in order
};

std::vector<std::uint8_t> Page(std::uint8_t code, const std::string& body) {
    const std::string page =
        std::string{'\x05', static_cast<char>(code), '\0', static_cast<char>(body.size())} + body;
    return {page.begin(), page.end()};
}

TEST(DriveSerial, IsTheSerialPageWhenTheListOfPagesNamesIt) {
    const std::string listsSerial("\x00\x80", 2);
    const std::string listsOthers("\x00\x83", 2);
    struct Row {
        const char* Name;
        std::map<std::uint8_t, std::vector<std::uint8_t>> Pages;
        std::optional<std::string> Serial;
        std::vector<std::uint8_t> Asked;
    };
    // The list says 0x80 but its length stops before it: the page is not listed.
    std::vector<std::uint8_t> cutShort = Page(0x00, listsSerial);
    cutShort[3] = 1;
    // A serial page whose length runs past what came: only what came is read.
    std::vector<std::uint8_t> overlong = Page(0x80, "AB12");
    overlong[3] = 0xFF;
    const std::vector<Row> rows{
        {"a serial",
         {{0x00, Page(0x00, listsSerial)}, {0x80, Page(0x80, "SN-77")}},
         "SN-77",
         {0x00, 0x80}},
        {"padded on both sides",
         {{0x00, Page(0x00, listsSerial)}, {0x80, Page(0x80, std::string("  SN 9\0\0 ", 10))}},
         "SN 9",
         {0x00, 0x80}},
        {"no pages at all", {}, std::nullopt, {0x00}},
        {"a list without the serial page",
         {{0x00, Page(0x00, listsOthers)}, {0x80, Page(0x80, "NOTASKED")}},
         std::nullopt,
         {0x00}},
        {"a list cut short before it",
         {{0x00, cutShort}, {0x80, Page(0x80, "X")}},
         std::nullopt,
         {0x00}},
        {"a list that is another page", {{0x00, Page(0x83, listsSerial)}}, std::nullopt, {0x00}},
        {"the serial page refused", {{0x00, Page(0x00, listsSerial)}}, std::nullopt, {0x00, 0x80}},
        {"a serial page that is another page",
         {{0x00, Page(0x00, listsSerial)}, {0x80, Page(0x83, "ID")}},
         std::nullopt,
         {0x00, 0x80}},
        {"a blank serial",
         {{0x00, Page(0x00, listsSerial)}, {0x80, Page(0x80, "    ")}},
         std::nullopt,
         {0x00, 0x80}},
        {"a length past the answer",
         {{0x00, Page(0x00, listsSerial)}, {0x80, overlong}},
         "AB12",
         {0x00, 0x80}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        PagesTransport drive;
        drive.Pages = row.Pages;
        EXPECT_EQ(ReadDriveSerial(drive, 0, 2), row.Serial);
        EXPECT_EQ(drive.Asked, row.Asked) << "each page once, the serial only when listed";
        for (const auto& sent : drive.Sent) {
            EXPECT_EQ(sent.Target, 2);
            EXPECT_EQ(sent.BufferLength, 255u);
        }
    }
}

// Serials are the command line's: the window's scan of the same drives sends the standard INQUIRY
// alone, and the side-by-side scan asks only the CD-ROM-class drives.
TEST(SideBySideScan, AsksEachCdRomDriveForItsSerialWhenTold) {
    const auto set = ParseSimDriveSet(
        "drive adapter=0 target=0 type=0 vendor=T product=DISK revision=1 serial=DISK-1\n"
        "drive adapter=0 target=1 vendor=T product=CD revision=1 serial=CD-1\n"
        "drive adapter=1 target=3 vendor=T product=CD revision=1\n"
        "drive adapter=2 target=5 vendor=T product=CD revision=1 vpd=0\n"
        "drive adapter=2 target=6 vendor=T product=CD revision=1 serial=CD-3\n");
    ASSERT_TRUE(set) << set.Problem().Message();
    TempDir folder;
    SimTransport drives(*set, SimTransportOptions{.TraceFile = folder.Path() / "trace"});
    std::uint8_t adapters = 0;
    std::vector<FoundDrive> found;
    ASSERT_TRUE(ScanDrivesSideBySide(drives, adapters, found, nullptr, nullptr, SerialQuery::Ask));
    std::vector<std::optional<std::string>> serials;
    for (const FoundDrive& drive : found) serials.push_back(drive.Serial);
    EXPECT_EQ(serials, (std::vector<std::optional<std::string>>{"CD-1", std::nullopt, std::nullopt,
                                                                "CD-3"}));
    const auto asked = ReadLines(folder.Path() / "trace").size();
    EXPECT_EQ(asked, 3u * 8 + 4 + 2);

    std::uint8_t buffer[64] = {};
    std::vector<FoundDrive> windowFound;
    ASSERT_TRUE(ScanDrives(drives, buffer, adapters, windowFound));
    ASSERT_EQ(windowFound.size(), 4u);
    for (const FoundDrive& drive : windowFound) EXPECT_FALSE(drive.Serial);
    EXPECT_EQ(ReadLines(folder.Path() / "trace").size(), asked + 3u * 8);
}

}  // namespace
}  // namespace teskaro
