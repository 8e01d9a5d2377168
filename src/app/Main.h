// Unit Main: the main window TForm1 with its components, the window as the handlers see it
// (FormPort), and the wiring of every handler to its tool button, menu item, list and timer.
#pragma once

#include <QMainWindow>
#include <array>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "AttemptTracker.h"
#include "DownloadAttempt.h"
#include "DownloadEnding.h"
#include "FlashState.h"
#include "FormPort.h"
#include "Platform.h"
#include "Transport.h"

class QAction;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QTimer;
class QToolButton;
class QWidget;

namespace teskaro {

inline constexpr std::string_view MainCaption = "TESKARO ORV";
inline constexpr int ClientWidth = 429;
inline constexpr int ClientHeight = 167;
inline constexpr std::string_view OpenDialogDescription = "DOWNLOAD FILE(*.BIN)";
inline constexpr std::string_view OpenDialogPattern = "*.BIN";
// Shown when a handler stops on an exception that nothing else caught.
inline constexpr std::string_view UnknownFailureText = "The command stopped on an unknown error.";

class TForm1 : public QMainWindow, public FormPort {
    Q_OBJECT

public:
    // Builds the window and runs FormCreate, the whole start-up, before it returns. Form1 points
    // at the window from the start, so that boxes shown during start-up have their owner.
    // attempts, when given, is told of every download attempt (the history, stderr).
    TForm1(FlashState& state, Platform& platform, Transport& transport,
           AttemptTracker* attempts = nullptr);
    ~TForm1() override;

    // Handlers of the window's own.
    // The About tool button (ToolButton3) and the About menu item: shows the About box.
    void ToolButton3Click();
    // The Exit menu item: closes the window, which ends the program.
    void Exit1Click();
    // Where a close goes while a download is under way: the download ends first (before its
    // next command, or with the answer of a final command already with the drive), and the
    // program after it. Before each download command the window takes what the display has
    // sent it other than input, a close among it. Nothing: a close ends the program at once.
    void SetEnding(DownloadEnding* ending);

    // FormPort
    void SetStaticText(StatusField field, std::string_view text) override;
    [[nodiscard]] std::string StaticText(StatusField field) const override;
    void AddDriveEntry(std::string_view text) override;
    [[nodiscard]] int DriveEntryCount() const override;
    [[nodiscard]] std::string DriveEntry(int index) const override;
    [[nodiscard]] int DriveListIndex() const override;
    void SetDriveListIndex(int index) override;
    void WidenDriveList() override;
    [[nodiscard]] int ProgressPosition() const override;
    void SetProgressPosition(int position) override;
    [[nodiscard]] bool TimerEnabled() const override;
    void SetTimerEnabled(bool enabled) override;
    std::optional<std::string> ExecuteOpenDialog() override;
    void SetCommandsEnabled(bool enabled) override;
    void QueueOnUiThread(std::function<void()> call) override;

    // The components, under their own names.
    QFrame* ToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* ToolButton3 = nullptr;
    QWidget* ToolButton4 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* StaticText1 = nullptr;
    QLabel* StaticText2 = nullptr;
    QLabel* StaticText3 = nullptr;
    QLabel* StaticText4 = nullptr;
    QLabel* StaticText5 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QTimer* Timer1 = nullptr;
    QMenu* System1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Flash1 = nullptr;
    QAction* Download1 = nullptr;
    QAction* About1 = nullptr;

    // The open dialog, built the first time it is wanted: Qt's file dialog (its model of the file
    // system, its watcher, its icons and saved settings) costs more to build than the rest of the
    // window together, and most runs never open it.
    QFileDialog* OpenDialog1();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs the calls QueueOnUiThread has queued, in order. The calls travel in a queue of our
    // own under a mutex, and the posted event names this method and carries nothing, so the
    // hand-over from the worker is one that every tool (ThreadSanitizer included) can see.
    Q_INVOKABLE void RunQueuedCalls();

    void BuildToolBar(QWidget* client);
    void BuildPanel(QWidget* client);
    void BuildMenu();
    void BuildOpenDialog();
    QFileDialog* openDialog1_ = nullptr;
    void Connect();
    QLabel* StatusLabel(StatusField field) const;
    // Runs a handler; an exception that escapes it is shown in a box and the program goes on.
    void RunHandler(const std::function<void()>& handler);

    FlashState& state_;
    Platform& platform_;
    Transport& transport_;
    AttemptTracker* attempts_;
    DownloadEnding* ending_ = nullptr;
    // What each status field holds, byte for byte, as the handlers gave it.
    std::array<std::string, 5> statusTexts_;
    std::mutex queuedMutex_;
    std::deque<std::function<void()>> queuedCalls_;
};

// The program's main window, from the start of its construction to the end of the program.
extern TForm1* Form1;

// Places a window at the centre of the screen it is on.
void CentreOnScreen(QWidget& window);

}  // namespace teskaro
