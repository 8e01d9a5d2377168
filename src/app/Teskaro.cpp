// The program's entry point: chooses how drives are reached, then makes the application, the
// main window (whose creation is the whole start-up) and the about box, and runs the loop.
#include <QApplication>
#include <QPixmap>
#include <QString>
#include <QThread>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ActivationCheck.h"
#include "AttemptTracker.h"
#include "DownloadAttempt.h"
#include "DownloadEnding.h"
#include "DownloadSignals.h"
#include "Echo.h"
#include "FlashOutcome.h"
#include "FlashState.h"
#include "Glyphs.h"
#include "HistoryLocation.h"
#include "HistoryRecorder.h"
#include "ImageInRecording.h"
#include "Main.h"
#include "ProgramEnd.h"
#include "ProgramStyle.h"
#include "QtPlatform.h"
#include "QtText.h"
#include "Settings.h"
#include "StandardStreams.h"
#include "StartUp.h"
#include "Teskaroabout.h"
#include "TransportSelection.h"

namespace {

// What the window's boxes leave out, on stderr: what the transport said, and why a download
// was refused or stopped, as the command line says it.
class DetailToStderr : public teskaro::AttemptObserver {
public:
    void AttemptSending(teskaro::DownloadAttempt& /*attempt*/) override {}
    void AttemptEnded(teskaro::DownloadAttempt& attempt) override {
        if (!attempt.Detail.empty()) std::fprintf(stderr, "teskaro: %s\n", attempt.Detail.c_str());
        if (const std::string why = teskaro::WhyNotDone(attempt); !why.empty())
            std::fprintf(stderr, "teskaro: %s\n", why.c_str());
    }
};

// Exit codes; the command line gives the same ones for the same causes. A download that the
// program was asked to end during (a signal, the close box or Exit, a lost display) ends the
// program with its outcome's code (AttemptExitCode); a download it let through whole, with 0.
constexpr int ClosedExitCode = teskaro::AttemptDoneExit;
// TESKARO_DRIVES unusable, or words after --help or --version.
constexpr int RefusedExitCode = teskaro::AttemptRefusedExit;
constexpr int OutputLostExitCode = 5;  // --help or --version could not be written

void SayLine(const std::string& line) {
    std::fprintf(stderr, "teskaro: %s\n", line.c_str());
    std::fflush(stderr);
}

// What ends a download when the display goes: Qt's X11 connection says it broke and then ends
// the program on the spot, so the download is ended from the warning itself.
teskaro::DownloadEnding* EndingOnLostDisplay = nullptr;
QtMessageHandler QtsOwnHandler = nullptr;
constexpr char LostX11Connection[] = "The X11 connection broke";

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (QtsOwnHandler != nullptr)
        QtsOwnHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    // Only the thread that sends the blocks may end them.
    if (type == QtWarningMsg && EndingOnLostDisplay != nullptr &&
        QCoreApplication::instance() != nullptr &&
        QThread::currentThread() == QCoreApplication::instance()->thread() &&
        message.startsWith(QLatin1String(LostX11Connection)))
        EndingOnLostDisplay->EndNow(teskaro::DisplayLostReason);
}

constexpr std::string_view HelpText =
    R"(Usage: teskaro [IMAGE]
       teskaro --help | -h
       teskaro --version

The TESKARO window: writes a firmware image into a CD-ROM-class optical drive.

Given IMAGE, or with AUTORUN.BIN in the current folder, the window starts in automatic mode: it
loads the image, selects the listed drive whose model the image names, and asks once whether to
start the download.

Exit codes:
  0  the window was closed, or the simulated machine "powered off"; or the program was asked
     to end while the final command was with the drive, and the drive answered it good
  1  TESKARO_DRIVES holds a value the program can't use, or --help or --version had words
     after it; nothing was started
  2  the window was closed, or a signal came, during a download whose block failed
  3  the same, and the final command failed
  4  the window was closed (close box or Exit), its display was lost, or SIGINT, SIGTERM or
     SIGHUP came during a download: it stopped before its next command and the final command
     was not sent; one already with the drive is waited for, and its outcome gives 0, 3 or 4
  5  --help or --version could not be written to standard output

Environment:
  TESKARO_DRIVES     unset or "scsi" the real drives; "sim" the built-in simulated drives;
                     "sim:FILE" the simulated drives that FILE describes
  TESKARO_SIM_STATE  simulated drives: the folder that keeps the firmware flashed into them
  TESKARO_SIM_TRACE  simulated drives: a file that records every command they receive

The same job from a terminal: teskaro-cli --help. The manual: man teskaro.
)";

// --help, -h and --version are answered before anything else, with no display and no drive:
// they are never taken for an image's name. Gives the exit code, or nothing for any other
// command line.
std::optional<int> AnswerQuestion(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const std::string_view word = argv[1];
    const bool help = word == "--help" || word == "-h";
    if (!help && word != "--version") return std::nullopt;
    if (argc > 2) {
        std::fprintf(stderr,
                     "teskaro: %s takes nothing after it, found \"%s\": see teskaro --help\n",
                     argv[1], teskaro::PrintableText(argv[2]).c_str());
        return RefusedExitCode;
    }
    const std::string text =
        help ? std::string(HelpText) : std::string("teskaro ") + TESKARO_VERSION + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                         std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (!written) {
        std::fprintf(stderr, "teskaro: standard output could not be written\n");
        return OutputLostExitCode;
    }
    return ClosedExitCode;
}

