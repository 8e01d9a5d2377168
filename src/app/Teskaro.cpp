// The program's entry point: chooses how drives are reached, then makes the application, the
// main window (whose creation is the whole start-up) and the about box, and runs the loop.
#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "FlashState.h"
#include "Glyphs.h"
#include "HistoryLocation.h"
#include "HistoryRecorder.h"
#include "Main.h"
#include "QtPlatform.h"
#include "QtText.h"
#include "StartUp.h"
#include "Teskaroabout.h"
#include "TransportSelection.h"

namespace {

constexpr int BadSettingExitCode = 2;
constexpr char WindowsStyle[] = "Windows";

int RunProgram(int& argc, char** argv, const std::string& commandLine,
               teskaro::TransportChoice& choice) {
    using namespace teskaro;
    QApplication application(argc, argv);
    // The title alone, so that no window caption gets the program's name appended to it.
    QApplication::setApplicationName(ShownText(ApplicationTitle));
    QApplication::setStyle(QString::fromLatin1(WindowsStyle));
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
    ObserveDownloadAttempts(&history);

    // The windows are made here and destroyed only below, once it is known that no final
    // command is still with the drive: the loop ending (or failing) destroys nothing.
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    try {
        form1 = std::make_unique<TForm1>(state, platform, *choice.Drives);
        form2 = std::make_unique<TForm2>(form1.get());
        form1->show();
        platform.RunMessageLoop();
    } catch (const std::exception& failure) {
        platform.MessageBoxA(failure.what(), MessageCaption, MB_ICONERROR);
    }
    if (state.DownloadInProgress) {
        // The final command's worker still waits on the drive and will touch the transport and
        // the window's queue when it returns: end here, with nothing destroyed under it.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    form2.reset();
    form1.reset();
    ObserveDownloadAttempts(nullptr);
    return 0;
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
    return RunProgram(argc, argv, commandLine, choice);
}
