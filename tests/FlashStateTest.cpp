// The one record of program state, as it is when the main window is created.
#include <gtest/gtest.h>

#include <cstring>

#include "FlashState.h"

namespace teskaro {
namespace {

// Checks a freshly constructed FlashState field by field, then how its fixed-width text fields cut
// long input, and last that TheFlashState() keeps handing out one object. The first two tests work
// on local instances, so they leave the shared one untouched.
TEST(FlashStateTest, StartsWithItsInitialValues) {
    const FlashState state;
    EXPECT_EQ(state.FlashFileName, "AUTORUN.BIN");
    EXPECT_EQ(state.DownloadBusy, 1);
    EXPECT_EQ(state.DownloadCommand, (std::array<std::uint8_t, 12>{0xFF, 0x00, 0x01, 0, 0, 0, 0,
                                                                   0, 0, 0, 0, 0}));
    EXPECT_EQ(state.AdapterCount, 0);
    EXPECT_EQ(state.DriveCount, 0);
    // Bounded by DriveTableEntries, so the check follows the tables if their size changes.
    for (std::size_t i = 0; i < DriveTableEntries; ++i) {
        EXPECT_EQ(state.DriveTargetIds[i], 0);
        EXPECT_EQ(state.DriveAdapterIds[i], 0);
    }
    EXPECT_EQ(state.SelectedDrive + state.SelectedTargetId + state.SelectedAdapterId, 0);
    EXPECT_EQ(state.Identity.DriveModel.Shown(), "");
    EXPECT_EQ(state.Identity.FileModel.Shown(), "");
    EXPECT_EQ(state.Identity.DriveRevision.Shown(), "");
    EXPECT_EQ(state.Identity.FileRevision.Shown(), "");
    // Empty braces value-initialise the expected array, so all 30 bytes must be zero.
    EXPECT_EQ(state.Identity.ImageRecord, (std::array<std::uint8_t, 30>{}));
    EXPECT_EQ(state.Identity.BlockKiB, 0);
    EXPECT_EQ(state.Identity.CommandCount, 0);
    EXPECT_EQ(state.FlashFileSize, 0);
    EXPECT_FALSE(state.FlashFile.IsOpen());
    EXPECT_EQ(state.AutoRunMode, 0);
    EXPECT_EQ(state.AutoPromptShown, 0);
    EXPECT_EQ(state.ProgressTicks, 0);
    EXPECT_EQ(state.TransferBuffer, nullptr) << "allocated by start-up, not before";
}

TEST(FlashStateTest, TextFieldsTakeExactlyTheirWidthAndKeepTheirTerminator) {
    FlashState state;
    // At 36 characters this overruns both fields, so each Assign has to cut: to 24 for the model,
    // 4 for the revision.
    const char* longer = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    state.Identity.DriveModel.Assign(longer);
    state.Identity.DriveRevision.Assign(longer);
    EXPECT_EQ(state.Identity.DriveModel.Shown(), "ABCDEFGHIJKLMNOPQRSTUVWX");
    EXPECT_EQ(state.Identity.DriveRevision.Shown(), "ABCD");
    // Index 24 comes right after the 24 kept characters, 0 to 23.
    EXPECT_EQ(state.Identity.DriveModel.Chars[24], '\0');
    EXPECT_EQ(state.Identity.DriveRevision.Chars[4], '\0');
}

TEST(FlashStateTest, TheProgramsInstanceIsOneAndTheSame) {
    // Compares addresses, so two equal but separate objects would fail.
    EXPECT_EQ(&TheFlashState(), &TheFlashState());
}

}  // namespace
}  // namespace teskaro
