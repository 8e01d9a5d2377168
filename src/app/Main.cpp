#include "Main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QInputEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "AutoMode.h"
#include "DownHandler.h"
#include "DriveList.h"
#include "Fonts.h"
#include "Glyphs.h"
#include "OpenCommand.h"
#include "OutcomeBox.h"
#include "QtText.h"
#include "StartUp.h"
#include "Teskaroabout.h"

namespace teskaro {

// Set by the constructor and cleared by the destructor, so it is null before the window is made
// and after it has gone.
TForm1* Form1 = nullptr;

namespace {

constexpr int ToolBarHeight = 25;
// BuildToolBar writes positions that follow from these widths as plain numbers, so a change here
// needs the x values there changed too.
constexpr int ToolButtonWidth = 55;
constexpr int ToolButtonHeight = 21;
constexpr int ToolItemTop = 2;  // below the tool bar's top edge
constexpr int SeparatorWidth = 8;
constexpr int DriveListItemHeight = 13;
constexpr int TimerInterval = 1000;
// Captions are right-aligned to end at x = 128, which leaves 8 pixels before the fields at
// StatusLeft.
constexpr int LabelRight = 128;
constexpr int LabelHeight = 13;

constexpr std::string_view DriveLabelText = "DRIVE: ";
// The five-entry arrays run in parallel: entry i belongs to the field whose FieldNumber is i + 1,
// so a new order in one needs the same order in the others, in statusTexts_ and in StatusLabel.
constexpr std::array<std::string_view, 5> StatusCaptions = {
    "MODEL NAME :", "OLD VERSION :", "NEW VERSION :", "DOWNLOAD FILE :", "STATUS :"};
// What a screen reader calls the status fields: their captions, in words.
constexpr std::array<std::string_view, 5> StatusNames = {"Model name", "Old version", "New version",
                                                         "Download file", "Status"};
// Rows are 16 pixels apart and fields 15 high, so one pixel stays free between neighbours.
constexpr std::array<int, 5> StatusRows = {16, 32, 48, 64, 80};
constexpr int StatusLeft = 136;
constexpr int StatusHeight = 15;
constexpr std::array<int, 5> StatusWidths = {201, 41, 41, 201, 73};

QString Text(std::string_view text) {
    return ShownText(text);
}

// The tool bar's etched edges at top and bottom.
class EdgedBar : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // A dark line directly above a light one reads as a groove. At a height of 25, bottom is 23,
    // so the grooves take rows 0 and 1 and rows 23 and 24, the last two.
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        const int bottom = height() - 2;
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(0, 0, width() - 1, 0);
        painter.drawLine(0, bottom, width() - 1, bottom);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(0, 1, width() - 1, 1);
        painter.drawLine(0, bottom + 1, width() - 1, bottom + 1);
    }
};

// A flat tool bar's separator: an etched upright line in the middle of its gap.
class ToolSeparator : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        // For the 8-pixel gap this gives 3, so the dark line is at x = 3 and the light one at x =
        // 4, with three pixels free on either side.
        const int middle = width() / 2 - 1;
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(middle, 0, middle, height() - 1);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(middle + 1, 0, middle + 1, height() - 1);
    }
};

