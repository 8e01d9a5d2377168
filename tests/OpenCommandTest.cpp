// The Open command: choosing an image, refusing one for another model, reporting the block facts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "DriveList.h"
#include "FifoGuard.h"
#include "FlashState.h"
#include "OpenCommand.h"
#include "RecordingPort.h"
#include "SampleImage.h"
#include "TempDir.h"

namespace teskaro {
namespace {

using testing::BoxLine;
using testing::FifoGuard;
using testing::RecordingPort;
using testing::TempDir;

// Drives ToolButton1Click with scripted dialog answers and a port that records, then checks two
// things side by side: the log of dialogs, boxes and status texts, and what the command left in
// FlashState. The fixture gives the state a drive identity first, because an image is accepted or
// refused by comparing its model with the drive's. Several refusals are tried after a good image,
// so that what stays and what is overwritten can be told apart. Name resolution is tested apart
// from the command, on a real folder tree.
constexpr const char* DriveEntry = "TESKARO CDR-S2          1.00";

class OpenCommandTest : public ::testing::Test {
protected:
    OpenCommandTest() {
        port.DriveEntries = {DriveEntry};
        // The entry is 24 characters of model, padded with spaces, then the revision: the first
        // test sees the same two parts in StaticText1 and StaticText2.
        TakeDriveIdentity(state, DriveEntry);
    }
    void Open(const std::optional<std::string>& answer) {
        port.DialogAnswers.push_back(answer);
        // The log is emptied so that a test sees this one opening, but the status texts of earlier
        // ones can still be read through StaticText.
        port.Log.clear();
        ToolButton1Click(state, port, port);
    }
    // Opens a good image first, so that refusals can be seen to keep what it left.
    void OpenGoodImage() {
        Open(dir.WriteImage("good.bin", SampleImageSpec{}));
        // 524288 is 512 KiB, the size of a default sample image. A failed ASSERT leaves this
        // helper only, not the test that called it.
        ASSERT_EQ(state.FlashFileSize, 524288);
    }

