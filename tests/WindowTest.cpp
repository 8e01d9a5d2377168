// The main window and the about box as a user sees them, on the real widgets under the offscreen
// platform: components, places, captions, fonts, menu, dialog filter, and the window's side of
// the handlers (the drive list's events, the queue to the user-interface thread, About, Exit).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "DownHandler.h"
#include "DownloadEnding.h"
#include "FakeTransport.h"
#include "FlashState.h"
#include "Glyphs.h"
#include "Main.h"
#include "OpenCommand.h"
#include "ProgramEnd.h"
#include "QtTestApplication.h"
#include "RecordingPort.h"
#include "TempDir.h"
#include "Teskaroabout.h"

namespace teskaro::testing {
namespace {

// Builds the main form on a recorded port and fake drives, works it through real Qt widgets and
// events, then checks what the widgets, the FlashState and the recorded boxes hold. WindowTest
// supplies the state, port, transport and form; WindowEndingTest adds an attempt tracker and an
// ending, so that a close can be made to fall between two download commands. Queued and timed work
// runs when a test turns the event loop, hence the QTRY macros, processEvents and exec calls. This
// global is initialised before main, so the Qt environment is registered before the tests run;
// GoogleTest owns it.
const auto* const QtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment());

// A window made on two simulated CD-ROM drives, with boxes recorded instead of shown.
class WindowTest : public ::testing::Test {
protected:
    // The drives are added before the form is made, because the form fills its drive list while it
    // is being constructed.
    WindowTest() {
        drives.AddDrive(0, 1, 0x05, "TESKARO", "CDR-S2", "1.00");
        drives.AddDrive(0, 3, 0x05, "OTHER", "DRIVE-X", "9.99");
        form = std::make_unique<TForm1>(*state, port, drives);
        // Whatever the form's start-up recorded is dropped here, so a test that expects one box,
        // or none, counts just what it caused itself.
        port.Log.clear();
        port.Boxes.clear();
    }

    // findChild searches the whole tree below the form, so widgets inside ToolBar1 or Panel1 are
    // found too. It gives null when no child has both that name and that type, so callers assert
    // on the result before using it.
    template <typename Widget = QWidget>
    Widget* Find(const char* name) const {
        return form->findChild<Widget*>(QString::fromLatin1(name));
    }