// A flat tool button that lays out its glyph and caption the way the design measured them: the
// glyph 3 pixels from the left edge, the caption 3 pixels after it, never shortened.
class GlyphButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    // The style draws only the button's frame, because caption and icon are taken out of the
    // option first; both are then painted here at fixed places, so the style can neither move nor
    // shorten them.
    void paintEvent(QPaintEvent* /*event*/) override {
        constexpr int Margin = 3;
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        const QStyle::State state = option.state;
        option.text.clear();
        option.icon = QIcon();
        painter.drawComplexControl(QStyle::CC_ToolButton, option);

        const bool pressed = (state & QStyle::State_Sunken) != 0;
        // While held down, glyph and caption both move one pixel right and down, so they keep
        // their distance from each other.
        const QPoint shift = pressed ? QPoint(1, 1) : QPoint(0, 0);
        QIcon::Mode mode = QIcon::Normal;
        // Disabled is tested first, so a disabled button under the mouse does not light up. Active
        // picks the coloured glyph and Normal the grey one, as ToolButtonIcon sets them.
        if (!isEnabled())
            mode = QIcon::Disabled;
        else if ((state & QStyle::State_MouseOver) != 0)
            mode = QIcon::Active;
        const QPixmap glyph = icon().pixmap(iconSize(), devicePixelRatio(), mode);
        const int glyphTop = (height() - iconSize().height()) / 2;
        painter.drawPixmap(QPoint(Margin, glyphTop) + shift, glyph);
        // With a 16-pixel glyph the caption starts at 3 + 16 + 3 = 22 and gets 55 - 22 = 33
        // pixels, up to the button's right edge.
        const QRect captionRect(Margin + iconSize().width() + Margin, 0,
                                width() - (2 * Margin + iconSize().width()), height());
        style()->drawItemText(&painter, captionRect.translated(shift),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(),
                              isEnabled(), text(), QPalette::ButtonText);
    }
};

// The drive list's entries are 13 pixels high.
class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int height, QObject* parent)
        : QStyledItemDelegate(parent), height_(height) {}
    // Only the height is replaced; the width still comes from the entry's text.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

// The drive list. Giving a combo box a delegate makes its drop-down list (a frame, a list view,
// scrollers) there and then; most runs never open the list, so the delegate is given the first
// time the list drops down.
class DriveList : public QComboBox {
public:
    using QComboBox::QComboBox;

    // The delegate has to be in place before the base class opens the list, or the first opening
    // would show rows of the default height. The flag keeps later openings from making another;
    // the list is its parent and deletes it.
    void showPopup() override {
        if (!delegateGiven_) {
            setItemDelegate(new FixedHeightDelegate(DriveListItemHeight, this));
            delegateGiven_ = true;
        }
        QComboBox::showPopup();
    }

private:
    bool delegateGiven_ = false;
};

// What the window must not take between two blocks: input, and the progress timer's ticks.
class BetweenBlocks : public QObject {
public:
    explicit BetweenBlocks(QObject* timer) : timer_(timer) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::ShortcutOverride:
                // Taken by the window itself, so that no shortcut runs a handler.
                event->accept();
                return true;
            case QEvent::Shortcut:
                return true;
            case QEvent::Timer:
                return watched == timer_;
            default:
                return dynamic_cast<QInputEvent*>(event) != nullptr;
        }
    }

private:
    QObject* timer_;
};

// Hands the same pointer back in its own type, so a widget can be made, named and stored in one
// expression.
template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The spoken name is separate because a caption may be cut down to fit: the button showing "Down"
// is read out as "Download". The bar is the parent and so owns the button.
QToolButton* MakeToolButton(QWidget* bar, const char* name, std::string_view caption,
                            std::string_view spokenName, Glyph glyph, int x) {
    auto* button = Named(new GlyphButton(bar), name);
    button->setText(Text(caption));
    button->setAccessibleName(Text(spokenName));
    button->setIcon(ToolButtonIcon(glyph));
    button->setIconSize(QSize(GlyphWidth, GlyphHeight));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);  // flat: a frame only under the mouse
    // A click leaves the keyboard focus where it was, and the Tab key passes the button by.
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(x, ToolItemTop, ToolButtonWidth, ToolButtonHeight);
    return button;
}

}  // namespace

void CentreOnScreen(QWidget& window) {
    // Before the window is first shown its layout may still be pending, and size() would give an
    // outdated size; activating the layout settles it.
    if (window.layout() != nullptr) window.layout()->activate();
    const QScreen* screen = window.screen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QSize size = window.size();
    // The spare space is halved and added to the area's own origin, which need not be 0: a window
    // 400 wide in an area 1000 wide starting at x = 50 goes to 50 + 600 / 2 = 350.
    window.move(area.x() + (area.width() - size.width()) / 2,
                area.y() + (area.height() - size.height()) / 2);
}