    TempDir dir;
    FlashState state;
    RecordingPort port;
};

TEST_F(OpenCommandTest, AnImageForTheSelectedDriveReportsItsFactsThenFillsTheFields) {
    const std::string path = dir.WriteImage("Image.Bin", SampleImageSpec{});
    Open(path);
    // The order matters: the box is closed before the first status text is set. 61440 is 60 times
    // 1024, and 32 is what remains of 512 KiB after eight of the nine commands have taken 60 KiB
    // each (512 - 480).
    EXPECT_EQ(port.Log,
              (std::vector<std::string>{
                  "OpenDialog", BoxLine("MESSAGE", 0x1000, "File Open OK !!\n61440b 32Kb 9Cmd"),
                  "MessageBoxClosed", "StaticText1=TESKARO CDR-S2          ", "StaticText2=1.00",
                  "StaticText3=2.00", "StaticText4=IMAGE.BIN", "StaticText5=READY"}));
    EXPECT_EQ(state.FlashFileName, path);
    EXPECT_EQ(state.FlashFileSize, 524288);
    EXPECT_EQ(state.Identity.BlockKiB, 60);
    EXPECT_EQ(state.Identity.CommandCount, 9);
    // The image is read and closed again within the command, so later code can't count on an open
    // file.
    EXPECT_FALSE(state.FlashFile.IsOpen());
}

// Besides its boxes, the Open command gives what it concluded, with the facts it reported.
TEST_F(OpenCommandTest, GivesWhatItConcludedAsAValue) {
    SampleImageSpec otherModel;
    otherModel.Product = "CDR-X9";
    struct Row {
        const char* Name;
        std::optional<std::string> Answer;
        OpenOutcome::Kind Result;
        // Zero stands for a row that isn't accepted, and the checks below derive the other two
        // facts from it.
        std::int32_t BlockBytes;
    };
    for (const Row& row : {Row{"Accepted", dir.WriteImage("good.bin", SampleImageSpec{}),
                               OpenOutcome::Kind::Accepted, 61440},
                           Row{"Cancelled", std::nullopt, OpenOutcome::Kind::NotChosen, 0},
                           Row{"Missing", dir.File("absent.bin"), OpenOutcome::Kind::NotRead, 0},
                           Row{"OtherModel", dir.WriteImage("x9.bin", otherModel),
                               OpenOutcome::Kind::DifferentModel, 0}}) {
        SCOPED_TRACE(row.Name);
        // Not through Open(), which drops the returned outcome.
        port.DialogAnswers.push_back(row.Answer);
        const OpenOutcome opened = ToolButton1Click(state, port, port);
        EXPECT_EQ(opened.Result, row.Result);
        EXPECT_EQ(static_cast<bool>(opened), row.Result == OpenOutcome::Kind::Accepted);
        EXPECT_EQ(opened.BlockBytes, row.BlockBytes);
        EXPECT_EQ(opened.FinalKiB, row.BlockBytes == 0 ? 0 : 32);
        EXPECT_EQ(opened.CommandCount, row.BlockBytes == 0 ? 0 : 9);
    }
}

TEST_F(OpenCommandTest, CancellingTheDialogChangesNothing) {
    OpenGoodImage();
    const std::string before = state.FlashFileName;
    Open(std::nullopt);
    EXPECT_EQ(port.Log, (std::vector<std::string>{"OpenDialog"}));
    EXPECT_EQ(state.FlashFileName, before);
    EXPECT_EQ(state.FlashFileSize, 524288);
}

TEST_F(OpenCommandTest, DisplayNameIsTheUpperCasedFileNamePartAndThePathKeepsItsCase) {
    EXPECT_EQ(DisplayName("/home/user/fw/new.bin"), "NEW.BIN");
    EXPECT_EQ(DisplayName("new.bin"), "NEW.BIN");
    EXPECT_EQ(DisplayName("/fw/\xE9t\xE9-v1.bin"), "\xE9T\xE9-V1.BIN") << "only a to z change";
    // A path that ends in a slash has no file name part.
    EXPECT_EQ(DisplayName("/fw/dir/"), "");

    std::filesystem::create_directory(dir.Path() / "fw");
    const std::string path = dir.WriteImage("fw/new.bin", SampleImageSpec{});
    Open(path);
    EXPECT_EQ(port.StaticText(StatusField::DownloadFile), "NEW.BIN");
    EXPECT_EQ(state.FlashFileName, path);
}

TEST_F(OpenCommandTest, AModelThatDiffersInAnyByteIsRefused) {
    OpenGoodImage();
    struct Row {
        const char* name;
        SampleImageSpec spec;
        std::string_view modelOverride;
    };
    SampleImageSpec other;
    other.Product = "CDR-S3";
    SampleImageSpec lowerCase;
    lowerCase.Vendor = "teskaro";
    // The length 24 is given because the text holds a zero byte, at which a view made from the
    // bare literal would end.
    const Row rows[] = {{"another product", other, {}},
                        {"another case", lowerCase, {}},
                        {"a zero byte against a trailing space", SampleImageSpec{},
                         std::string_view("TESKARO CDR-S2         \0", 24)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto bytes = MakeSampleImage(row.spec);
        // The model is the first 24 bytes of the 48-byte record that ends the image.
        if (!row.modelOverride.empty())
            std::copy(row.modelOverride.begin(), row.modelOverride.end(), bytes.end() - 48);
        const std::string path =
            dir.WriteBytes("other.bin", std::string(bytes.begin(), bytes.end()));
        Open(path);
        EXPECT_EQ(port.Log, (std::vector<std::string>{
                                "OpenDialog", BoxLine("MESSAGE", 0x0010, "Different Model !!"),
                                "MessageBoxClosed"}));
        EXPECT_EQ(state.FlashFileSize, 0);
        // The path is taken over even though the file is refused, so a name alone doesn't mean
        // that an image is loaded; the size of 0 tells the difference.
        EXPECT_EQ(state.FlashFileName, path);
        EXPECT_NE(state.Identity.FileModel.Raw(), state.Identity.DriveModel.Raw())
            << "the record copies describe the refused file";
        EXPECT_EQ(port.StaticText(StatusField::Status), "READY")
            << "the fields still show the earlier image";
    }
}

TEST_F(OpenCommandTest, AnImageWithTheDrivesOwnRevisionIsAccepted) {
    SampleImageSpec same;
    // The same revision as in DriveEntry: the model decides, not the revision, so an image that
    // brings no newer version still opens.
    same.Revision = "1.00";
    Open(dir.WriteImage("same.bin", same));
    EXPECT_EQ(state.FlashFileSize, 524288);
    EXPECT_EQ(port.StaticText(StatusField::OldVersion), port.StaticText(StatusField::NewVersion));
}

TEST_F(OpenCommandTest, FinalKiBInTheMessageIsItsLowByte) {
    SampleImageSpec spec;
    // Eight of the nine commands now take 32 KiB each, which leaves 512 - 256 = 256 KiB. The low
    // byte of 256 is 0, so the message says 0Kb.
    spec.BlockKiB = 32;
    Open(dir.WriteImage("wrap.bin", spec));
    EXPECT_EQ(port.Boxes.back().Text, "File Open OK !!\n32768b 0Kb 9Cmd");
}

TEST_F(OpenCommandTest, FilesThatCantBeOpenedOrHaveNoRecordAreNotOpened) {
    OpenGoodImage();
    // A copy, since a file that gives no record must leave the record facts of the earlier image
    // as they were. A file for another model replaces them instead.
    const DriveIdentity before = state.Identity;
    std::filesystem::create_directory(dir.Path() / "folder.bin");
    const std::string unreadable = dir.WriteImage("locked.bin", SampleImageSpec{});
    chmod(unreadable.c_str(), 0);
    // Root can read a file whatever its permission bits, so that case is left out for root.
    const bool rootReadsAnything = geteuid() == 0;
    FifoGuard fifo(dir.File("pipe.bin"));
    struct Row {
        const char* name;
        std::string path;
    };
    // The short file's 47 bytes are one fewer than the record needs.
    const std::vector<Row> rows = {
        {"a file that vanished", dir.File("gone.bin")},
        {"a directory", dir.File("folder.bin")},
        {"a FIFO, which is refused without waiting for a writer", fifo.Path()},
        {"a device", "/dev/null"},
        {"too short for its record", dir.WriteBytes("short.bin", std::string(47, 'x'))},
        {"a path of any length", "/" + std::string(3000, 'p') + "/x.bin"},
    };
    auto check = [&](const std::string& path) {
        Open(path);
        EXPECT_EQ(port.Log, (std::vector<std::string>{
                                "OpenDialog", BoxLine("MESSAGE", 0x1010, "File Not Opened!!"),
                                "MessageBoxClosed"}));
        EXPECT_EQ(state.FlashFileSize, 0);
        EXPECT_EQ(state.FlashFileName, path) << "the path is kept whole";
        EXPECT_EQ(state.Identity.FileModel.Raw(), before.FileModel.Raw());
        EXPECT_EQ(state.Identity.CommandCount, before.CommandCount);
        EXPECT_EQ(port.StaticText(StatusField::Status), "READY");
        EXPECT_FALSE(state.FlashFile.IsOpen());
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        check(row.path);
    }
    if (!rootReadsAnything) {
        SCOPED_TRACE("no read permission");
        check(unreadable);
    }
    EXPECT_FALSE(fifo.ReaderWaited()) << "opening the FIFO waited for a writer";
}

// Names are resolved as the system the program was made for resolves them: without regard to
// case in every part of the path, an exact spelling winning.
TEST(ResolveCaseInsensitiveTest, ResolvesEveryPartOfThePath) {
    TempDir dir;
    const std::filesystem::path top = dir.Path();
    // The tree needs a file system that tells Ab from aB. Some names come in pairs that differ in
    // case only, to make a part ambiguous or to set an exact spelling against its variant.
    for (const char* folder : {"fw/new", "Tw/Ab", "Tw/aB", "Two/x", "tWO/x", "EXACT/one", "exact"})
        std::filesystem::create_directories(top / folder);
    for (const char* file : {"fw/new.bin", "fw/new/deep.bin", "EXACT/one/f.bin", "exact/f.bin",
                             "Tw/Ab/g.bin", "Tw/aB/g.bin", "Two/x/h.bin", "tWO/x/h.bin"})
        dir.WriteBytes(file, "x");
    struct Row {
        const char* name;
        std::string given;
        std::string resolved;  // relative to the folder; the given name when it stays unchanged
    };
    // Resolution is all or nothing: in FW/OLD.BIN the folder has a match, yet the name comes back
    // wholly as given because the last part has none. Two candidates without an exact one, as Ab
    // and aB are for AB, count as no match too.
    const std::vector<Row> rows = {
        {"exact", "fw/new.bin", "fw/new.bin"},
        {"every part in another case", "FW/NEW.BIN", "fw/new.bin"},
        {"three parts", "Fw/NEW/Deep.Bin", "fw/new/deep.bin"},
        {"an exact folder wins over its case-variant", "EXACT/ONE/F.BIN", "EXACT/one/f.bin"},
        {"two case-variants of a folder and no exact one", "TW/AB/G.BIN", "TW/AB/G.BIN"},
        {"two case-variants of the first part", "TWO/X/H.BIN", "TWO/X/H.BIN"},
        {"a part that is not there", "FW/OLD.BIN", "FW/OLD.BIN"},
        {"a file where a folder is wanted", "FW/NEW.BIN/X", "FW/NEW.BIN/X"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Relative to the current folder, as automatic mode gives it, and as an absolute path.
        {
            testing::CurrentDir inside(top);
            EXPECT_EQ(ResolveCaseInsensitive(row.given), row.resolved);
        }
        const bool unchanged = row.resolved == row.given;
        EXPECT_EQ(ResolveCaseInsensitive((top / row.given).string()),
                  unchanged ? (top / row.given).string() : (top / row.resolved).string());
    }
    testing::CurrentDir inside(top / "fw");
    // The parts .. and . pass through as written; the path is not shortened.
    EXPECT_EQ(ResolveCaseInsensitive("../FW/./NEW.BIN"), "../fw/./new.bin");
}

TEST_F(OpenCommandTest, NothingOpensWhileADownloadIsUnderWay) {
    state.DownloadInProgress = true;
    // A good file is waiting as the answer, so a dialog opened by mistake would load it and change
    // the name checked below.
    port.DialogAnswers.push_back(dir.WriteImage("x.bin", SampleImageSpec{}));
    ToolButton1Click(state, port, port);
    EXPECT_TRUE(port.Log.empty());
    EXPECT_EQ(state.FlashFileName, "AUTORUN.BIN");
}

// The command line's read of an image: the Open command's one read, without a window's state.
TEST(ReadImageFile, GivesTheRecordAndTheBytesOrWhyNot) {
    TempDir dir;
    const std::string image = dir.WriteImage("fw.bin", SampleImageSpec{});
    const auto read = ReadImageFile(image);
    ASSERT_TRUE(read) << read.Problem().Message();
    EXPECT_EQ(read->Size, 524288);
    const auto sample = MakeSampleImage(SampleImageSpec{});
    EXPECT_TRUE(std::ranges::equal(read->Bytes, sample));
    EXPECT_EQ(read->BlockKiB, 60);
    EXPECT_EQ(read->CommandCount, 9);
    EXPECT_EQ(read->Revision.Shown(), "2.00");
    EXPECT_TRUE(read->Read.has_value());

    // No such file: the system's error number; a file too short for a record: none.
    const auto missing = ReadImageFile((dir.Path() / "missing.bin").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.Problem().Code(), ENOENT);
    const auto shortFile = ReadImageFile(dir.WriteBytes("short.bin", "0123456789"));
    ASSERT_FALSE(shortFile);
    EXPECT_EQ(shortFile.Problem().Code(), 0);
}

}  // namespace
}  // namespace teskaro