    // Members are destroyed in reverse order, so the form goes first, while the state, port and
    // drives it was made on still exist. A test changes *state through this pointer and the form
    // sees the change, as both work on the same object.
    std::unique_ptr<FlashState> state = std::make_unique<FlashState>();
    RecordingPort port;
    FakeTransport drives;
    std::unique_ptr<TForm1> form;
};

struct Placement {
    const char* Name;
    QRect Place;  // in its parent's coordinates
};

TEST_F(WindowTest, EveryComponentSitsWhereItWasDesigned) {
    // The tool bar's children follow each other with no gap: 55 + 55 + 55 + 8 + 39 = 212, where
    // ComboBox1 starts, and 212 + 217 = 429, the bar's own width. Panel1 ends at 26 + 141 = 167,
    // the height that the window test expects of the central widget. A change to one width
    // therefore moves the rows after it.
    const Placement rows[] = {
        {"ToolBar1", {0, 0, 429, 25}},        {"ToolButton1", {0, 2, 55, 21}},
        {"ToolButton2", {55, 2, 55, 21}},     {"ToolButton3", {110, 2, 55, 21}},
        {"ToolButton4", {165, 2, 8, 21}},     {"Label1", {173, 2, 39, 21}},
        {"ComboBox1", {212, 2, 217, 21}},  // widened to the tool bar's end at start-up
        {"Panel1", {0, 26, 429, 141}},        {"StaticText1", {136, 16, 201, 15}},
        {"StaticText2", {136, 32, 41, 15}},   {"StaticText3", {136, 48, 41, 15}},
        {"StaticText4", {136, 64, 201, 15}},  {"StaticText5", {136, 80, 73, 15}},
        {"ProgressBar1", {42, 104, 337, 16}},
    };
    for (const auto& row : rows) {
        const QWidget* widget = Find(row.Name);
        ASSERT_NE(widget, nullptr) << row.Name;
        EXPECT_EQ(widget->geometry(), row.Place) << row.Name;
    }
    // Geometry is relative to the parent, so a widget under another parent could keep its
    // rectangle and still appear elsewhere. The parents are checked for that reason.
    EXPECT_EQ(Find("ToolButton1")->parentWidget(), Find("ToolBar1"));
    EXPECT_EQ(Find("StaticText1")->parentWidget(), Find("Panel1"));
    EXPECT_EQ(Find("ProgressBar1")->parentWidget(), Find("Panel1"));
}

TEST_F(WindowTest, StatusCaptionsAreRightAlignedAndEndAtTheSameEdge) {
    // The second value is the caption's top inside the panel, in steps of 16. These are the same
    // tops as StaticText1 to StaticText5, so each caption stands level with its field.
    const std::pair<const char*, int> rows[] = {
        {"Label2", 16}, {"Label3", 32}, {"Label4", 48}, {"Label5", 64}, {"Label6", 80}};
    for (const auto& [name, top] : rows) {
        const auto* label = Find<QLabel>(name);
        ASSERT_NE(label, nullptr) << name;
        // The right edge is taken as x plus width, so the check holds whatever width each caption
        // has. The edge at 128 leaves 8 pixels before the fields, which start at 136.
        EXPECT_EQ(label->x() + label->width(), 128) << name;
        EXPECT_EQ(label->y(), top) << name;
        EXPECT_EQ(label->height(), 13) << name;
        EXPECT_TRUE(label->alignment() & Qt::AlignRight) << name;
    }
    EXPECT_TRUE(form->Label1->alignment() & Qt::AlignRight);
    EXPECT_TRUE(form->Label1->alignment() & Qt::AlignVCenter);
}

TEST_F(WindowTest, CaptionsAndInitialTexts) {
    const std::pair<const char*, const char*> rows[] = {
        {"ToolButton1", "Open"},     {"ToolButton2", "Down"},       {"ToolButton3", "About"},
        {"Label1", "DRIVE: "},       {"Label2", "MODEL NAME :"},    {"Label3", "OLD VERSION :"},
        {"Label4", "NEW VERSION :"}, {"Label5", "DOWNLOAD FILE :"}, {"Label6", "STATUS :"},
        {"StaticText1", ""},         {"StaticText2", ""},           {"StaticText3", ""},
        {"StaticText4", "NOT OPEN"}, {"StaticText5", ""},
    };
    for (const auto& [name, text] : rows) {
        const QWidget* widget = Find(name);
        ASSERT_NE(widget, nullptr) << name;
        // qobject_cast gives null for a widget of another class, so what is not a QLabel is read
        // as a QToolButton. A row for any other kind of widget would dereference null here.
        const QString shown = qobject_cast<const QLabel*>(widget) != nullptr
                                  ? qobject_cast<const QLabel*>(widget)->text()
                                  : qobject_cast<const QToolButton*>(widget)->text();
        EXPECT_EQ(shown, QString::fromLatin1(text)) << name;
    }
    EXPECT_EQ(form->windowTitle(), QStringLiteral("TESKARO ORV"));
    // The same field as StaticText4 above, read this time through the form's own accessor, which
    // gives bytes and not a QString.
    EXPECT_EQ(form->StaticText(StatusField::DownloadFile), "NOT OPEN");
}

// The name a screen reader says for a control: that of the label that labels it, where there is
// one (how Qt names a drop-down list on Linux), else the control's own.
QString SpokenName(QAccessibleInterface* control) {
    const auto labels = control->relations(QAccessible::Label);
    // Each relation is a pair of the related interface and the kind of relation, so first().first
    // is the label itself.
    if (!labels.isEmpty()) return labels.first().first->text(QAccessible::Name);
    return control->text(QAccessible::Name);
}

// What a screen reader says for each control: the tool buttons by what they do, the drive list,
// and each status field by its caption, with what the field holds as its description.
TEST_F(WindowTest, ScreenReaderNamesEveryControlWithoutChangingWhatIsShown) {
    struct Row {
        const char* Name;
        QAccessible::Role Role;
        const char* Spoken;
        const char* Shown;  // the caption or text on screen, unchanged
    };
    const Row rows[] = {
        {"ToolButton1", QAccessible::Button, "Open", "Open"},
        {"ToolButton2", QAccessible::Button, "Download", "Down"},
        {"ToolButton3", QAccessible::Button, "About", "About"},
        {"ComboBox1", QAccessible::ComboBox, "Drive", nullptr},
        {"StaticText1", QAccessible::StaticText, "Model name", ""},
        {"StaticText2", QAccessible::StaticText, "Old version", ""},
        {"StaticText3", QAccessible::StaticText, "New version", ""},
        {"StaticText4", QAccessible::StaticText, "Download file", "NOT OPEN"},
        {"StaticText5", QAccessible::StaticText, "Status", ""},
        {"ProgressBar1", QAccessible::ProgressBar, "Download progress", nullptr},
    };
    for (const Row& row : rows) {
        QWidget* widget = Find(row.Name);
        ASSERT_NE(widget, nullptr) << row.Name;
        // Qt keeps the interface in its own cache and owns it, so it is not deleted here.
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(spoken, nullptr) << row.Name;
        EXPECT_EQ(spoken->role(), row.Role) << row.Name;
        EXPECT_EQ(SpokenName(spoken), QString::fromLatin1(row.Spoken)) << row.Name;
        // A null Shown marks the drive list and the progress bar, which are neither QLabel nor
        // QToolButton; going on would read text through a null pointer.
        if (row.Shown == nullptr) continue;
        const auto* label = qobject_cast<const QLabel*>(widget);
        const QString shown =
            label != nullptr ? label->text() : qobject_cast<const QToolButton*>(widget)->text();
        EXPECT_EQ(shown, QString::fromLatin1(row.Shown)) << row.Name;
        // Only labels carry their text as the description. The tool buttons are done once their
        // caption has been compared.
        if (label != nullptr) {
            EXPECT_EQ(spoken->text(QAccessible::Description), shown) << row.Name;
        }
    }

    // A field that changes is still named by its caption, and its description follows the text.
    form->SetStaticText(StatusField::ModelName, "CAF\xC9 DRIVE");
    // A second field is changed as well, to show that each name stays with its own caption when
    // several fields hold text.
    form->SetStaticText(StatusField::Status, "READY");
    QAccessibleInterface* model = QAccessible::queryAccessibleInterface(form->StaticText1);
    EXPECT_EQ(SpokenName(model), QStringLiteral("Model name"));
    EXPECT_EQ(model->text(QAccessible::Description), QStringLiteral("CAF\u00C9 DRIVE"));
    EXPECT_EQ(form->StaticText1->text(), QStringLiteral("CAF\u00C9 DRIVE"));
    EXPECT_EQ(SpokenName(QAccessible::queryAccessibleInterface(form->StaticText5)),
              QStringLiteral("Status"));
    EXPECT_EQ(form->StaticText5->text(), QStringLiteral("READY"));
}

TEST_F(WindowTest, WindowIsFixedStaysOnTopAndHasOnlyItsCloseBox) {
    EXPECT_EQ(form->centralWidget()->size(), QSize(429, 167));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(form->size().width(), 429);
    // The menu bar's height depends on the font and style in use, so it is asked for and not
    // written as a number. The 167 pixels belong to the central widget below it.
    EXPECT_EQ(form->size().height(), 167 + form->menuBar()->height());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(form->windowIcon().isNull());
    // The global Form1 is set by the form's construction, so it points at this fixture's form for
    // as long as the test runs.
    EXPECT_EQ(Form1, form.get());
}

TEST_F(WindowTest, FontsHaveTheirDesignedPixelSizes) {
    EXPECT_EQ(form->font().pixelSize(), 12);
    // QFontInfo tells which font was really matched, whereas QFont repeats what was asked for. The
    // check therefore fails where the family is not installed and another one stands in for it.
    EXPECT_TRUE(QFontInfo(form->Label2->font()).family().startsWith(QStringLiteral("DejaVu Sans")));
    EXPECT_EQ(form->Label2->font().pixelSize(), 12);
    const QFont status = form->StaticText5->font();
    EXPECT_EQ(status.pixelSize(), 9);
    EXPECT_TRUE(QFontInfo(status).fixedPitch());
    EXPECT_EQ(form->StaticText5->palette().color(QPalette::WindowText), QColor(Qt::red));
    // This holds while the palette has one colour for both window text and tooltip text.
    // WindowThemeTest sets the two apart, and there the field follows the tooltip's text colour.
    EXPECT_EQ(form->StaticText4->palette().color(QPalette::WindowText),
              form->palette().color(QPalette::WindowText));
}

TEST_F(WindowTest, StatusFieldsAreSunkenFixedAndInTheTooltipColour) {
    // Read from the form's palette and not written as a constant, so the test follows whatever
    // theme it runs under.
    const QColor tooltip = form->palette().color(QPalette::ToolTipBase);
    for (QLabel* field : {form->StaticText1, form->StaticText2, form->StaticText3,
                          form->StaticText4, form->StaticText5}) {
        EXPECT_EQ(field->frameShadow(), QFrame::Sunken) << field->objectName().toStdString();
        EXPECT_NE(field->frameShape(), QFrame::NoFrame);
        EXPECT_TRUE(field->autoFillBackground());
        EXPECT_EQ(field->palette().color(QPalette::Window), tooltip);
        EXPECT_EQ(field->minimumSize(), field->maximumSize());
        // Plain text keeps a file name or a drive's model that contains markup, such as
        // <b>X.BIN</b>, on screen exactly as written; QLabel's automatic format could render it.
        EXPECT_EQ(field->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(form->Panel1->frameShadow(), QFrame::Raised);
}

TEST_F(WindowTest, MenuHasItsItemsAndAcceleratorsWithAboutOnTheBar) {
    const QList<QAction*> top = form->menuBar()->actions();
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0]->text(), QStringLiteral("&System"));
    EXPECT_EQ(top[1]->text(), QStringLiteral("&Flash"));
    EXPECT_EQ(top[2]->text(), QStringLiteral("&About"));
    EXPECT_EQ(top[2], form->About1);
    // Without a menu of its own, About is a plain action on the bar: choosing it triggers it at
    // once, with nothing dropping down.
    EXPECT_EQ(form->About1->menu(), nullptr);
    ASSERT_EQ(form->System1->actions().size(), 2);
    EXPECT_EQ(form->System1->actions()[0], form->Open1);
    EXPECT_EQ(form->Open1->text(), QStringLiteral("&Open"));
    EXPECT_EQ(form->System1->actions()[1], form->Exit1);
    EXPECT_EQ(form->Exit1->text(), QStringLiteral("E&xit"));
    ASSERT_EQ(form->Flash1->actions().size(), 1);
    EXPECT_EQ(form->Download1->text(), QStringLiteral("&Download"));
}

TEST_F(WindowTest, ToolButtonsAreFlatWithCaptionsBesideGreyGlyphsColouredUnderTheMouse) {
    for (QToolButton* button : {form->ToolButton1, form->ToolButton2, form->ToolButton3}) {
        EXPECT_TRUE(button->autoRaise());
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        // A flat tool button draws its icon in Active mode under the mouse and in Normal mode
        // otherwise, so these two pixmaps are what a user sees in each case. They become images
        // because images can be compared pixel by pixel.
        const QImage normal = button->icon().pixmap(QSize(16, 15), QIcon::Normal).toImage();
        const QImage hot = button->icon().pixmap(QSize(16, 15), QIcon::Active).toImage();
        EXPECT_NE(normal, hot);
    }
}

TEST_F(WindowTest, ProgressBarAndTimerStartAsDesigned) {
    EXPECT_EQ(form->ProgressBar1->minimum(), 0);
    EXPECT_EQ(form->ProgressBar1->maximum(), 100);
    EXPECT_EQ(form->ProgressPosition(), 0);
    EXPECT_EQ(form->Timer1->interval(), 1000);
    EXPECT_FALSE(form->Timer1->isSingleShot());
    EXPECT_FALSE(form->TimerEnabled());
    // SetTimerEnabled has to start and stop the QTimer itself, not just note a flag, so the
    // timer's own state is asked after each call.
    form->SetTimerEnabled(true);
    EXPECT_TRUE(form->Timer1->isActive());
    form->SetTimerEnabled(false);
    EXPECT_FALSE(form->Timer1->isActive());
}

TEST_F(WindowTest, OpenDialogIsBuiltWhenFirstWantedNotAtStartUp) {
    // Qt's file dialog is the dearest part of the window to build: start-up leaves it out.
    EXPECT_EQ(form->findChild<QFileDialog*>(), nullptr);
    QFileDialog* dialog = form->OpenDialog1();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("OpenDialog1"));
    // As the form's child, the dialog is deleted together with it; callers hold the pointer
    // without owning it.
    EXPECT_EQ(dialog->parent(), form.get());
    // A second call gives the same dialog back, so a test can fetch it first and then meet that
    // very object when ExecuteOpenDialog shows it.
    EXPECT_EQ(form->OpenDialog1(), dialog);
}