TForm1::TForm1(FlashState& state, Platform& platform, Transport& transport,
               AttemptTracker* attempts)
    : state_(state), platform_(platform), transport_(transport), attempts_(attempts) {
    Form1 = this;
    statusTexts_[3] = std::string(NotOpenText);

    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Text(MainCaption));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(QIcon(QPixmap::fromImage(DrawApplicationIcon())));
    setFont(FormFont());

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(client);
    BuildToolBar(client);
    BuildPanel(client);
    BuildMenu();
    Timer1 = Named(new QTimer(this), "Timer1");
    Timer1->setInterval(TimerInterval);
    Connect();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    CentreOnScreen(*this);

    RunHandler([this] {
        // The window's boxes say what failed; what the transport knows of it goes to stderr.
        // Automatic mode's choices and failures, said as they happen, beside its boxes.
        const AutoModeNote note = [](const std::string& line) {
            std::fprintf(stderr, "teskaro: %s\n", line.c_str());
            std::fflush(stderr);
        };
        if (const auto found = FormCreate(state_, *this, platform_, transport_, note)) {
            for (const std::string& line : found->Details)
                std::fprintf(stderr, "teskaro: %s\n", line.c_str());
            if (const std::string unlisted = UnlistedDrivesLine(*found); !unlisted.empty())
                std::fprintf(stderr, "teskaro: %s\n", unlisted.c_str());
        }
    });
}

TForm1::~TForm1() {
    // A pointer that has since been set to another window is left alone.
    if (Form1 == this) Form1 = nullptr;
}

// Places the items edge to edge: three 55-pixel buttons end at 165, the separator at 173, the
// label at 212 and the list at 425. WidenDriveList can later stretch the list to the bar's end.
void TForm1::BuildToolBar(QWidget* client) {
    ToolBar1 = Named(new EdgedBar(client), "ToolBar1");
    ToolBar1->setGeometry(0, 0, ClientWidth, ToolBarHeight);
    ToolButton1 = MakeToolButton(ToolBar1, "ToolButton1", "Open", "Open", Glyph::OpenFolder, 0);
    ToolButton2 =
        MakeToolButton(ToolBar1, "ToolButton2", "Down", "Download", Glyph::ArrowIntoChip, 55);
    ToolButton3 =
        MakeToolButton(ToolBar1, "ToolButton3", "About", "About", Glyph::QuestionMark, 110);
    ToolButton4 = Named(new ToolSeparator(ToolBar1), "ToolButton4");
    ToolButton4->setGeometry(165, ToolItemTop, SeparatorWidth, ToolButtonHeight);

    Label1 = Named(new QLabel(Text(DriveLabelText), ToolBar1), "Label1");
    Label1->setTextFormat(Qt::PlainText);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label1->setGeometry(173, ToolItemTop, 39, ToolButtonHeight);

    ComboBox1 = Named(new DriveList(ToolBar1), "ComboBox1");
    ComboBox1->setEditable(false);              // selection only
    ComboBox1->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
    // Named "Drive" for a screen reader. On Linux Qt names a drop-down list by the label whose
    // buddy it is (its own name is its current entry); the label's caption has no mnemonic, so
    // the buddy changes nothing on screen.
    ComboBox1->setAccessibleName(QStringLiteral("Drive"));
    Label1->setAccessibleName(QStringLiteral("Drive"));
    Label1->setBuddy(ComboBox1);
    ComboBox1->setGeometry(212, ToolItemTop, 213, ToolButtonHeight);
}

