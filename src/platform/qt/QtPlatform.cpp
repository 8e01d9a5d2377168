#include "QtPlatform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusReply>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "QtText.h"

namespace teskaro {

namespace {

constexpr char PrivateBusName[] = "teskaro-logind";
constexpr int LogindTimeoutMs = 25000;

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

QtPlatform::QtPlatform(MachineKind machine, std::string commandLine, QString busAddress)
    : machine_(machine), commandLine_(std::move(commandLine)), busAddress_(std::move(busAddress)) {}

QtPlatform::~QtPlatform() {
    if (captured_) qApp->removeEventFilter(this);
    if (waitCursorShown_) QApplication::restoreOverrideCursor();
    if (!busAddress_.isEmpty()) QDBusConnection::disconnectFromBus(PrivateBusName);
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
    try {
        std::thread(std::move(routine)).detach();
        return true;
    } catch (const std::exception&) {
        return false;
    }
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

QDBusConnection QtPlatform::Bus() const {
    if (busAddress_.isEmpty()) return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(busAddress_, PrivateBusName);
}

void QtPlatform::TakeShutdownInhibitor() {
    if (machine_ == MachineKind::Simulated || inhibitor_.isValid()) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(LogindService, LogindPath, LogindManager, "Inhibit");
    call << QString(InhibitWhat) << QString(InhibitWho) << QString(InhibitWhy)
         << QString(InhibitMode);
    const QDBusReply<QDBusUnixFileDescriptor> reply =
        Bus().call(call, QDBus::Block, LogindTimeoutMs);
    if (reply.isValid() && reply.value().isValid()) {
        inhibitor_ = reply.value();
        return;
    }
    if (!inhibitorWarned_) {
        inhibitorWarned_ = true;
        std::fprintf(stderr,
                     "teskaro: systemd-logind can't hold off suspend and power-off while the "
                     "firmware is written (%s); going on without it\n",
                     qPrintable(reply.error().message()));
    }
}

void QtPlatform::ReleaseShutdownInhibitor() {
    // logind lets go of the lock when the last copy of its descriptor is closed.
    inhibitor_ = QDBusUnixFileDescriptor();
}

bool QtPlatform::ExitWindowsEx(unsigned /*flags*/) {
    if (machine_ == MachineKind::Simulated) {
        std::fprintf(stderr, "teskaro: the simulated machine powers off\n");
        std::fflush(stderr);
        PostQuitMessage(0);
        return true;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(LogindService, LogindPath, LogindManager, "PowerOff");
    call << false;  // not interactive: never ask for a password, never force
    const QDBusMessage reply = Bus().call(call, QDBus::Block, LogindTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "teskaro: systemd-logind refused to power off: %s\n",
                     qPrintable(reply.errorMessage()));
        return false;
    }
    return true;
}

}  // namespace teskaro