TEST_F(WindowTest, OpenDialogOffersBinFilesInAnyCase) {
    QFileDialog* dialog = form->OpenDialog1();
    // The pattern is written in capitals, yet the listing below must also offer lower.bin and
    // mixed.Bin. It has to match the whole name, which leaves out image.BIN.txt.
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("DOWNLOAD FILE(*.BIN)")});
    // These tests look inside the dialog for its file model and its name field. Qt's own dialog
    // has them as children they can work with; the platform's native one is not built from Qt
    // widgets.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));

    const auto folder = std::filesystem::current_path() / "dialog";
    std::filesystem::create_directories(folder);
    for (const char* name : {"upper.BIN", "lower.bin", "mixed.Bin", "notes.txt", "image.BIN.txt"})
        std::ofstream(folder / name) << "x";
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    // The model reads folders in the background, so the spy is in place before setDirectory starts
    // the reading; a signal sent earlier would be missed.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    dialog->setDirectory(QString::fromStdString(folder.string()));
    const QModelIndex root = model->index(QString::fromStdString(folder.string()));
    // Both conditions are awaited: the folder has been read and rows have appeared under its
    // index. Comparing sooner could meet an empty or half-filled list.
    QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(root) > 0 && !loaded.isEmpty(), 5000);
    // A set makes the comparison independent of the order in which the model sorts its rows.
    std::set<std::string> offered;
    for (int row = 0; row < model->rowCount(root); ++row)
        offered.insert(model->index(row, 0, root).data().toString().toStdString());
    EXPECT_EQ(offered, (std::set<std::string>{"lower.bin", "mixed.Bin", "upper.BIN"}));
}

