#include "QtPlatform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <utility>

#include "PowerOff.h"
#include "QtText.h"
#include "StartThread.h"

namespace teskaro {

namespace {

// The window's words for what logind did not do; the program goes on without the lock.
constexpr LogindRefusalWords WindowNoLock{
    "systemd-logind can't hold off suspend and power-off while the firmware is written (", false,
    "); going on without it"};
constexpr LogindRefusalWords WindowNoPowerOff{"systemd-logind refused to power off: ", false, ""};
constexpr char SimulatedPowerOffLine[] = "the simulated machine powers off";

bool IsMouseButtonEvent(const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return true;
        default:
            return false;
    }
}

}  // namespace

QtPlatform::QtPlatform(MachineKind machine, std::string commandLine, PlatformLines say,
                       std::string busAddress)
    : machine_(machine),
      commandLine_(std::move(commandLine)),
      say_(std::move(say)),
      busAddress_(std::move(busAddress)),
      inhibitor_(busAddress_, WindowNoLock) {}

QtPlatform::~QtPlatform() {
    if (captured_) qApp->removeEventFilter(this);
    if (waitCursorShown_) QApplication::restoreOverrideCursor();
}

void QtPlatform::SetOwnerLookup(std::function<QWidget*()> owner) {
    owner_ = std::move(owner);
}

int QtPlatform::RunMessageLoop() {
    loopRunning_ = true;
    if (pendingExit_) QueueExit(*pendingExit_);
    const int result = QApplication::exec();
    loopRunning_ = false;
    return result;
}

int QtPlatform::MessageBoxA(std::string_view text, std::string_view caption, unsigned flags) {
    QWidget* owner = owner_ ? owner_() : nullptr;
    QMessageBox box(owner);
    box.setWindowTitle(ShownText(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(ShownText(text));
    box.setIcon((flags & MB_ICONERROR) != 0 ? QMessageBox::Critical : QMessageBox::NoIcon);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    if ((flags & MB_OKCANCEL) != 0) box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(ok);
    if ((flags & MB_SYSTEMMODAL) != 0 || owner == nullptr) {
        // The whole program waits for it, and no window of ours may cover it.
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    } else {
        box.setWindowModality(Qt::WindowModal);
    }
    box.exec();
    // The close box answers as the escape button: OK alone, or Cancel beside it.
    return box.clickedButton() == ok ? IDOK : IDCANCEL;
}

void QtPlatform::PostQuitMessage(int exitCode) {
    if (!loopRunning_) {
        // A box shown later in start-up runs an event loop of its own, which would take the
        // request, close at once and leave the main loop running on: hold it for the main loop.
        if (!pendingExit_) pendingExit_ = exitCode;
        return;
    }
    QueueExit(exitCode);
}

void QtPlatform::QueueExit(int exitCode) {
    QMetaObject::invokeMethod(
        qApp, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

std::string QtPlatform::GetCommandLineA() {
    return commandLine_;
}

bool QtPlatform::IsNtFamily() {
    return false;
}

bool QtPlatform::StartThread(std::function<void()> routine) {
    return StartDetachedThread(std::move(routine));
}

void QtPlatform::SetCapture() {
    if (captured_) return;
    captured_ = true;
    qApp->installEventFilter(this);
}

void QtPlatform::ReleaseCapture() {
    if (!captured_) return;
    captured_ = false;
    qApp->removeEventFilter(this);
}

bool QtPlatform::eventFilter(QObject* watched, QEvent* event) {
    if (!captured_ || !IsMouseButtonEvent(event) || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    // While captured the clicks go nowhere, as they would to a hidden capture window; a box
    // that is up meanwhile still takes its own.
    const QWidget* modal = QApplication::activeModalWidget();
    const auto* widget = static_cast<QWidget*>(watched);
    if (modal != nullptr && widget->window() == modal) return false;
    return true;
}

void QtPlatform::SetScreenCursor(ScreenCursor cursor) {
    // The screen cursor is one setting, not a stack: the default restores whatever was set.
    if (cursor == ScreenCursor::HourGlass && !waitCursorShown_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        waitCursorShown_ = true;
    } else if (cursor == ScreenCursor::Default && waitCursorShown_) {
        QApplication::restoreOverrideCursor();
        waitCursorShown_ = false;
    }
}

void QtPlatform::TakeShutdownInhibitor() {
    if (machine_ == MachineKind::Simulated || inhibitor_.Held()) return;
    const MaybeError refused = inhibitor_.Take();
    if (!refused || inhibitorWarned_) return;
    inhibitorWarned_ = true;
    if (say_.Problem) say_.Problem(*refused);
}

void QtPlatform::ReleaseShutdownInhibitor() {
    inhibitor_.Release();
}

bool QtPlatform::ExitWindowsEx(unsigned /*flags*/) {
    if (machine_ == MachineKind::Simulated) {
        if (say_.Line) say_.Line(SimulatedPowerOffLine);
        PostQuitMessage(0);
        return true;
    }
    const MaybeError refused = RequestSystemPowerOff(busAddress_, WindowNoPowerOff);
    if (!refused) return true;
    if (say_.Problem) say_.Problem(*refused);
    return false;
}

}  // namespace teskaro