void TForm1::BuildPanel(QWidget* client) {
    Panel1 = Named(new QFrame(client), "Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setGeometry(0, 26, 429, 141);

    const std::array<const char*, 5> labelNames = {"Label2", "Label3", "Label4", "Label5",
                                                   "Label6"};
    const std::array<const char*, 5> fieldNames = {"StaticText1", "StaticText2", "StaticText3",
                                                   "StaticText4", "StaticText5"};
    std::array<QLabel*, 5> labels{};
    std::array<QLabel*, 5> fields{};
    // The system's tooltip colours, the background with its own text colour: every theme pairs
    // them, where the window's text colour (white under a dark theme) need not suit the yellow.
    const QColor fieldColour = palette().color(QPalette::ToolTipBase);
    const QColor fieldTextColour = palette().color(QPalette::ToolTipText);
    for (std::size_t i = 0; i < 5; ++i) {
        QLabel* label = Named(new QLabel(Text(StatusCaptions[i]), Panel1), labelNames[i]);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setGeometry(8, StatusRows[i], LabelRight - 8, LabelHeight);
        labels[i] = label;

        QLabel* field = Named(new QLabel(Text(statusTexts_[i]), Panel1), fieldNames[i]);
        field->setTextFormat(Qt::PlainText);  // a file name is never taken for markup
        field->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        field->setLineWidth(1);
        field->setIndent(1);
        field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        field->setAutoFillBackground(true);
        QPalette fieldPalette = field->palette();
        fieldPalette.setColor(QPalette::Window, fieldColour);
        fieldPalette.setColor(QPalette::WindowText, fieldTextColour);
        field->setPalette(fieldPalette);
        field->setFixedSize(StatusWidths[i], StatusHeight);
        field->move(StatusLeft, StatusRows[i]);
        // A screen reader says the field's caption as its name and what it holds after it.
        field->setAccessibleName(Text(StatusNames[i]));
        field->setAccessibleDescription(field->text());
        fields[i] = field;
    }
    Label2 = labels[0];
    Label3 = labels[1];
    Label4 = labels[2];
    Label5 = labels[3];
    Label6 = labels[4];
    StaticText1 = fields[0];
    StaticText2 = fields[1];
    StaticText3 = fields[2];
    StaticText4 = fields[3];
    StaticText5 = fields[4];

    StaticText5->setFont(SmallFont(true));
    QPalette red = StaticText5->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    StaticText5->setPalette(red);

    ProgressBar1 = Named(new QProgressBar(Panel1), "ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    // For a screen reader: what the bar stands for; its value is read out as a percentage.
    ProgressBar1->setAccessibleName(QStringLiteral("Download progress"));
    ProgressBar1->setAccessibleDescription(
        QStringLiteral("How far the drive has got with the final command"));
    ProgressBar1->setGeometry(42, 104, 337, 16);
}

void TForm1::BuildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    System1 = Named(bar->addMenu(QStringLiteral("&System")), "System1");
    Open1 = Named(System1->addAction(QStringLiteral("&Open")), "Open1");
    Exit1 = Named(System1->addAction(QStringLiteral("E&xit")), "Exit1");
    Flash1 = Named(bar->addMenu(QStringLiteral("&Flash")), "Flash1");
    Download1 = Named(Flash1->addAction(QStringLiteral("&Download")), "Download1");
    // An action placed directly on the bar, with no menu under it: choosing it triggers at once.
    About1 = Named(bar->addAction(QStringLiteral("&About")), "About1");
}

// Builds the dialog on first use and then keeps it, so later openings find it as the last one left
// it.
QFileDialog* TForm1::OpenDialog1() {
    if (openDialog1_ == nullptr) BuildOpenDialog();
    return openDialog1_;
}

void TForm1::BuildOpenDialog() {
    QFileDialog* dialog = Named(new QFileDialog(this), "OpenDialog1");
    // Qt's own dialog everywhere: the same look, and patterns matched without regard to case,
    // so "*.BIN" also offers "image.bin" as the system the program was written for would.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile also accepts a typed name that does not exist, so whoever opens the returned path
    // must deal with a missing file.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(Text(OpenDialogDescription));
    openDialog1_ = dialog;
}

// Each tool button and its menu item share one lambda, so both ways to a command do the same. With
// this as the context object, the connections end when the window does.
void TForm1::Connect() {
    const auto open = [this] {
        RunHandler([this] { ToolButton1Click(state_, *this, platform_); });
    };
    const auto download = [this] {
        RunHandler([this] { ToolButton2Click(state_, *this, platform_, transport_, attempts_); });
    };
    const auto about = [this] { RunHandler([this] { ToolButton3Click(); }); };
    connect(ToolButton1, &QToolButton::clicked, this, open);
    connect(Open1, &QAction::triggered, this, open);
    connect(ToolButton2, &QToolButton::clicked, this, download);
    connect(Download1, &QAction::triggered, this, download);
    connect(ToolButton3, &QToolButton::clicked, this, about);
    connect(About1, &QAction::triggered, this, about);
    connect(Exit1, &QAction::triggered, this, [this] { RunHandler([this] { Exit1Click(); }); });
    // Only a user's pick fires activated; the program's own choice of entry does not.
    connect(ComboBox1, &QComboBox::activated, this,
            [this] { RunHandler([this] { ComboBox1Change(state_, *this, platform_); }); });
    connect(Timer1, &QTimer::timeout, this,
            [this] { RunHandler([this] { Timer1Timer(state_, *this, platform_); }); });
}

// Qt does not support exceptions passing out of a handler into its event loop, so they stop here.
// The box reports the failure and the program runs on; whatever the handler did before it threw
// stays done.
void TForm1::RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& failure) {
        platform_.MessageBoxA(failure.what(), MessageCaption, MB_ICONERROR);
    } catch (...) {
        platform_.MessageBoxA(UnknownFailureText, MessageCaption, MB_ICONERROR);
    }
}