// recorder: the session's recording (TESKARO_RECORD), or none.
int RunProgram(int& argc, char** argv, const teskaro::Settings& settings,
               teskaro::TransportChoice& choice, teskaro::DownloadEnding& ending,
               teskaro::RecordingTransport* recorder) {
    using namespace teskaro;
    QApplication application(argc, argv);
    // The command line once Qt has taken its own options (-style, -platform, -reverse...) out of
    // argv: what follows the first space is then the user's image name, never a Qt option.
    const std::string commandLine = JoinCommandLine(argc, argv);
    // The title alone, so that no window caption gets the program's name appended to it.
    QApplication::setApplicationName(ShownText(ApplicationTitle));
    QApplication::setStyle(new ProgramStyle);  // the Windows style
    QApplication::setWindowIcon(QPixmap::fromImage(DrawApplicationIcon()));
    // The installed desktop entry's name, so that a Wayland desktop finds its icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral(TESKARO_APP_ID));

    // Why logind gave no shutdown lock or refused the power-off, and the simulated machine's
    // power-off, are the window's lines on stderr.
    QtPlatform platform(
        choice.Kind == TransportKind::SimulatedDrives ? MachineKind::Simulated : MachineKind::Real,
        commandLine,
        {.Problem = [](const Error& problem) { SayLine(problem.Message()); }, .Line = SayLine});
    platform.SetOwnerLookup([] { return static_cast<QWidget*>(Form1); });
    FlashState& state = TheFlashState();

    // Every download attempt goes into the flash history; a history that can't be written is
    // said once on stderr and changes nothing else.
    HistoryRecorder history(
        WindowFrontEnd, HistoryPath(choice.Kind, settings),
        [](const std::string& line) { std::fprintf(stderr, "teskaro: %s\n", line.c_str()); },
        choice.Kind == TransportKind::RealDrives);
    history.SetBoot(MachineBoot(choice.Kind, settings));
    std::optional<ImageInRecording> imageInRecording;  // outlives the tracker that tells it
    AttemptTracker attempts;
    attempts.RecordTo(&history);
    // What the transport said about a failed command or a drive that could not be held, and why
    // a download stopped: the window's box says only that the download failed.
    DetailToStderr details;
    attempts.Observe(details);
    // The image is chosen after the recording began: each one is written into it as its
    // download begins.
    if (recorder != nullptr) attempts.Observe(imageInRecording.emplace(*recorder));
    // Asked to end during a download, the program ends once the history has its outcome.
    ending.SetEnd([&history](const DownloadAttempt& attempt) {
        history.Settle();
        std::fflush(nullptr);
        std::_Exit(AttemptExitCode(attempt));
    });
    ending.Track(attempts);
    EndingOnLostDisplay = &ending;
    QtsOwnHandler = qInstallMessageHandler(OnQtMessage);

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
            windows->Main = std::make_unique<TForm1>(state, platform, *choice.Drives, &attempts);
            windows->Main->SetEnding(&ending);
            windows->About = std::make_unique<TForm2>(windows->Main.get());
            return windows;
        },
        [&](Windows& windows) {
            windows.Main->show();
            platform.RunMessageLoop();
        },
        [&](const char* what) { platform.MessageBoxA(what, MessageCaption, MB_ICONERROR); });
    // No download is left to end, and the history goes with this scope.
    EndingOnLostDisplay = nullptr;
    qInstallMessageHandler(QtsOwnHandler);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed stderr must not become a trace or a database.
    if (teskaro::OpenClosedStandardStreams().Unfilled) return 1;
    // The environment, read here once: everything below takes what it needs from these.
    const teskaro::ProgramSettings settings =
        teskaro::ParseSettings(teskaro::SettingsFromEnvironment());
    if (const auto code = AnswerQuestion(argc, argv)) return *code;
    // From here a signal that comes during a download ends it honestly (before its next
    // command, or with the final command's answer) and then the program; at any other time it
    // ends the program as it always has. Taken before any thread starts, so that every thread
    // leaves the signals to the watcher.
    teskaro::DownloadEnding ending(SayLine);
    const teskaro::DownloadSignals watcher([&ending](int signal) {
        if (!ending.Ask(std::string(teskaro::SignalName(signal)) + " received"))
            teskaro::EndBySignal(signal);
    });
    // What the drives go on after (a trace or a store that can't be written, a block node that
    // can't be held) is said on stderr, as the window's other lines there are.
    auto chosen = teskaro::ChooseTransport(settings, [](const teskaro::Error& problem) {
        std::fprintf(stderr, "teskaro: %s\n", problem.Message().c_str());
        std::fflush(stderr);
    });
    if (!chosen) {
        std::fprintf(stderr, "teskaro: %s\n", chosen.Problem().Message().c_str());
        return RefusedExitCode;
    }
    teskaro::TransportChoice& choice = *chosen;
    // TESKARO_RECORD=FILE: the session's commands are recorded there, as --record does.
    teskaro::RecordingTransport* recorder = nullptr;
    if (const auto& recording = settings.Environment.Record)
        recorder = teskaro::RecordSession(choice, {.File = *recording, .Program = TESKARO_VERSION},
                                          [](const teskaro::Error& problem) {
                                              std::fprintf(stderr, "teskaro: %s\n",
                                                           problem.Message().c_str());
                                              std::fflush(stderr);
                                          });
    // The window says "ASPI Not Found!!"; stderr says why, and what to do.
    if (const std::string reason = choice.Drives->NotReadyReason(); !reason.empty())
        std::fprintf(stderr, "teskaro: the drive command path is not ready: %s\n", reason.c_str());
    return RunProgram(argc, argv, settings.Environment, choice, ending, recorder);
}