TEST_F(WindowTest, OpenDialogGivesTheChosenPathOrNothing) {
    const auto folder = std::filesystem::current_path() / "chosen";
    std::filesystem::create_directories(folder);
    const auto image = folder / "new.bin";
    std::ofstream(image) << "x";
    QFileDialog* dialog = form->OpenDialog1();
    // The answer is arranged before ExecuteOpenDialog is called, because that call returns only
    // once the dialog has been closed. Arranged afterwards, it would come too late and the test
    // would hang.
    WhenReady([dialog] { return dialog->isVisible(); },
              [dialog, image] {
                  // Typed in full, as a user may: the answer can't hang on the folder's listing.
                  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                  ASSERT_NE(name, nullptr);
                  name->setText(QString::fromStdString(image.string()));
                  // accept is protected in QFileDialog, so it is reached by name through the
                  // meta-object system.
                  QMetaObject::invokeMethod(dialog, "accept");
                  if (dialog->isVisible()) dialog->reject();  // fails below, never hangs
              });
    EXPECT_EQ(form->ExecuteOpenDialog(), image.string());
    // Dismissing the dialog must give nullopt, not an empty path, so a caller can tell that
    // nothing was chosen.
    WhenReady([dialog] { return dialog->isVisible(); }, [dialog] { dialog->reject(); });
    EXPECT_EQ(form->ExecuteOpenDialog(), std::nullopt);
}

TEST_F(WindowTest, StatusFieldsKeepTheBytesTheyWereGiven) {
    // The byte C9 is É in Latin-1. The space after it also ends the hex escape, which would
    // otherwise take in any hex digits that followed.
    const std::string latin1Model = "CAF\xC9 DRIVE";
    form->SetStaticText(StatusField::ModelName, latin1Model);
    EXPECT_EQ(form->StaticText(StatusField::ModelName), latin1Model);
    EXPECT_EQ(form->StaticText1->text(), QStringLiteral("CAF\u00C9 DRIVE"));
    form->SetStaticText(StatusField::DownloadFile, "<b>X.BIN</b>");
    EXPECT_EQ(form->StaticText4->text(), QStringLiteral("<b>X.BIN</b>"));
    // A value outside the five status fields is refused with an exception before any label is
    // touched.
    EXPECT_THROW(form->SetStaticText(static_cast<StatusField>(6), "x"), std::out_of_range);
}

TEST_F(WindowTest, DriveListIsFilledAtStartAndKeepsEntriesByteForByte) {
    ASSERT_EQ(form->DriveEntryCount(), 2);
    EXPECT_EQ(form->DriveListIndex(), 0);
    EXPECT_EQ(form->ComboBox1->itemText(0), QString::fromStdString(form->DriveEntry(0)));
    // A lone E9 byte followed by a space is not valid UTF-8, so a round trip through UTF-8 would
    // replace it. Getting the same bytes back shows that the entry is kept without such a
    // conversion.
    const std::string entry = "VEND\xE9   PRODUCT         1.00";
    form->AddDriveEntry(entry);
    EXPECT_EQ(form->DriveEntry(2), entry);
    EXPECT_FALSE(form->ComboBox1->isEditable());
    // The Tab key never lands on the drive list; this leaves open whether a click may give it
    // focus.
    EXPECT_EQ(form->ComboBox1->focusPolicy() & Qt::TabFocus, 0);
}

// The list that drops down is made the first time it opens, not while the window is built; its
// entries are 13 pixels high.
TEST_F(WindowTest, DriveListDropsDownWithEntries13PixelsHighAndIsMadeWhenFirstOpened) {
    // This must come before showPopup() and view(), because either of them makes the list. Asking
    // view() whether a list exists would create it.
    EXPECT_EQ(form->ComboBox1->findChild<QAbstractItemView*>(), nullptr);
    form->show();
    form->ComboBox1->showPopup();
    QAbstractItemView* list = form->ComboBox1->view();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    for (int row = 0; row < form->ComboBox1->count(); ++row)
        EXPECT_EQ(list->sizeHintForRow(row), 13) << row;
    form->ComboBox1->hidePopup();
}

// Under a dark theme (white window text) the status fields keep the system's tooltip colours as
// a pair, its background with its text colour, so they stay readable; the status keeps its red.
TEST(WindowThemeTest, TheStatusFieldsTakeTheTooltipsTextColourWithItsBackground) {
    // The palette belongs to the whole application, so the old one is kept to be put back for the
    // tests that follow.
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    // Window text is white and tooltip text nearly black, so a field that paired the tooltip
    // background with the wrong text colour would be caught.
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
    dark.setColor(QPalette::ToolTipText, QColor(0x10, 0x10, 0x10));
    QApplication::setPalette(dark);
    {
        FakeTransport drives;
        drives.AddDrive(0, 1, 0x05, "TESKARO", "CDR-S2", "1.00");
        FlashState state;
        RecordingPort port;
        const auto form = std::make_unique<TForm1>(state, port, drives);
        for (const QLabel* field :
             {form->StaticText1, form->StaticText2, form->StaticText3, form->StaticText4}) {
            EXPECT_EQ(field->palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0xE1));
            EXPECT_EQ(field->palette().color(QPalette::WindowText), QColor(0x10, 0x10, 0x10));
        }
        EXPECT_EQ(form->StaticText5->palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0xE1));
        EXPECT_EQ(form->StaticText5->palette().color(QPalette::WindowText), QColor(Qt::red));
    }
    // Reached even when a colour is wrong, because the block above uses EXPECT and not ASSERT. The
    // form is gone by now, as the block has ended.
    QApplication::setPalette(before);
}

