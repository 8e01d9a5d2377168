// The program's style draws as Qt's Windows style does, and making a window with a menu bar
// under it reads no picture file, so that start-up loads no image format plugin.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "ProgramStyle.h"
#include "QtTestApplication.h"

namespace teskaro::testing {
namespace {

const auto* const QtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment());

// Whether Qt has loaded an image format plugin into this process.
bool ImageFormatPluginLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/imageformats/") != std::string::npos) return true;
    return false;
}

QImage Picture(const QIcon& icon, QSize size, QIcon::Mode mode) {
    return icon.pixmap(size, 1.0, mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Runs first in its process (ctest gives every test one of its own): nothing before it may have
// read a picture file.
TEST(ProgramStyleTest, AMenuBarMadeUnderItLoadsNoImageFormatPluginUntilItsOverflowPictureIsDrawn) {
    ASSERT_FALSE(ImageFormatPluginLoaded())
        << "something earlier in this process read a picture file; run this test on its own";
    QApplication::setStyle(new ProgramStyle);
    {
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("&System"))->addAction(QStringLiteral("E&xit"));
        window.menuBar()->addMenu(QStringLiteral("&Flash"));
        window.show();
        QApplication::processEvents();
        EXPECT_FALSE(ImageFormatPluginLoaded());
    }
    // The picture is still there when something wants it, read from Qt's files as before; this
    // is also what shows that the check above sees a plugin being loaded.
    const QIcon overflow =
        QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    EXPECT_FALSE(Picture(overflow, QSize(16, 16), QIcon::Normal).isNull());
    EXPECT_TRUE(ImageFormatPluginLoaded());
    QApplication::setStyle(QStringLiteral("Windows"));
}

struct IconCase {
    const char* Name;
    QStyle::StandardPixmap Pixmap;
    Qt::LayoutDirection Direction;
};

void PrintTo(const IconCase& iconCase, std::ostream* out) {
    *out << iconCase.Name;
}

class ProgramStyleIconTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(ProgramStyleIconTest, GivesTheWindowsStylesPictureInEverySizeAndMode) {
    const IconCase& c = GetParam();
    ProgramStyle program;
    const std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    QStyleOption option;
    option.direction = c.Direction;
    const QIcon ours = program.standardIcon(c.Pixmap, &option);
    const QIcon theirs = windows->standardIcon(c.Pixmap, &option);

    ASSERT_FALSE(theirs.isNull());
    EXPECT_FALSE(ours.isNull());
    EXPECT_EQ(ours.availableSizes(), theirs.availableSizes());
    for (const QSize size : {QSize(8, 8), QSize(16, 16), QSize(24, 24), QSize(32, 32)}) {
        EXPECT_EQ(ours.actualSize(size), theirs.actualSize(size)) << size.width();
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active})
            EXPECT_EQ(Picture(ours, size, mode), Picture(theirs, size, mode))
                << size.width() << " mode " << mode;
    }
    // A copy of the icon, as a button keeps one, draws the same.
    const QIcon copy = ours;
    EXPECT_EQ(Picture(copy, QSize(16, 16), QIcon::Normal),
              Picture(theirs, QSize(16, 16), QIcon::Normal));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ProgramStyleIconTest,
    ::testing::Values(IconCase{"OverflowLeftToRight", QStyle::SP_ToolBarHorizontalExtensionButton,
                               Qt::LeftToRight},
                      IconCase{"OverflowRightToLeft", QStyle::SP_ToolBarHorizontalExtensionButton,
                               Qt::RightToLeft},
                      IconCase{"OverflowVertical", QStyle::SP_ToolBarVerticalExtensionButton,
                               Qt::LeftToRight},
                      IconCase{"MessageBoxWarning", QStyle::SP_MessageBoxWarning, Qt::LeftToRight},
                      IconCase{"FolderOpen", QStyle::SP_DirOpenIcon, Qt::LeftToRight}),
    [](const ::testing::TestParamInfo<IconCase>& param) { return std::string(param.param.Name); });

// The pictures of the horizontal overflow button differ by writing direction, so the direction
// given when the icon was asked for is the one it keeps.
TEST(ProgramStyleTest, TheOverflowPictureKeepsTheDirectionItWasAskedFor) {
    ProgramStyle program;
    QStyleOption leftToRight;
    leftToRight.direction = Qt::LeftToRight;
    QStyleOption rightToLeft;
    rightToLeft.direction = Qt::RightToLeft;
    const QIcon forward =
        program.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &leftToRight);
    const QIcon backward =
        program.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &rightToLeft);
    EXPECT_NE(Picture(forward, QSize(16, 16), QIcon::Normal),
              Picture(backward, QSize(16, 16), QIcon::Normal));
}

}  // namespace
}  // namespace teskaro::testing
