// The platform calls on Qt and Linux: message boxes as QMessageBox, the quit request on the event
// loop, mouse capture as an event filter, the wait cursor, threads, and the power-off request and
// its inhibitor lock through systemd-logind (or the simulated machine's own power-off).
#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "Error.h"
#include "LogindInhibitor.h"
#include "Platform.h"

class QWidget;

namespace teskaro {

// The machine a power-off request is about: the real one, asked through systemd-logind, or the
// simulated machine that simulated drives sit in, which powers off by ending the program.
enum class MachineKind { Real, Simulated };

// What the platform has to say on the way, for the front end to write as its own lines: Problem
// why a shutdown lock or a power-off was not had (the program goes on), Line the simulated
// machine's power-off. Either may be empty, and then nothing is said.
struct PlatformLines {
    NoticeSink Problem;
    std::function<void(const std::string& line)> Line;
};

class QtPlatform : public QObject, public Platform {
    Q_OBJECT

public:
    // commandLine is the program's command line as JoinCommandLine gives it from the original
    // arguments. busAddress names the D-Bus to ask logind on; empty means the system bus. The
    // shutdown lock and the power-off are asked of logind as the command line asks them.
    QtPlatform(MachineKind machine, std::string commandLine, PlatformLines say = {},
               std::string busAddress = {});
    ~QtPlatform() override;

    // The window that owns message boxes; asked at each box, so it may come into being later.
    void SetOwnerLookup(std::function<QWidget*()> owner);

    // Runs the application's event loop. A quit request posted before it started is taken as
    // soon as the loop runs, never by a message box shown earlier.
    int RunMessageLoop();

    int MessageBoxA(std::string_view text, std::string_view caption, unsigned flags) override;
    void PostQuitMessage(int exitCode) override;
    [[nodiscard]] std::string GetCommandLineA() override;
    [[nodiscard]] bool IsNtFamily() override;
    bool StartThread(std::function<void()> routine) override;
    void SetCapture() override;
    void ReleaseCapture() override;
    void SetScreenCursor(ScreenCursor cursor) override;
    void TakeShutdownInhibitor() override;
    void ReleaseShutdownInhibitor() override;
    bool ExitWindowsEx(unsigned flags) override;

    [[nodiscard]] bool Captured() const { return captured_; }
    [[nodiscard]] bool InhibitorHeld() const { return inhibitor_.Held(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void QueueExit(int exitCode);

    MachineKind machine_;
    std::string commandLine_;
    PlatformLines say_;
    std::string busAddress_;
    std::function<QWidget*()> owner_;
    bool loopRunning_ = false;
    std::optional<int> pendingExit_;
    bool captured_ = false;
    bool waitCursorShown_ = false;
    LogindInhibitor inhibitor_;
    bool inhibitorWarned_ = false;
};

}  // namespace teskaro