// The drive list holds the first eight drives the scan finds; what it leaves out is said on
// stderr, once, and only when there is something left out.
TEST(WindowDriveListTest, ShowsTheFirstEightDrivesAndSaysOnStderrHowManyItLeavesOut) {
    struct Row {
        const char* Name;
        int Drives;  // at targets 0..7 of adapter 0, then of adapter 1
        std::string Err;
    };
    const std::vector<Row> rows{
        {"eight", 8, ""},
        {"sixteen_on_two_adapters", 16,
         "teskaro: 16 drives found; the drive list shows the first 8 (teskaro-cli list shows "
         "them all)\n"},
    };
    for (const Row& row : rows) {
        FakeTransport drives;
        // The low byte of the support word is the number of host adapters. With 2 there, the scan
        // also asks adapter 1, where drives 8 to 15 are.
        drives.SupportWord = 0x0102;
        // Eight targets fill an adapter before the next one starts: drive 7 is adapter 0 target 7,
        // and drive 10 is adapter 1 target 2.
        for (int i = 0; i < row.Drives; ++i)
            drives.AddDrive(i / 8, i % 8, 0x05, "TESKARO", "CDR-S" + std::to_string(i), "1.00");
        FlashState state;
        RecordingPort port;
        ::testing::internal::CaptureStderr();
        // The notice is written while the form is being constructed, so the capture begins just
        // before this line and is read just after it. Reading also ends the capture, which
        // GoogleTest needs before the next row can start another.
        const auto form = std::make_unique<TForm1>(state, port, drives);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.Err) << row.Name;
        ASSERT_EQ(form->ComboBox1->count(), 8) << row.Name;
        // An entry is the vendor padded to 8 characters, the product padded to 16 and then the
        // revision. CDR-S0 has 6 characters, so 10 spaces follow it; the digits 0 to 7 keep that
        // count the same in each row.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(form->ComboBox1->itemText(i).toStdString(),
                      "TESKARO CDR-S" + std::to_string(i) + "          1.00")
                << row.Name;
        // Drives left out of the list are reported on stderr alone; start-up must not stop for a
        // message box.
        EXPECT_TRUE(port.Boxes.empty()) << row.Name;
    }
}

TEST_F(WindowTest, ProgramsChoiceOfEntryRunsNoChangeHandlerButAUsersPickDoes) {
    form->SetDriveListIndex(1);
    EXPECT_EQ(form->DriveListIndex(), 1);
    EXPECT_TRUE(port.Boxes.empty());
    // The list moved to entry 1 but the state still says drive 0: a change made by the program
    // does not select a drive, so code that moves the list must set the state itself.
    EXPECT_EQ(state->SelectedDrive, 0);

    // Back to the first entry, so that one press of Down has a next drive to go to.
    form->SetDriveListIndex(0);
    // The key event is handled before keyClick returns, so the new selection and the box can be
    // checked at once, without turning the event loop.
    QTest::keyClick(form->ComboBox1, Qt::Key_Down);  // the user steps to the next drive
    EXPECT_EQ(form->DriveListIndex(), 1);
    EXPECT_EQ(state->SelectedDrive, 1);
    ASSERT_EQ(port.Boxes.size(), 1u);
    EXPECT_EQ(port.Boxes[0].Caption, "CHANGE DRIVE");
}

TEST_F(WindowTest, CommandsAreHeldOffAndGivenBackTogether) {
    form->SetCommandsEnabled(false);
    // The casts give the list one element type, without which its type could not be deduced from
    // two kinds of widget pointer.
    for (const QWidget* widget :
         {static_cast<QWidget*>(form->ToolButton1), static_cast<QWidget*>(form->ToolButton2),
          static_cast<QWidget*>(form->ComboBox1)})
        EXPECT_FALSE(widget->isEnabled());
    EXPECT_FALSE(form->Open1->isEnabled());
    EXPECT_FALSE(form->Download1->isEnabled());
    // About and Exit stay usable while the other commands are held off, so the user can still
    // leave the program.
    EXPECT_TRUE(form->ToolButton3->isEnabled());
    EXPECT_TRUE(form->Exit1->isEnabled());
    form->SetCommandsEnabled(true);
    EXPECT_TRUE(form->ToolButton1->isEnabled() && form->ToolButton2->isEnabled() &&
                form->ComboBox1->isEnabled() && form->Open1->isEnabled() &&
                form->Download1->isEnabled());
}