void TForm1::ToolButton3Click() {
    // Without an About window the click does nothing. Otherwise exec returns only when that window
    // is closed.
    if (Form2 != nullptr) Form2->exec();
}

void TForm1::Exit1Click() {
    close();
}

void TForm1::SetEnding(DownloadEnding* ending) {
    ending_ = ending;
    if (ending_ == nullptr) return;
    // The blocks go on this thread: between two of them the window takes what the display sent
    // it (a close, a paint, word that the display is gone), but nothing that could start a
    // handler: input goes nowhere, as a click does while the mouse is captured, and the timer
    // does not tick. Qt counts the close box among input, so input can't simply wait.
    ending_->SetLook([this] {
        BetweenBlocks filter(Timer1);
        qApp->installEventFilter(&filter);
        QCoreApplication::processEvents();
        qApp->removeEventFilter(&filter);
    });
}

void TForm1::paintEvent(QPaintEvent* event) {
    QMainWindow::paintEvent(event);
    // Runs after the window's own painting, and again at each repaint, so anything meant to happen
    // once has to be limited inside FormPaint.
    RunHandler([this] { FormPaint(state_, *this, platform_, transport_, attempts_); });
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The main window's close ends the program, at any time, asking nothing; a download under
    // way ends first, honestly, and the program with it.
    if (ending_ != nullptr && ending_->Ask(WindowClosedReason)) {
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::exit(0);
}

// Turns the field's number, 1 to 5, into an index from 0 to 4: number 5 gives StaticText5, while 0
// or 6 throws. The other status methods rely on this check before they index statusTexts_.
QLabel* TForm1::StatusLabel(StatusField field) const {
    const std::array<QLabel*, 5> fields = {StaticText1, StaticText2, StaticText3, StaticText4,
                                           StaticText5};
    const int number = FieldNumber(field);
    if (number < 1 || number > 5)
        throw std::out_of_range("no status field " + std::to_string(number));
    return fields[static_cast<std::size_t>(number - 1)];
}

void TForm1::SetStaticText(StatusField field, std::string_view text) {
    // Looked up first, so that a number out of range throws before anything is changed.
    QLabel* label = StatusLabel(field);
    statusTexts_[static_cast<std::size_t>(FieldNumber(field) - 1)] = std::string(text);
    label->setText(Text(text));
    label->setAccessibleDescription(label->text());
}

std::string TForm1::StaticText(StatusField field) const {
    // Called only for its range check. The text comes from the stored bytes, since the label holds
    // just the form made for showing.
    StatusLabel(field);
    return statusTexts_[static_cast<std::size_t>(FieldNumber(field) - 1)];
}

// Qt makes the first entry added to an empty list the current one, and does so without firing
// activated, so ComboBox1Change does not run for it.
void TForm1::AddDriveEntry(std::string_view text) {
    // The entry's own bytes ride along, so that models are compared as the drive gave them.
    ComboBox1->addItem(Text(text), QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

int TForm1::DriveEntryCount() const {
    return ComboBox1->count();
}

// Gives back the bytes stored by AddDriveEntry, not the shown text; an index below 0 or past the
// last entry throws.
std::string TForm1::DriveEntry(int index) const {
    if (index < 0 || index >= ComboBox1->count())
        throw std::out_of_range("no drive list entry " + std::to_string(index));
    return ComboBox1->itemData(index).toByteArray().toStdString();
}

// Gives -1 when no entry is selected, a value DriveEntry refuses.
int TForm1::DriveListIndex() const {
    return ComboBox1->currentIndex();
}

void TForm1::SetDriveListIndex(int index) {
    ComboBox1->setCurrentIndex(index);
}

// Stretches the list to the tool bar's right edge, keeping its left edge and height: from x = 212
// in a bar 429 pixels wide, the width becomes 217.
void TForm1::WidenDriveList() {
    ComboBox1->resize(ToolBar1->width() - ComboBox1->x(), ComboBox1->height());
}

int TForm1::ProgressPosition() const {
    return ProgressBar1->value();
}

// The bar ignores a position outside its range of 0 to 100 and keeps the value it had.
void TForm1::SetProgressPosition(int position) {
    ProgressBar1->setValue(position);
}

bool TForm1::TimerEnabled() const {
    return Timer1->isActive();
}

// Starting a running timer begins its interval afresh, so repeated calls less than 1000 ms apart
// would hold back every tick.
void TForm1::SetTimerEnabled(bool enabled) {
    // Switching on a timer that runs leaves its ticks where they are.
    if (enabled && !Timer1->isActive()) Timer1->start();
    if (!enabled) Timer1->stop();
}

// While the dialog is open, exec runs an event loop of its own, so timer ticks and queued calls
// still arrive. Cancelling, or accepting with nothing chosen, gives no value.
std::optional<std::string> TForm1::ExecuteOpenDialog() {
    QFileDialog* dialog = OpenDialog1();
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    // Encodes the name as the bytes the file system uses, which may differ from the text shown on
    // screen.
    return QFile::encodeName(chosen.first()).toStdString();
}

// Buttons and menu items are switched in pairs, so that a command can't be reached by the other
// way. About and Exit are left as they are.
void TForm1::SetCommandsEnabled(bool enabled) {
    ToolButton1->setEnabled(enabled);
    ToolButton2->setEnabled(enabled);
    Open1->setEnabled(enabled);
    Download1->setEnabled(enabled);
    ComboBox1->setEnabled(enabled);
}

void TForm1::QueueOnUiThread(std::function<void()> call) {
    // Posted under the lock, so that everything the posting thread did with this window comes
    // before the UI thread's next look at the queue.
    const std::lock_guard<std::mutex> guard(queuedMutex_);
    queuedCalls_.push_back(std::move(call));
    // The method is looked up by this name at run time, so renaming RunQueuedCalls without
    // changing the string still compiles, but the calls would stay in the queue.
    QMetaObject::invokeMethod(this, "RunQueuedCalls", Qt::QueuedConnection);
}

// Empties the queue in the order of posting. Three calls queued close together post three events;
// the first may run all three calls, and the other two then find the queue empty and return.
void TForm1::RunQueuedCalls() {
    for (;;) {
        std::function<void()> call;
        {
            // The lock covers only the taking of a call and is released before it runs. The mutex
            // is not recursive, so a call that queues another one would otherwise block on it.
            const std::lock_guard<std::mutex> guard(queuedMutex_);
            if (queuedCalls_.empty()) return;
            call = std::move(queuedCalls_.front());
            queuedCalls_.pop_front();
        }
        // A call that throws is reported by itself, and those behind it still run.
        RunHandler(call);
    }
}

}  // namespace teskaro
