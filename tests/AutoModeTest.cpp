// Automatic mode: the name it resolves, the image it loads at start, the drive it matches, and
// the one prompt at the first paint.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "AutoMode.h"
#include "DriveList.h"
#include "FakeTransport.h"
#include "FifoGuard.h"
#include "FlashState.h"
#include "RecordingPort.h"
#include "TempDir.h"

namespace teskaro {
namespace {

using testing::BoxLine;
using testing::CurrentDir;
using testing::FakeTransport;
using testing::FifoGuard;
using testing::RecordingPort;
using testing::TempDir;

// Runs the automatic start against a scratch folder, simulated drives and a port that records
// window activity as log lines. ResolveAutoRunName puts a name and a mode in FlashState,
// RunDriveDiscovery lists the drives, AutoLoadImage loads the named image and matches a drive, and
// FormPaint queues the prompt that can start the download. The steps share one FlashState, and a
// test that needs them all runs them in that order. Queued work and the worker run when a test
// calls RunQueued and RunThreads, so the state can be checked between steps. The prompt tests
// build on the load fixture and begin with an image already accepted.
struct NameRow {
    // Becomes part of the generated test's name, so it must be unique among the rows and made of
    // letters, digits and underscores, without spaces.
    const char* name;
    bool autorunPresent;
    std::string commandLine;
    std::string expectedName;
    int expectedMode;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NameRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const NameRow& row, std::ostream* out) {
    *out << row.name;
}

class AutoRunName : public ::testing::TestWithParam<NameRow> {};

TEST_P(AutoRunName, IsResolvedAsTheProgramWasWrittenTo) {
    const NameRow& row = GetParam();
    TempDir dir;
    if (row.autorunPresent) dir.WriteBytes("autorun.bin", "x");  // any case will do
    // The search for AUTORUN.BIN is made in the current folder, so the test has to stand in its
    // own folder before it resolves the name.
    CurrentDir inside(dir.Path());
    FlashState state;
    RecordingPort port;
    port.CommandLine = row.commandLine;
    ResolveAutoRunName(state, port);
    EXPECT_EQ(state.FlashFileName, row.expectedName);
    EXPECT_EQ(state.AutoRunMode, row.expectedMode);
    // The command line is fetched only when there is no autorun file. A file that is found settles
    // the name by itself, and the log then has no GetCommandLine entry.
    EXPECT_EQ(port.IndexOf("GetCommandLine") >= 0, !row.autorunPresent);
}

// Five characters of "/opt/" and ninety of 'p' end five short of the 100 bytes that are read,
// which lets the last two rows below put their space on either side of the cut.
const std::string LongPath = "/opt/" + std::string(90, 'p');  // 95 characters

// The name is what follows the first space within the first 100 bytes, cut to ten characters and
// upper-cased; an empty name leaves the mode 0. So "/opt/my apps/teskaro x.bin" gives
// "apps/teskaro x.bin" and then APPS/TESKA. After the 95 characters of LongPath the space is byte
// 96 and bytes 97 to 100 are "long", hence LONG. With seven more letters the space is byte 103,
// past the cut, so no name is found.
INSTANTIATE_TEST_SUITE_P(
    AutoMode, AutoRunName,
    ::testing::Values(
        NameRow{"AutorunWinsOverTheCommandLine", true, "teskaro newfw.bin", "AUTORUN.BIN", 1},
        NameRow{"QuotedProgramPath", false, "\"/opt/teskaro\" newfw.bin", "NEWFW.BIN", 1},
        NameRow{"NameCutToTenCharacters", false, "teskaro firmware.bin", "FIRMWARE.B", 1},
        NameRow{"AutorunOnTheCommandLineIsCut", false, "teskaro AUTORUN.BIN", "AUTORUN.BI", 1},
        NameRow{"OneTrailingSpaceGivesNoName", false, "teskaro ", "", 0},
        NameRow{"SpaceInsideTheProgramPath", false, "/opt/my apps/teskaro x.bin", "APPS/TESKA", 1},
        NameRow{"SecondSpaceBelongsToTheName", false, "teskaro  a b", " A B", 1},
        NameRow{"NoSpaceTurnsTheModeOff", false, "/usr/bin/teskaro", "", 0},
        NameRow{"CommandLineCutAtOneHundredBytes", false, LongPath + " longname.bin", "LONG", 1},
        NameRow{"NoSpaceWithinOneHundredBytes", false, LongPath + "qqqqqqq x.bin", "", 0}),
    [](const auto& row) { return std::string(row.param.name); });

// Which rule chose the name is said, with the name used; an AUTORUN.BIN that is there but does
// not open is said to be passed over, with why.
TEST(AutoRunNameNote, SaysWhichRuleAppliedAndTheNameUsed) {
    struct Row {
        const char* name;
        // Compared by building a std::string from it, so a row with no autorun entry must hold an
        // empty string and not a null pointer.
        const char* autorun;  // nothing, "file" or "folder"
        std::string commandLine;
        std::vector<std::string> notes;  // each line holds its text
    };
    // The notes depend on what was changed in the name: "firmware.bin" is both cut and
    // upper-cased, "newfw.bin" has nine characters and is only upper-cased, "ABCDEFGHIJK" has
    // eleven and is only cut. The folder row expects two notes in this order, first why
    // AUTORUN.BIN was passed over, then the name used instead.
    const Row rows[] = {
        {"AutorunWinsOverAName",
         "file",
         "teskaro newfw.bin",
         {"automatic mode: loading AUTORUN.BIN from the current folder: it wins over "
          "\"newfw.bin\" on the command line, which is not used"}},
        {"AutorunAlone",
         "file",
         "teskaro",
         {"automatic mode: loading AUTORUN.BIN from the current folder"}},
        {"CutAndUpperCased",
         "",
         "teskaro firmware.bin",
         {"automatic mode: loading FIRMWARE.B: the name on the command line is cut to its first 10 "
          "characters and upper-cased (from \"firmware.bin\" on the command line)"}},
        {"UpperCasedOnly",
         "",
         "teskaro newfw.bin",
         {"automatic mode: loading NEWFW.BIN: the name on the command line is upper-cased (from "
          "\"newfw.bin\" on the command line)"}},
        {"CutOnly",
         "",
         "teskaro ABCDEFGHIJK",
         {"automatic mode: loading ABCDEFGHIJ: the name on the command line is cut to its first 10 "
          "characters (from \"ABCDEFGHIJK\" on the command line)"}},
        {"TakenAsGiven",
         "",
         "teskaro NEWFW.BIN",
         {"automatic mode: loading NEWFW.BIN, the name on the command line"}},
        {"AFolderNamedAutorunIsPassedOver",
         "folder",
         "teskaro newfw.bin",
         {"automatic mode: AUTORUN.BIN in the current folder is passed over: can't open "
          "AUTORUN.BIN: it is a folder, not a regular file",
          "automatic mode: loading NEWFW.BIN"}},
        {"ModeOffSaysNothing", "", "/usr/bin/teskaro", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        if (std::string(row.autorun) == "file") dir.WriteBytes("AUTORUN.BIN", "x");
        if (std::string(row.autorun) == "folder")
            std::filesystem::create_directory(dir.Path() / "AUTORUN.BIN");
        CurrentDir inside(dir.Path());
        FlashState state;
        RecordingPort port;
        port.CommandLine = row.commandLine;
        std::vector<std::string> said;
        ResolveAutoRunName(state, port, [&said](const std::string& line) { said.push_back(line); });
        // Stops the test on a different count, because the loop below indexes row.notes by the
        // position in said and would otherwise run past its end.
        ASSERT_EQ(said.size(), row.notes.size()) << ::testing::PrintToString(said);
        for (std::size_t i = 0; i < said.size(); ++i)
            EXPECT_NE(said[i].find(row.notes[i]), std::string::npos) << said[i];
    }
}

// A list entry is 28 characters: vendor padded to 8, product padded to 16, revision 4. The first
// 24 are the model, which is the part compared with the state below.
const char* const ModelEntry = "TESKARO CDR-S2          1.00";

// Holds three listed drives: entry 0 is another model at target 1, entries 1 and 2 are both
// TESKARO CDR-S2, at targets 3 and 5. The sample image therefore has two candidates, and the one
// chosen is neither the first in the list nor the only match.
class AutoLoadTest : public ::testing::Test {
protected:
    AutoLoadTest() : inside(dir.Path()) {
        state.TransferBuffer = AllocateTransferBuffer();
        drive.AddDrive(0, 1, 0x05, "OTHER", "DRIVE", "0.10");
        drive.AddDrive(0, 3, 0x05, "TESKARO", "CDR-S2", "1.00");
        drive.AddDrive(0, 5, 0x05, "TESKARO", "CDR-S2", "1.50");
    }
    // Plays the start of the program in its order. The name must be resolved before the load that
    // uses it, and the drives must be listed before the load can match one. The outcome is kept in
    // loaded for the test to check.
    void Start(const std::string& commandLine) {
        port.CommandLine = commandLine;
        ResolveAutoRunName(state, port);
        RunDriveDiscovery(state, port, port, drive);
        // Drops what resolving and discovery logged, so a test can compare the whole log with what
        // the load alone did.
        port.Log.clear();
        loaded = AutoLoadImage(state, port, port);
    }

    // Declared before inside, whose constructor takes this folder's path. Members are built in the
    // order of declaration, so swapping the two would use a folder that does not exist yet.
    TempDir dir;
    CurrentDir inside;
    FlashState state;
    FakeTransport drive;  // outlives the port, which may keep a final command that holds it
    RecordingPort port;
    OpenOutcome loaded;
};

// The image is 524288 bytes in 9 commands with blocks of 60 KiB: eight full blocks of 61440 bytes
// make 491520, which leaves 32768 bytes, or 32 KiB, for the last.
TEST_F(AutoLoadTest, AnImageThatPassesSelectsTheFirstMatchingDriveWithoutTheChangeHandler) {
    dir.WriteImage("newfw.bin", SampleImageSpec{});
    Start("teskaro newfw.bin");
    // An exact comparison of the log: the selection moves to entry 1 and no CHANGE DRIVE box
    // appears. Had the change handler run, it would have thrown away the size of the image just
    // loaded, as the second half of this test shows.
    EXPECT_EQ(port.Log,
              (std::vector<std::string>{"DriveListIndex=1", "StaticText1=TESKARO CDR-S2          ",
                                        "StaticText2=1.00", "StaticText3=2.00",
                                        "StaticText4=NEWFW.BIN", "StaticText5=READY"}));
    EXPECT_EQ(state.AutoRunMode, 1);
    EXPECT_EQ(state.FlashFileSize, 524288);
    EXPECT_EQ(state.SelectedDrive, 1) << "the first of the two matching drives";
    EXPECT_EQ(state.SelectedTargetId, 3);
    EXPECT_EQ(state.Identity.DriveModel.Raw(), std::string(ModelEntry, 24));
    EXPECT_EQ(loaded.Result, OpenOutcome::Kind::Accepted);
    EXPECT_EQ(loaded.BlockBytes, 61440);
    EXPECT_EQ(loaded.FinalKiB, 32);
    EXPECT_EQ(loaded.CommandCount, 9);

    // The user's later choice of entry 0 is a change of drive like any other.
    port.DriveIndex = 0;
    // Calls the handler by hand, as setting DriveIndex on the port only prepares what it will
    // read. It announces the new drive and resets the file size to 0, so the loaded image no
    // longer counts.
    ComboBox1Change(state, port, port);
    EXPECT_EQ(
        port.LogStartingWith("MessageBox("),
        (std::vector<std::string>{BoxLine("CHANGE DRIVE", 0x1000, "OTHER   DRIVE           ")}));
    EXPECT_EQ(state.FlashFileSize, 0);
    EXPECT_EQ(state.SelectedTargetId, 1);
}

TEST_F(AutoLoadTest, AnImageOfAnotherSizeThanItsRecordFailsTheSizeTest) {
    SampleImageSpec spec;
    // The record still describes eight blocks of 61440 bytes and a last one of 32 KiB, together
    // 524288 bytes, and the file has 500000. The box shows the record's figures, not ones worked
    // out from the file.
    spec.Size = 500000;
    dir.WriteImage("AUTORUN.BIN", spec);
    Start("teskaro");
    // No DriveListIndex entry comes before the box, so the size test is made before a drive is
    // looked for and the selection stays untouched.
    EXPECT_EQ(port.Log,
              (std::vector<std::string>{
                  BoxLine("MESSAGE", 0x1010, "File Open Fail (No Flash File) !!\n61440b 32Kb 9Cmd"),
                  "MessageBoxClosed"}));
    EXPECT_EQ(state.AutoRunMode, 0);
    EXPECT_EQ(state.FlashFileSize, 0);
    EXPECT_EQ(state.SelectedDrive, 0);
    // A refused load turns the mode off but leaves the resolved name in the state; it is emptied
    // when the mode was off from the start.
    EXPECT_EQ(state.FlashFileName, "AUTORUN.BIN");
    EXPECT_EQ(loaded.Result, OpenOutcome::Kind::NoFlashFile);
}

TEST_F(AutoLoadTest, AnImageForNoListedDriveLeavesTheFirstEntrySelected) {
    SampleImageSpec spec;
    spec.Product = "CDR-X9";
    dir.WriteImage("AUTORUN.BIN", spec);
    Start("teskaro");
    // Here the size test passes and the search for a drive fails, so the list is set to entry 0
    // before the box is shown. The state then describes that drive, at target 1, and not the
    // image's model.
    EXPECT_EQ(port.Log, (std::vector<std::string>{"DriveListIndex=0",
                                                  BoxLine("MESSAGE", 0x1010, "File Not Opened!!"),
                                                  "MessageBoxClosed"}));
    EXPECT_EQ(state.AutoRunMode, 0);
    EXPECT_EQ(state.FlashFileSize, 0);
    EXPECT_EQ(state.Identity.DriveModel.Shown(), "OTHER   DRIVE           ");
    EXPECT_EQ(state.SelectedTargetId, 1);
    EXPECT_EQ(loaded.Result, OpenOutcome::Kind::NoDriveOfModel);
}

// Discovery is not run for these rows: each file fails to open or to give a record before a listed
// drive could matter.
TEST_F(AutoLoadTest, ImagesThatCantBeOpenedAreNotOpened) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string commandLine;
    };
    const Row rows[] = {
        {"missing", [] {}, "teskaro missing.bin"},
        {"too short for its record", [this] { dir.WriteBytes("short.bin", "tiny"); },
         "teskaro short.bin"},
        {"two case-variants and no exact name",
         [this] {
             // The name resolves to TWIN.BIN, which neither file has exactly. With two variants
             // that fit equally well none is picked, and the load fails as if there were no file.
             dir.WriteImage("twin.bin", SampleImageSpec{});
             dir.WriteImage("Twin.bin", SampleImageSpec{});
         },
         "teskaro twin.bin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own state and window, so a mode or size left by the row before can't
        // make this one pass.
        FlashState fresh;
        fresh.TransferBuffer = AllocateTransferBuffer();
        RecordingPort window;
        row.arrange();
        window.CommandLine = row.commandLine;
        ResolveAutoRunName(fresh, window);
        window.Log.clear();
        AutoLoadImage(fresh, window, window);
        EXPECT_EQ(window.Log,
                  (std::vector<std::string>{BoxLine("MESSAGE", 0x1010, "File Not Opened!!"),
                                            "MessageBoxClosed"}));
        EXPECT_EQ(fresh.AutoRunMode, 0);
        EXPECT_EQ(fresh.FlashFileSize, 0);
    }
}

// "File Not Opened!!" is all the box says; the note says why, naming the file found (in the case
// it has on disk) and the cause.
TEST_F(AutoLoadTest, SaysWhyTheImageDidNotOpen) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string commandLine;
        std::string why;
    };
    // Lives outside the rows because the fifo row fills it from its lambda. The pipe then exists
    // until the test ends, and its check is repeated for the rows that follow.
    std::optional<FifoGuard> fifo;
    SampleImageSpec otherModel;
    otherModel.Product = "CDR-X9";
    // "missing.bin" has eleven characters, so the note names MISSING.BI, the cut and upper-cased
    // name, as no file gave a better one. Where an entry is found the note uses its name on disk,
    // such as folder.bin.
    const Row rows[] = {
        {"missing", [] {}, "teskaro missing.bin", "can't open MISSING.BI: there is no such file"},
        {"a folder", [this] { std::filesystem::create_directory(dir.Path() / "folder.bin"); },
         "teskaro folder.bin", "can't open folder.bin: it is a folder, not a regular file"},
        {"a fifo", [&] { fifo.emplace(dir.File("pipe.bin")); }, "teskaro pipe.bin",
         "can't open pipe.bin: it is a pipe, not a regular file"},
        {"a device", [] {}, "teskaro /dev/null", "it is a character device, not a regular file"},
        {"too short for its record", [this] { dir.WriteBytes("short.bin", "tiny"); },
         "teskaro short.bin", "short.bin holds no identification record this program can read"},
        {"no drive of its model", [&] { dir.WriteImage("other.bin", otherModel); },
         "teskaro other.bin", "no listed drive is of the image's model, TESKARO CDR-X9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlashState fresh;
        fresh.TransferBuffer = AllocateTransferBuffer();
        RecordingPort window;
        row.arrange();
        window.CommandLine = row.commandLine;
        ResolveAutoRunName(fresh, window);
        // Needed for the last row, whose image opens well and is refused because none of the
        // listed drives is a CDR-X9.
        RunDriveDiscovery(fresh, window, window, drive);
        std::vector<std::string> said;
        AutoLoadImage(fresh, window, window,
                      [&said](const std::string& line) { said.push_back(line); });
        ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
        // A search from the end limited to position 0 matches only at the start, so this checks
        // that the note begins with the text of the box.
        EXPECT_EQ(said[0].rfind("automatic mode: File Not Opened!!: ", 0), 0u) << said[0];
        EXPECT_NE(said[0].find(row.why), std::string::npos) << said[0];
        // The log was not cleared after discovery, so only the box entries are compared here.
        EXPECT_EQ(window.LogStartingWith("MessageBox("),
                  (std::vector<std::string>{BoxLine("MESSAGE", 0x1010, "File Not Opened!!")}))
            << "the box is as it was";
        // The optional is empty until the fifo row has run, and the test for that must come first,
        // before the guard is used.
        EXPECT_FALSE(fifo && fifo->ReaderWaited());
    }
}

// The download's own refusals are made at load, so that the start prompt never offers a download
// that would be refused: these images pass the size test but can't be sent whole.
TEST_F(AutoLoadTest, AnImageTheDownloadWouldRefuseIsRefusedBeforeThePrompt) {
    struct Row {
        const char* name;
        std::int64_t size;
        int blockKiB, commandCount;
        const char* box;
    };
    // Both sizes agree with their records. Two blocks of 65536 bytes are already 131072, so the
    // third command would carry nothing. One block of 66560 bytes and 255 KiB, or 261120 bytes,
    // make 327680, but a block of 65 KiB is more than the 64 KiB one transfer holds.
    const Row rows[] = {
        {"a last block of no bytes", 131072, 64, 3,
         "File Open Fail (No Flash File) !!\n65536b 0Kb 3Cmd"},
        {"a block larger than one transfer", 327680, 65, 2,
         "File Open Fail (No Flash File) !!\n66560b 255Kb 2Cmd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SampleImageSpec spec;
        spec.Size = row.size;
        spec.BlockKiB = row.blockKiB;
        spec.CommandCount = row.commandCount;
        dir.WriteImage("nogo.bin", spec);
        FlashState fresh;
        fresh.TransferBuffer = AllocateTransferBuffer();
        RecordingPort window;
        window.CommandLine = "teskaro nogo.bin";
        ResolveAutoRunName(fresh, window);
        RunDriveDiscovery(fresh, window, window, drive);
        window.Log.clear();
        AutoLoadImage(fresh, window, window);
        EXPECT_EQ(window.Log, (std::vector<std::string>{BoxLine("MESSAGE", 0x1010, row.box),
                                                        "MessageBoxClosed"}));
        EXPECT_EQ(fresh.AutoRunMode, 0);
        EXPECT_EQ(fresh.FlashFileSize, 0);
        FormPaint(fresh, window, window, drive);
        window.RunQueued();
        // The log still holds the load's refusal, so a count of one means that the paint and the
        // queue added no box of their own.
        EXPECT_EQ(window.LogStartingWith("MessageBox(").size(), 1u) << "no prompt";
    }
}

// Automatic mode upper-cases the whole name, folder part included; every part is found
// without regard to case, as on the system the program was made for.
TEST_F(AutoLoadTest, ANameWithAFolderPartIsFoundWhateverTheCaseOfEachPart) {
    std::filesystem::create_directories(dir.Path() / "fw");
    dir.WriteImage("fw/new.bin", SampleImageSpec{});
    // "fw/new.bin" is exactly ten characters, folder and slash included, so it is not cut; a
    // longer folder name would cost the file name its end.
    Start("teskaro fw/new.bin");
    EXPECT_EQ(state.FlashFileName, "FW/NEW.BIN");
    EXPECT_EQ(state.AutoRunMode, 1);
    EXPECT_EQ(state.FlashFileSize, 524288);
    EXPECT_EQ(port.StaticText(StatusField::DownloadFile), "FW/NEW.BIN");

    // The download opens it by the same name.
    port.Log.clear();
    // The paint queues the prompt, the first RunQueued answers it and sends the full blocks,
    // RunThreads lets the worker send the last block, and the second RunQueued brings the result
    // to the window. Leaving out a step would leave the status short of OK.
    FormPaint(state, port, port, drive);
    port.RunQueued();
    port.RunThreads();
    port.RunQueued();
    EXPECT_EQ(drive.DownloadCommands().size(), 9u);
    EXPECT_EQ(port.StaticText(StatusField::Status), "OK");
}

TEST_F(AutoLoadTest, AFifoIsNeverWaitedOn) {
    {
        SCOPED_TRACE("named AUTORUN.BIN: it does not open, so the command line is looked at");
        FifoGuard fifo(dir.File("AUTORUN.BIN"));
        FlashState fresh;
        RecordingPort window;
        window.CommandLine = "teskaro";
        ResolveAutoRunName(fresh, window);
        // A pipe at that name does not count as an autorun file, and "teskaro" has no space and so
        // no name, which leaves the mode off.
        EXPECT_EQ(fresh.AutoRunMode, 0);
        EXPECT_FALSE(fifo.ReaderWaited());
    }
    {
        SCOPED_TRACE("named on the command line");
        FifoGuard fifo(dir.File("PIPE.BIN"));
        Start("teskaro pipe.bin");
        EXPECT_EQ(port.Log,
                  (std::vector<std::string>{BoxLine("MESSAGE", 0x1010, "File Not Opened!!"),
                                            "MessageBoxClosed"}));
        EXPECT_EQ(state.AutoRunMode, 0);
        EXPECT_FALSE(fifo.ReaderWaited());
    }
}

TEST_F(AutoLoadTest, AnExactNameWinsOverItsCaseVariants) {
    dir.WriteImage("NEWFW.BIN", SampleImageSpec{});
    SampleImageSpec other;
    other.Revision = "7.77";
    dir.WriteImage("newfw.bin", other);
    // The typed name matches the lower-case file, but it is upper-cased before the search, so the
    // exact match is NEWFW.BIN with revision 2.00 and not the file with 7.77.
    Start("teskaro newfw.bin");
    EXPECT_EQ(port.StaticText(StatusField::NewVersion), "2.00")
        << "NEWFW.BIN itself, not newfw.bin";
}

TEST_F(AutoLoadTest, WithTheModeOffTheNameIsEmptied) {
    Start("teskaro");
    EXPECT_TRUE(port.Log.empty());
    EXPECT_EQ(state.FlashFileName, "");
}

// Every test here begins with an accepted image, the drive at target 3 selected, the mode 1 and an
// empty log, so what is logged later comes from the paint and what it queued.
class AutoPromptTest : public AutoLoadTest {
protected:
    AutoPromptTest() {
        dir.WriteImage("newfw.bin", SampleImageSpec{});
        Start("teskaro newfw.bin");
        port.Log.clear();
    }
    void Paint() { FormPaint(state, port, port, drive); }
    const std::string PromptLine =
        BoxLine("MESSAGE", 0x1001, "File Open OK !!\n(61440b 32Kb 9Cmd)\n\n DOWNLOAD START !!");
};

TEST_F(AutoPromptTest, IsShownOnceAfterThePaintReturnsWhateverTheNumberOfPaints) {
    Paint();
    // The paint only queues the prompt. A box opened inside it would hold up the paint, and
    // further paints would arrive while it was still running.
    EXPECT_EQ(port.Log, (std::vector<std::string>{"Queued"})) << "no box inside the paint";
    port.BoxAnswers = {IDCANCEL};
    // Five paints arrive while the box is up and five more after it closes. With the first that
    // makes eleven, and still one prompt is queued.
    port.WhileBoxIsUp = [this](const testing::ShownBox&) {
        for (int i = 0; i < 5; ++i) Paint();
    };
    port.RunQueued();
    for (int i = 0; i < 5; ++i) Paint();
    port.RunQueued();
    EXPECT_EQ(port.LogStartingWith("MessageBox("), (std::vector<std::string>{PromptLine}));
    EXPECT_EQ(port.LogStartingWith("Queued").size(), 1u);
    EXPECT_TRUE(drive.DownloadCommands().empty()) << "Cancel leaves the window to the user";
    // Cancel does not turn the mode off, so the absence of a second prompt can't be put down to
    // the mode; that it was already shown is remembered apart from it.
    EXPECT_EQ(state.AutoRunMode, 1);
}

TEST_F(AutoPromptTest, OkStartsTheDownloadOfTheMatchedDrive) {
    Paint();
    port.RunQueued();
    const auto sent = drive.DownloadCommands();
    // Must be checked before RunThreads, as the ninth command, the final one, is sent by the
    // worker.
    ASSERT_EQ(sent.size(), 8u) << "the full blocks go out at once; the last waits for the worker";
    EXPECT_EQ(sent[0].Target, 3);
    EXPECT_EQ(port.StaticText(StatusField::Status), "WAIT..");
    port.RunThreads();
    port.RunQueued();
    EXPECT_EQ(drive.DownloadCommands().size(), 9u);
    EXPECT_EQ(port.StaticText(StatusField::Status), "OK");
}

// Unattended or not, the drive is asked who it is once held: written by someone else while the
// prompt waited (another revision now), it is sent nothing and the window shows its failure.
TEST_F(AutoPromptTest, ADriveWrittenBySomeoneElseWhileThePromptWaitsGetsNothing) {
    port.WhileBoxIsUp = [this](const testing::ShownBox&) {
        // Puts a drive of the same model at the same adapter and target, so the revision, 3.00
        // instead of 1.00, is all that tells it from the one matched at load.
        drive.AddDrive(0, 3, 0x05, "TESKARO", "CDR-S2", "3.00");
    };
    Paint();
    port.RunQueued();
    port.RunThreads();
    port.RunQueued();
    EXPECT_TRUE(drive.DownloadCommands().empty());
    EXPECT_EQ(port.StaticText(StatusField::Status), "FAIL");
    EXPECT_EQ(
        port.LogStartingWith("MessageBox("),
        (std::vector<std::string>{PromptLine, BoxLine("MESSAGE", 0x1010, " DOWNLOAD FAIL!! ")}));
    EXPECT_EQ(port.PowerOffRequests, 0);
}

// The checks the download makes before its first command are made before the prompt too: a file
// changed since it was loaded is refused there, and the user is never asked to start it.
TEST_F(AutoPromptTest, AFileChangedSinceItWasLoadedIsRefusedInsteadOfThePrompt) {
    SampleImageSpec other;
    // Only the revision differs: name, size and model stay those of the loaded image, so a
    // comparison of sizes would not notice the change.
    other.Revision = "9.99";
    dir.WriteImage("newfw.bin", other);
    Paint();
    port.RunQueued();
    EXPECT_EQ(port.LogStartingWith("MessageBox("),
              (std::vector<std::string>{BoxLine("MESSAGE", 0x1010, "Flash File Not Opened!!")}));
    EXPECT_TRUE(drive.DownloadCommands().empty());
    // The refusal must also leave the file closed, not held open for a download that will not
    // come.
    EXPECT_FALSE(state.FlashFile.IsOpen());
}

TEST_F(AutoPromptTest, NothingHappensWhenTheModeIsOff) {
    // Turned off after a good load, so the image is still there and the mode alone decides. The
    // empty log shows that not even a queued entry was made.
    state.AutoRunMode = 0;
    Paint();
    port.RunQueued();
    EXPECT_TRUE(port.Log.empty());
}

}  // namespace
}  // namespace teskaro