TEST_F(WindowTest, QueuedCallsRunLaterOnTheUserInterfaceThread) {
    const std::thread::id uiThread = std::this_thread::get_id();
    std::atomic<bool> ran{false};
    // Needs no lock: the queued call writes it on the thread that reads it below, once ran has
    // been seen true.
    std::thread::id ranOn;
    std::thread worker([&] {
        form->QueueOnUiThread([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    // Joining before the loop turns also shows that QueueOnUiThread does not wait for its call to
    // run. If it did, the worker would wait for this thread while this thread waited for the
    // worker.
    worker.join();
    EXPECT_FALSE(ran);  // nothing runs until the loop takes it
    QTRY_VERIFY_WITH_TIMEOUT(ran, 5000);
    EXPECT_EQ(ranOn, uiThread);
}

TEST_F(WindowTest, ExceptionThatEscapesAHandlerIsShownAndTheProgramGoesOn) {
    form->QueueOnUiThread([] { throw std::runtime_error("Transfer went wrong"); });
    bool after = false;
    // Queued calls run in the order they were queued, so once this one has run the failing one has
    // already thrown and been dealt with. It also proves that the loop survived the exception.
    form->QueueOnUiThread([&after] { after = true; });
    QTRY_VERIFY_WITH_TIMEOUT(after, 5000);
    ASSERT_EQ(port.Boxes.size(), 1u);
    EXPECT_EQ(port.Boxes[0].Text, "Transfer went wrong");
    EXPECT_EQ(port.Boxes[0].Caption, "MESSAGE");
    EXPECT_EQ(port.Boxes[0].Flags, MB_ICONERROR);
}

TEST_F(WindowTest, FirstPaintQueuesTheAutomaticPromptOnce) {
    // The prompt is shown only for an image the download would accept.
    TempDir dir;
    state->FlashFileName = dir.WriteImage("newfw.bin", SampleImageSpec{});
    ASSERT_TRUE(OpenAndReadImage(*state, state->FlashFileName));
    // The image and the mode are set before show(), since the first paint is what looks at them.
    state->AutoRunMode = 1;
    // The prompt is answered with Cancel, so no download starts and the count of boxes stays at
    // the prompt alone.
    port.BoxAnswers = {IDCANCEL};
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTRY_COMPARE_WITH_TIMEOUT(port.Boxes.size(), std::size_t{1}, 5000);
    EXPECT_EQ(state->AutoPromptShown, 1);
    EXPECT_EQ(port.Boxes[0].Flags, MB_SYSTEMMODAL | MB_OKCANCEL);
    // A second paint is forced and the loop then runs for 50 ms, long enough for a wrongly queued
    // second prompt to show up in the count.
    form->repaint();
    QTest::qWait(50);
    EXPECT_EQ(port.Boxes.size(), 1u);
}

TEST_F(WindowTest, AboutShowsTheSameBoxEveryTimeAndReturns) {
    TForm2 about(form.get());
    // Form2 must point at this box before the form is asked for About, since the form is not
    // handed the box here.
    ASSERT_EQ(Form2, &about);
    const auto isUp = [&about] { return about.isVisible() && about.isModal(); };
    // Rounds 0 and 1 open the box by tool button, 2 and 3 by menu; even rounds close it with OK,
    // odd ones with the close box. Each way of opening is thus met by each way of closing.
    for (int round = 0; round < 4; ++round) {
        // OK, then the close box, by tool button and by menu in turn.
        WhenReady(isUp, [&about, round] {
            EXPECT_EQ(QApplication::activeModalWidget(), &about);
            if (round % 2 == 0)
                about.Button1->click();
            else
                about.close();
        });
        // The click or trigger returns only after the modal box has closed, so its dismissal had
        // to be arranged beforehand.
        if (round < 2)
            form->ToolButton3->click();
        else
            form->About1->trigger();
        EXPECT_FALSE(about.isVisible()) << "round " << round;
    }
    // Closing only hides the box. The same object serves each round, so it must not be deleted on
    // close.
    EXPECT_EQ(Form2, &about);
    EXPECT_TRUE(port.Boxes.empty());
}

TEST(AboutBoxTest, ComponentsTextsAndFont) {
    TForm2 about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("ABOUT TESKARO"));
    EXPECT_EQ(about.size(), QSize(251, 163));
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    EXPECT_EQ(about.font().pixelSize(), 9);
    EXPECT_TRUE(about.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMinMaxButtonsHint);
    // A null text means the wording is not compared. Such a label must still hold some text and
    // fit its width, except Image1, which holds a picture.
    const std::tuple<const char*, QRect, const char*> rows[] = {
        {"Image1", {109, 24, 33, 33}, nullptr},
        {"Label1", {74, 8, 104, 11}, "TESKARO Ver S2.02 ORV"},
        {"Label2", {45, 64, 153, 11}, "Flash Download For Windows 98/ME"},
        {"Label3", {75, 80, 101, 11}, nullptr},
        {"Label4", {108, 96, 29, 11}, "2001.8."},
        {"Label5", {47, 112, 156, 11}, nullptr},
        {"Button1", {97, 136, 57, 17}, "&OK"},
    };
    for (const auto& [name, place, text] : rows) {
        const QWidget* widget = about.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_EQ(widget->geometry(), place) << name;
        const auto* label = qobject_cast<const QLabel*>(widget);
        // Image1 is a QLabel too, so the cast to QPushButton is reached for Button1 alone.
        const QString shown =
            label != nullptr ? label->text() : qobject_cast<const QPushButton*>(widget)->text();
        if (text != nullptr) {
            EXPECT_EQ(shown, QString::fromLatin1(text)) << name;
        }
        if (label != nullptr && label != about.Image1) {
            EXPECT_FALSE(shown.isEmpty()) << name;
            // Every line fits its label, at most a pixel over at either side.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), place.width() + 2) << name;
        }
    }
    ASSERT_NE(about.Image1->pixmap().isNull(), true);
    EXPECT_EQ(about.Image1->pixmap().size(), QSize(32, 32));
}

TEST_F(WindowTest, ExitEndsTheLoopWithoutAQuestion) {
    form->show();
    // Exit is triggered from inside the loop, because a request to quit made before exec() has
    // started is ignored.
    QTimer::singleShot(0, form.get(), [this] { form->Exit1->trigger(); });
    QObject scope;  // timers of this test end with it
    QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(99); });  // a safety net only
    // A clean exit gives 0, whereas the safety net gives 99, so a loop that Exit failed to end
    // fails the test and does not hang it.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(port.Boxes.empty());
}

// A download under way when the window is asked to end: the close box, or a signal or a lost
// display, which ask the same way. Where the program would end, the test notes the attempt.
class WindowEndingTest : public WindowTest {
protected:
    // A download needs a transfer buffer, a file name and an image already read, so these are
    // prepared before the first attempt. EXPECT is used because ASSERT returns from the function,
    // which a constructor does not allow.
    WindowEndingTest() {
        state->TransferBuffer = AllocateTransferBuffer();
        const std::string path = dir.WriteImage("image.bin", SampleImageSpec{});
        state->FlashFileName = path;
        EXPECT_TRUE(OpenAndReadImage(*state, path));
        Fresh();
        form->show();
    }
    // A program just started: its attempts and its ending, nothing asked yet.
    void Fresh() {
        // The order matters: the form lets go of the old ending before it is destroyed, and the
        // ending goes before the tracker it follows. The new pair is built the other way round,
        // tracker first, and handed to the form last.
        form->SetEnding(nullptr);
        ending.reset();
        tracker = std::make_unique<AttemptTracker>();
        ending = std::make_unique<DownloadEnding>(
            [this](const std::string& line) { said.push_back(line); });
        ending->SetEnd([this](const DownloadAttempt& attempt) { ended.push_back(attempt); });
        ending->Track(*tracker);
        form->SetEnding(ending.get());
        said.clear();
        ended.clear();
        // Cleared so that the command counts start from nothing for each fresh program.
        drives.Sent.clear();
    }
    int DownloadCommands() const { return static_cast<int>(drives.DownloadCommands().size()); }
    // While the drive takes download command number, queues call for the window's loop.
    void DuringCommand(int number, std::function<void()> call) {
        // The counter lives inside the lambda, which is mutable for that reason, so each call of
        // DuringCommand starts again at 0. Requests that are not download commands are passed
        // over: with number 3, the inquiries before them do not count.
        drives.OnSubmit = [this, number, call, seen = 0](const ScsiRequest& request) mutable {
            // Queued, not called directly: the close must not run inside the submission of a
            // command but when the window's loop next turns, which is between this command and the
            // next.
            if (IsDownloadCommand(request.Cdb.data()) && ++seen == number)
                QMetaObject::invokeMethod(form.get(), call, Qt::QueuedConnection);
        };
    }
    // Presses Down as the form would, with the same tracker that the ending follows. With a
    // different tracker the ending would not know that a download is under way.
    DownloadStart Download() {
        return ToolButton2Click(*state, *form, port, drives, tracker.get());
    }

    TempDir dir;
    // Declared before the ending that tracks it, and so destroyed after it.
    std::unique_ptr<AttemptTracker> tracker;
    std::unique_ptr<DownloadEnding> ending;
    // The lines the ending reported, in order, and below them the attempts with which the program
    // would have ended.
    std::vector<std::string> said;
    std::vector<DownloadAttempt> ended;
};

// Between two blocks the window takes its close: the next block is not sent, the close waits
// for the attempt's outcome, and the program would end with it.
TEST_F(WindowEndingTest, ACloseOrALostDisplayDuringTheBlocksStopsBeforeTheNextOne) {
    struct Row {
        const char* name;
        std::function<void()> end;
        std::string_view reason;
    };
    // The two ways differ in how they reach the ending, through the form's close or directly, and
    // in the reason given. What follows must be the same for both.
    const Row rows[] = {
        {"close box", [this] { form->close(); }, WindowClosedReason},
        {"lost display", [this] { ending->EndNow(DisplayLostReason); }, DisplayLostReason},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An ending that has been asked keeps holding, so the second row needs a new one or its
        // download would stop before the first command.
        Fresh();
        DuringCommand(3, row.end);
        EXPECT_EQ(Download(), DownloadStart::Interrupted);
        EXPECT_EQ(DownloadCommands(), 3) << "nothing after the block the end came during";
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].Outcome, AttemptOutcome::Interrupted);
        EXPECT_EQ(ended[0].CommandsSent, 3);
        // The close arrives during command 3, which is still completed. The check before command 4
        // then stops the download, hence 3 sent of 9.
        EXPECT_EQ(ended[0].Reason, std::string(row.reason) + ": stopped before command 4 of 9");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], std::string(row.reason) +
                               ": ending now, with no power-off: 3 of 9 download commands were "
                               "sent and the final command was not, so the drive was not told to "
                               "program its flash");
        EXPECT_TRUE(form->isVisible()) << "the close waited for the outcome";
        // Asked once, the end holds: a program still there would send nothing more.
        drives.OnSubmit = {};
        // The hook is gone, so nothing asks for an end this time. The download is still
        // interrupted, by the earlier request, and the count stays at 3.
        EXPECT_EQ(Download(), DownloadStart::Interrupted);
        EXPECT_EQ(DownloadCommands(), 3);
    }
}

