// The program's entry point: chooses how drives are reached, then makes the application, the
// main window (whose creation is the whole start-up) and the about box, and runs the loop.
#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "DownloadAttempt.h"
#include "FlashState.h"
#include "Glyphs.h"
#include "HistoryLocation.h"
#include "HistoryRecorder.h"
#include "Main.h"
#include "ProgramEnd.h"
#include "ProgramStyle.h"
#include "QtPlatform.h"
#include "QtText.h"
#include "StartUp.h"
#include "Teskaroabout.h"
#include "TransportSelection.h"

namespace {

class DetailToStderr : public teskaro::AttemptObserver {
public:
    void AttemptSending(teskaro::DownloadAttempt& /*attempt*/) override {}
    void AttemptEnded(teskaro::DownloadAttempt& attempt) override {
        if (!attempt.Detail.empty()) std::fprintf(stderr, "teskaro: %s\n", attempt.Detail.c_str());
        // The box says only that the download failed; a refusal's reason is said here.
        if (attempt.Outcome == teskaro::AttemptOutcome::Refused && !attempt.Reason.empty())
            std::fprintf(stderr, "teskaro: %s\n", attempt.Reason.c_str());
    }
};

constexpr int BadSettingExitCode = 2;

int RunProgram(int& argc, char** argv, const std::string& commandLine,
               teskaro::TransportChoice& choice) {
    using namespace teskaro;
    QApplication application(argc, argv);
    // The title alone, so that no window caption gets the program's name appended to it.
    QApplication::setApplicationName(ShownText(ApplicationTitle));
    QApplication::setStyle(new ProgramStyle);  // the Windows style
    QApplication::setWindowIcon(QPixmap::fromImage(DrawApplicationIcon()));
    // The installed desktop entry's name, so that a Wayland desktop finds its icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral(TESKARO_APP_ID));

    QtPlatform platform(
        choice.Kind == TransportKind::SimulatedDrives ? MachineKind::Simulated : MachineKind::Real,
        commandLine);
    platform.SetOwnerLookup([] { return static_cast<QWidget*>(Form1); });
    FlashState& state = TheFlashState();

    // Every download attempt goes into the flash history; a history that can't be written is
    // said once on stderr and changes nothing else.
    HistoryRecorder history(
        WindowFrontEnd, HistoryPath(choice.Kind),
        [](const std::string& line) { std::fprintf(stderr, "teskaro: %s\n", line.c_str()); },
        choice.Kind == TransportKind::RealDrives);
    const ObservedAttempts recorded(history);
    // What the transport said about a failed command or a drive that could not be held: the
    // window's box says only that the download failed.
    DetailToStderr details;
    const ObservedAttempts explained(details);

    // The main window and the about box, owned together; the about box goes first.
    struct Windows {
        std::unique_ptr<TForm1> Main;
        std::unique_ptr<TForm2> About;
        ~Windows() { About.reset(); }
    };
    const int code = RunWindowsUntilClosed<Windows>(
        state,
        [&] {
            auto windows = std::make_unique<Windows>();
            windows->Main = std::make_unique<TForm1>(state, platform, *choice.Drives);
            windows->About = std::make_unique<TForm2>(windows->Main.get());
            return windows;
        },
        [&](Windows& windows) {
            windows.Main->show();
            platform.RunMessageLoop();
        },
        [&](const char* what) { platform.MessageBoxA(what, MessageCaption, MB_ICONERROR); });
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // The command line as given, before Qt takes its own options out of argv.
    const std::string commandLine = teskaro::JoinCommandLine(argc, argv);

    teskaro::TransportChoice choice = teskaro::ChooseTransportFromEnvironment();
    if (!choice.Error.empty() || !choice.Drives) {
        std::fprintf(stderr, "teskaro: %s\n", choice.Error.c_str());
        return BadSettingExitCode;
    }
    // The window says "ASPI Not Found!!"; stderr says why, and what to do.
    if (const std::string reason = choice.Drives->NotReadyReason(); !reason.empty())
        std::fprintf(stderr, "teskaro: the drive command path is not ready: %s\n", reason.c_str());
    return RunProgram(argc, argv, commandLine, choice);
}