// Once the final command is with the drive, a close is held until the drive answers; the
// attempt ends with that answer, and only then would the program end.
TEST_F(WindowEndingTest, ACloseDuringTheFinalCommandWaitsForItsAnswer) {
    // HandedOver means that the blocks are sent and the final command is left to a worker. The
    // port holds that worker until RunThreads is called, so the lines between run while the drive
    // is still busy.
    ASSERT_EQ(Download(), DownloadStart::HandedOver);
    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(said, (std::vector<std::string>{
                        "the window was closed while the drive runs the final command: held "
                        "until the drive answers, so that its outcome is known"}));
    EXPECT_TRUE(ended.empty());
    port.RunThreads();  // the drive answers
    // The worker queues its outcome on the window, so the loop has to turn before the ending hears
    // of it. The limit of 100 turns makes a lost outcome fail the next check and not hang.
    for (int i = 0; i < 100 && ended.empty(); ++i) QCoreApplication::processEvents();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].Outcome, AttemptOutcome::Done);
    EXPECT_EQ(ended[0].CommandsSent, 9);
    // The last line is compared because the first one, about the close being held, is still there.
    EXPECT_EQ(said.back(),
              "the window was closed: ending now, with no power-off: DOWNLOAD OK: all 9 of 9 "
              "download commands were sent and the final one answered good");
    EXPECT_EQ(DownloadCommands(), 9);
}

// With no download under way nothing waits: the close ends the program as it always has.
TEST_F(WindowEndingTest, ACloseWithNoDownloadEndsTheLoopAtOnce) {
    QTimer::singleShot(0, form.get(), [this] { form->close(); });
    QObject scope;
    QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(99); });  // a safety net only
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(said.empty());
    // False tells the asker that no download holds the end back, so it may end the program itself.
    // Nothing is reported in that case.
    EXPECT_FALSE(ending->Ask("SIGTERM received"));
}

// What the program's windows stand for here: something that says when it is destroyed.
struct WatchedWindows {
    std::function<void()> OnDestroyed;
    ~WatchedWindows() {
        // Calling an empty std::function throws, and an exception that leaves a destructor ends
        // the program, so an unset callback is passed over.
        if (OnDestroyed) OnDestroyed();
    }
};

// Closing the window while the final command is with the drive ends the loop with
// DownloadInProgress still set: the program ends at once (exit 0) and the windows, which the
// worker will still queue its outcome on, are never destroyed, even when the loop failed.
TEST(ProgramEndTest, WindowsOutliveTheLoopWhileAFinalCommandIsOut) {
    // The thread-safe style runs the test program anew for the child instead of just forking it,
    // which matters when the parent may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool loopFails : {false, true}) {
        SCOPED_TRACE(loopFails ? "the loop fails" : "the loop ends");
        // The exit code tells what happened in the child: 0 when the program ended as it should, 3
        // when the windows were destroyed, 4 when the call returned. Only 0 passes, whether the
        // loop ends or throws.
        EXPECT_EXIT(
            {
                FlashState flash;
                RunWindowsUntilClosed<WatchedWindows>(
                    flash,
                    [] {
                        auto windows = std::make_unique<WatchedWindows>();
                        windows->OnDestroyed = [] { std::_Exit(3); };
                        return windows;
                    },
                    [&](WatchedWindows&) {
                        // Set from within the loop, after the windows exist, as when a final
                        // command goes out while the program is running.
                        flash.DownloadInProgress = true;  // the final command is out
                        if (loopFails) throw std::runtime_error("loop failed");
                    },
                    [](const char*) {});
                std::_Exit(4);  // returned instead of ending the program
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(ProgramEndTest, WindowsAreDestroyedWhenNoDownloadIsUnderWay) {
    FlashState flash;
    bool destroyed = false;
    std::string failure;
    // With no download under way the call returns normally. A loop that fails is reported through
    // the last callback and still gives 0, so the failure is known from the message and not from
    // the code.
    const int code = RunWindowsUntilClosed<WatchedWindows>(
        flash,
        [&] {
            auto windows = std::make_unique<WatchedWindows>();
            windows->OnDestroyed = [&] { destroyed = true; };
            return windows;
        },
        [](WatchedWindows&) { throw std::runtime_error("loop failed"); },
        [&](const char* what) { failure = what; });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(failure, "loop failed");
}

TEST(GlyphTest, GlyphsAreGreyNormallyAndColouredWhenHot) {
    for (const Glyph glyph : {Glyph::OpenFolder, Glyph::ArrowIntoChip, Glyph::QuestionMark}) {
        const QImage grey = DrawGlyph(glyph, GlyphTone::Grey);
        const QImage colour = DrawGlyph(glyph, GlyphTone::Colour);
        EXPECT_EQ(grey.size(), QSize(16, 15));
        EXPECT_EQ(colour.size(), QSize(16, 15));
        // Without these counts an empty glyph would pass, since it has no pixel to break the grey
        // rule. Of its 240 pixels more than 20 must be drawn, and more than 10 must have a real
        // colour in the hot tone.
        int drawn = 0;
        int coloured = 0;
        for (int y = 0; y < 15; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QRgb g = grey.pixel(x, y);
                const QRgb c = colour.pixel(x, y);
                if (qAlpha(g) != 0) {
                    ++drawn;
                    // Equal red, green and blue is what makes a pixel grey, whatever its
                    // brightness.
                    EXPECT_TRUE(qRed(g) == qGreen(g) && qGreen(g) == qBlue(g));
                }
                if (qAlpha(c) != 0 && !(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c))) ++coloured;
            }
        }
        EXPECT_GT(drawn, 20) << static_cast<int>(glyph);
        EXPECT_GT(coloured, 10) << static_cast<int>(glyph);
    }
}

TEST(GlyphTest, IconIs32By32InSixteenClassicColours) {
    const QImage icon = DrawApplicationIcon();
    EXPECT_EQ(icon.size(), QSize(32, 32));
    const std::set<QRgb> palette(ClassicColours.begin(), ClassicColours.end());
    std::set<QRgb> used;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb pixel = icon.pixel(x, y);
            if (qAlpha(pixel) == 0) continue;
            // A pixel is either fully empty or fully opaque; half-transparent edges would give
            // colours outside the sixteen once drawn on a background.
            EXPECT_EQ(qAlpha(pixel), 255);
            // The alpha bits are set before the look-up so that the colour is matched as an opaque
            // value.
            EXPECT_TRUE(palette.count(pixel | 0xFF000000u)) << x << "," << y;
            used.insert(pixel);
        }
    }
    // At least four colours must appear, so an icon that is blank or filled with one colour does
    // not pass.
    EXPECT_GE(used.size(), 4u);
}

// The desktop's icons, rendered from the SVG at build time, show the window's own icon: at each
// size, scaled back to 32 x 32 pixels, nine pixels in ten or more are the window icon's colour
// or, where the window's icon is empty, empty. The edges of round shapes may fall either way.
TEST(GlyphTest, DesktopIconsShowTheWindowsIcon) {
    const QImage window = DrawApplicationIcon();
    const auto nearestClassic = [](QRgb pixel) {
        int best = 0;
        // Larger than the greatest squared distance, 3 × 255 × 255 = 195075, so the first colour
        // always replaces it. On a tie the earlier colour stays, as the comparison is strict.
        int bestDistance = 1 << 30;
        for (int i = 0; i < static_cast<int>(ClassicColours.size()); ++i) {
            const QRgb c = ClassicColours[static_cast<std::size_t>(i)];
            const int dr = qRed(pixel) - qRed(c), dg = qGreen(pixel) - qGreen(c),
                      db = qBlue(pixel) - qBlue(c);
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        return best;
    };
    const auto classOf = [&](QRgb pixel) {
        // Smooth scaling leaves half-transparent edges, so anything under half opacity counts as
        // empty. The value -1 is no colour's index, so an empty pixel agrees only with another
        // empty one.
        return qAlpha(pixel) < 128 ? -1 : nearestClassic(pixel);
    };
    // (16 to 24 pixels can't hold the 32 pixels' detail; they are checked for their size only.)
    for (const int size : {32, 48, 64, 128, 256}) {
        // arg replaces both marks with the size, so 48 gives a folder named 48x48.
        const QString path =
            QString::fromUtf8(TESKARO_ICON_BUILD_DIR "/%1x%1/" TESKARO_APP_ID ".png").arg(size);
        const QImage desktop(path);
        // A picture that is missing or can't be read loads as an empty image of size 0 x 0, so
        // this check catches that too and stops before scaling it.
        ASSERT_EQ(desktop.size(), QSize(size, size)) << path.toStdString();
        const QImage back = desktop.convertToFormat(QImage::Format_ARGB32)
                                .scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        int same = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (classOf(back.pixel(x, y)) == classOf(window.pixel(x, y))) ++same;
        // In whole numbers 1024 × 90 / 100 is 921, so up to 103 pixels may differ.
        EXPECT_GE(same, 1024 * 90 / 100) << size << " px: " << same << " of 1024 pixels agree";
    }
}

}  // namespace
}  // namespace teskaro::testing
