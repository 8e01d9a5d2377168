// The platform calls on Qt and Linux: what each message box flag gives the box, the answers, the
// quit request held for the main loop, mouse capture, the wait cursor, threads, and power-off and
// its inhibitor lock against a stand-in for systemd-logind on a private bus.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "QtPlatform.h"
#include "QtTestApplication.h"

namespace teskaro::testing {
namespace {

// Runs the platform calls inside a live Qt application; GoogleTest owns the environment registered
// here and deletes it. Message boxes and the main loop block the calling thread, so a test that
// shows a box or enters the loop first queues its checks, through WhenReady or a timer, and then
// makes the blocking call. Power-off and the inhibitor lock are tested against a fake login
// manager on a bus daemon started for each test. The fake lives on a thread of its own, and the
// tests read what it recorded under its mutex.
const auto* const QtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment());

// The box is found by search because MessageBoxA does not return while it is up. The first visible
// one is taken, so a test should have one box up at a time; null means that none is shown.
QMessageBox* ShownBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box != nullptr && box->isVisible()) return box;
    }
    return nullptr;
}

enum class Answer { ClickOk, ClickCancel, CloseBox };

struct BoxCase {
    const char* Name;
    unsigned Flags;
    QMessageBox::Icon Icon;
    bool HasCancel;
    Qt::WindowModality Modality;
    bool OnTop;
    Answer How;
    int Expected;
};

void PrintTo(const BoxCase& row, std::ostream* out) {
    *out << row.Name;
}

class MessageBoxFlags : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxFlags, GiveTheBoxItsIconButtonsModalityAndAnswer) {
    const BoxCase& row = GetParam();
    QWidget owner;
    owner.show();
    QtPlatform platform(MachineKind::Simulated, "teskaro");
    platform.SetOwnerLookup([&owner] { return &owner; });

    // Shows that the checks ran at all: without it, a MessageBoxA that returned at once with the
    // right number would pass.
    bool seen = false;
    WhenReady([] { return ShownBox() != nullptr; },
              [&] {
                  QMessageBox* box = ShownBox();
                  seen = true;
                  EXPECT_EQ(box->windowTitle(), QStringLiteral("MESSAGE"));
                  EXPECT_EQ(box->text(), QStringLiteral("Line one\nLine two"));
                  // Plain text shows anything that looks like markup as it is written.
                  EXPECT_EQ(box->textFormat(), Qt::PlainText);
                  EXPECT_EQ(box->icon(), row.Icon);
                  EXPECT_EQ(box->windowModality(), row.Modality);
                  EXPECT_EQ(static_cast<bool>(box->windowFlags() & Qt::WindowStaysOnTopHint),
                            row.OnTop);
                  EXPECT_EQ(box->parentWidget(), &owner);
                  QAbstractButton* ok = box->button(QMessageBox::Ok);
                  QAbstractButton* cancel = box->button(QMessageBox::Cancel);
                  ASSERT_NE(ok, nullptr);
                  EXPECT_EQ(cancel != nullptr, row.HasCancel);
                  // The count catches a button of another kind, which the two lookups above would
                  // miss.
                  EXPECT_EQ(box->buttons().size(), row.HasCancel ? 2 : 1);
                  switch (row.How) {
                      case Answer::ClickOk:
                          ok->click();
                          break;
                      case Answer::ClickCancel:
                          ASSERT_NE(cancel, nullptr);
                          cancel->click();
                          break;
                      case Answer::CloseBox:
                          // Closing presses no button. Qt then answers with the box's escape
                          // button: Cancel where there is one, otherwise the lone OK.
                          box->close();
                          break;
                  }
              });
    EXPECT_EQ(platform.MessageBoxA("Line one\nLine two", "MESSAGE", row.Flags), row.Expected);
    EXPECT_TRUE(seen);
}

// Six rows have MB_SYSTEMMODAL and expect a box that is modal to the whole application and stays
// on top. The last leaves it out and expects a box that blocks its owner window only.
INSTANTIATE_TEST_SUITE_P(
    Flags, MessageBoxFlags,
    ::testing::Values(BoxCase{"ErrorOk", MB_SYSTEMMODAL | MB_ICONERROR, QMessageBox::Critical,
                              false, Qt::ApplicationModal, true, Answer::ClickOk, IDOK},
                      BoxCase{"ErrorClosed", MB_SYSTEMMODAL | MB_ICONERROR, QMessageBox::Critical,
                              false, Qt::ApplicationModal, true, Answer::CloseBox, IDOK},
                      BoxCase{"ReportOk", MB_SYSTEMMODAL, QMessageBox::NoIcon, false,
                              Qt::ApplicationModal, true, Answer::ClickOk, IDOK},
                      BoxCase{"PromptOk", MB_SYSTEMMODAL | MB_OKCANCEL, QMessageBox::NoIcon, true,
                              Qt::ApplicationModal, true, Answer::ClickOk, IDOK},
                      BoxCase{"PromptCancel", MB_SYSTEMMODAL | MB_OKCANCEL, QMessageBox::NoIcon,
                              true, Qt::ApplicationModal, true, Answer::ClickCancel, IDCANCEL},
                      BoxCase{"PromptClosed", MB_SYSTEMMODAL | MB_OKCANCEL, QMessageBox::NoIcon,
                              true, Qt::ApplicationModal, true, Answer::CloseBox, IDCANCEL},
                      BoxCase{"DifferentModelIsModalToTheWindowOnly", MB_ICONERROR,
                              QMessageBox::Critical, false, Qt::WindowModal, false, Answer::ClickOk,
                              IDOK}),
    [](const ::testing::TestParamInfo<BoxCase>& row) { return std::string(row.param.Name); });

TEST(QtPlatformTest, QuitPostedDuringStartUpWaitsForTheMainLoop) {
    QtPlatform platform(MachineKind::Real, "teskaro");
    // Posted before any loop runs, so the platform has to keep the request. The box below runs a
    // loop of its own, and a quit delivered there would end the box unanswered.
    platform.PostQuitMessage(0);
    // A later start-up box must still wait for its answer rather than take the request.
    bool stillUp = false;
    // Timers given this object as context die with it, so none fires into a later test or into
    // locals that are gone.
    QObject scope;
    WhenReady([] { return ShownBox() != nullptr; },
              [&stillUp, &scope] {
                  // The box is left up for 100 ms before it is answered, to give a wrongly
                  // delivered quit time to close it. It is looked up again because it may be gone
                  // by then.
                  QTimer::singleShot(100, &scope, [&stillUp] {
                      QMessageBox* box = ShownBox();
                      stillUp = box != nullptr;
                      if (box != nullptr) box->button(QMessageBox::Ok)->click();
                  });
              });
    EXPECT_EQ(platform.MessageBoxA("ASPI Not Found!!", "MESSAGE", MB_SYSTEMMODAL | MB_OKCANCEL),
              IDOK);
    EXPECT_TRUE(stillUp);
    bool loopRan = false;
    QTimer::singleShot(0, [&loopRan] { loopRan = true; });
    QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(99); });  // a safety net only
    // The held request takes effect here and brings the 0 it was posted with; loopRan shows that
    // the loop handled events before it ended.
    EXPECT_EQ(platform.RunMessageLoop(), 0);
    EXPECT_TRUE(loopRan);
}

TEST(QtPlatformTest, QuitPostedWhileRunningEndsTheLoopWithItsCode) {
    QtPlatform platform(MachineKind::Real, "teskaro");
    bool returned = false;
    QTimer::singleShot(0, [&] {
        platform.PostQuitMessage(3);
        returned = true;  // the request is queued, not carried out inside the call
    });
    QObject scope;  // timers of this test end with it
    // A loop that failed to end would stop here with 99, a code no test posts, and so fail the
    // test rather than hang it.
    QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(platform.RunMessageLoop(), 3);
    EXPECT_TRUE(returned);
}

TEST(QtPlatformTest, CommandLineIsTheOneGiven) {
    const char* const argv[] = {"/usr/bin/teskaro", "new.bin", "-x"};
    // The program's own path is the first word of the line, and single spaces join the words.
    QtPlatform platform(MachineKind::Real, JoinCommandLine(3, argv));
    EXPECT_EQ(platform.GetCommandLineA(), "/usr/bin/teskaro new.bin -x");
}

TEST(QtPlatformTest, StartThreadRunsTheRoutineOnAThreadOfItsOwn) {
    QtPlatform platform(MachineKind::Real, "teskaro");
    std::promise<std::thread::id> ranOn;
    auto result = ranOn.get_future();
    EXPECT_TRUE(platform.StartThread([&ranOn] { ranOn.set_value(std::this_thread::get_id()); }));
    // The wait has a limit and the ASSERT ends the test there, since get() would block if the
    // routine had not run.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(result.get(), std::this_thread::get_id());
}

TEST(QtPlatformTest, CaptureSwallowsClicksUntilReleased) {
    QtPlatform platform(MachineKind::Real, "teskaro");
    QPushButton button(QStringLiteral("Open"));
    button.show();
    QSignalSpy clicks(&button, &QPushButton::clicked);
    platform.SetCapture();
    EXPECT_TRUE(platform.Captured());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);
    platform.ReleaseCapture();
    // The same click now counts, which shows that the zero above came from the capture and not
    // from a button that can't be reached.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}

TEST(QtPlatformTest, BoxShownWhileCapturedStillTakesItsClick) {
    QtPlatform platform(MachineKind::Real, "teskaro");
    // The capture must let clicks on a box through, or a question asked during it could not be
    // answered. The result tells the two cases apart: a taken click gives IDOK, a swallowed one
    // IDCANCEL through the closing below.
    platform.SetCapture();
    QObject scope;
    WhenReady([] { return ShownBox() != nullptr; },
              [&scope] {
                  QMessageBox* box = ShownBox();
                  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                  // A swallowed click leaves the box up: close it, which answers Cancel.
                  QTimer::singleShot(200, &scope, [] {
                      if (QMessageBox* left = ShownBox()) left->close();
                  });
              });
    EXPECT_EQ(platform.MessageBoxA("Question", "MESSAGE", MB_SYSTEMMODAL | MB_OKCANCEL), IDOK);
    platform.ReleaseCapture();
}

TEST(QtPlatformTest, WaitCursorIsOneSettingAndNeverRestoresSomeoneElses) {
    // Qt keeps override cursors on a stack. This one stands for a cursor set by other code and
    // must lie untouched under the platform's.
    QApplication::setOverrideCursor(Qt::CrossCursor);
    {
        QtPlatform platform(MachineKind::Real, "teskaro");
        platform.SetScreenCursor(ScreenCursor::HourGlass);
        platform.SetScreenCursor(ScreenCursor::HourGlass);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        platform.SetScreenCursor(ScreenCursor::Default);
        // The platform's cursor is off by now, so this call must not pop again: that would take
        // off the cross cursor beneath it.
        platform.SetScreenCursor(ScreenCursor::Default);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    }
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(QtPlatformTest, SimulatedMachinePowersOffByEndingTheProgram) {
    QtPlatform platform(MachineKind::Simulated, "teskaro");
    ::testing::internal::CaptureStderr();
    platform.TakeShutdownInhibitor();
    EXPECT_FALSE(platform.InhibitorHeld());
    bool accepted = false;
    // Called from inside the loop, because accepting the power-off means ending that loop, here
    // with code 0.
    QTimer::singleShot(0, [&] { accepted = platform.ExitWindowsEx(EWX_SHUTDOWN); });
    QObject scope;  // timers of this test end with it
    QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(platform.RunMessageLoop(), 0);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "teskaro: the simulated machine powers off\n");
}

TEST(QtPlatformTest, WithoutLogindTheProgramGoesOnAndSaysSoOnce) {
    // The third argument is the bus address. Nothing listens at this path, so connecting fails and
    // no login manager can be reached.
    QtPlatform platform(MachineKind::Real, "teskaro",
                        QStringLiteral("unix:path=/nonexistent/teskaro-test-bus"));
    ::testing::internal::CaptureStderr();
    platform.TakeShutdownInhibitor();
    // The second failure must stay silent: the message is counted below.
    platform.TakeShutdownInhibitor();
    EXPECT_FALSE(platform.InhibitorHeld());
    platform.ReleaseShutdownInhibitor();
    EXPECT_FALSE(platform.ExitWindowsEx(EWX_SHUTDOWN));
    const std::string said = ::testing::internal::GetCapturedStderr();
    std::size_t inhibitLines = 0;
    // Each search starts one character past the last find, so that a repeated message is counted
    // and not just found.
    for (std::size_t at = said.find("going on without it"); at != std::string::npos;
         at = said.find("going on without it", at + 1))
        ++inhibitLines;
    EXPECT_EQ(inhibitLines, 1u) << said;
    EXPECT_NE(said.find("refused to power off"), std::string::npos) << said;
}

// Stands in for systemd-logind's manager: records the calls, refuses power-off when told to,
// and hands out the write end of a pipe as the inhibitor lock, as logind does.
class FakeLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // Guards the two lists and LockReadEnd: the slots write them on the server thread while the
    // test reads them on its own.
    std::mutex Lock;
    std::vector<bool> PowerOffs;
    std::vector<QStringList> Inhibits;
    std::atomic<bool> Refuse{false};  // read on the bus's own thread
    // Stays -1 until a lock is handed out. The fixture closes it, not this class.
    int LockReadEnd = -1;

public slots:
    void PowerOff(bool interactive) {
        const std::lock_guard<std::mutex> guard(Lock);
        PowerOffs.push_back(interactive);
        // An error reply sent this way takes the place of the slot's normal one.
        if (Refuse) sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Access denied"));
    }
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        const std::lock_guard<std::mutex> guard(Lock);
        Inhibits.push_back({what, who, why, mode});
        int ends[2];
        if (::pipe(ends) != 0) return {};
        // The read end stays here as a probe: it reports end of file once every copy of the write
        // end is closed. That is why the local copy is closed below; left open, it would hide the
        // release.
        LockReadEnd = ends[0];
        QDBusUnixFileDescriptor lock(ends[1]);  // keeps a copy of its own
        ::close(ends[1]);
        return lock;
    }
};

// A private bus with the stand-in on it, served from a thread of its own so that the platform's
// blocking calls from this thread get their answers.
class LogindTest : public ::testing::Test {
protected:
    void SetUp() override {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000)) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(daemon.waitForReadyRead(5000));
        // The daemon was told to print its address on standard output, so its first line is the
        // address, with a line end to trim.
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        server.start();
        // Moved before it is registered, so that no call is served on this thread. Calls then
        // arrive through the server thread's event loop.
        logind.moveToThread(&server);
        QDBusConnection bus = QDBusConnection::connectToBus(address, ServiceConnection);
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QString::fromLatin1(LogindPath), &logind,
                                       QDBusConnection::ExportAllSlots));
        // The name is claimed last, when the object behind it can already answer.
        ASSERT_TRUE(bus.registerService(QString::fromLatin1(LogindService)));
    }
    // GoogleTest calls this even after a skip or a failed ASSERT in SetUp, so each step must bear
    // things that never started. The order counts: the connection goes first to stop new calls,
    // then the thread is ended and waited for, and only then is the descriptor closed that a slot
    // could have been setting.
    void TearDown() override {
        QDBusConnection::disconnectFromBus(ServiceConnection);
        server.quit();
        server.wait();
        if (logind.LockReadEnd >= 0) ::close(logind.LockReadEnd);
        daemon.kill();
        daemon.waitForFinished();
    }

    static constexpr char ServiceConnection[] = "fake-logind";
    QProcess daemon;
    // Empty until SetUp has read it; the tests pass it to QtPlatform as the bus to use.
    QString address;
    QThread server;
    FakeLogind logind;
};

TEST_F(LogindTest, PowerOffIsAskedNotInteractively) {
    QtPlatform platform(MachineKind::Real, "teskaro", address);
    EXPECT_TRUE(platform.ExitWindowsEx(EWX_SHUTDOWN));
    const std::lock_guard<std::mutex> guard(logind.Lock);
    // One request, with interactive false, which tells logind not to bring up an authorisation
    // prompt.
    EXPECT_EQ(logind.PowerOffs, std::vector<bool>{false});
}

TEST_F(LogindTest, RefusedPowerOffLeavesTheProgramRunningAndSaysWhy) {
    logind.Refuse = true;
    QtPlatform platform(MachineKind::Real, "teskaro", address);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(platform.ExitWindowsEx(EWX_SHUTDOWN));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("refused to power off: Access denied"), std::string::npos) << said;
}

TEST_F(LogindTest, InhibitorIsTakenWithItsWordsAndLetGoOnRelease) {
    QtPlatform platform(MachineKind::Real, "teskaro", address);
    platform.TakeShutdownInhibitor();
    EXPECT_TRUE(platform.InhibitorHeld());
    platform.TakeShutdownInhibitor();  // held already: not asked twice
    // Copied out under the mutex for use after it. The descriptor still belongs to the fixture, so
    // it isn't closed here.
    int readEnd = -1;
    {
        const std::lock_guard<std::mutex> guard(logind.Lock);
        ASSERT_EQ(logind.Inhibits.size(), 1u);
        EXPECT_EQ(logind.Inhibits[0],
                  (QStringList{QStringLiteral("shutdown:sleep:idle:handle-power-key:"
                                              "handle-suspend-key:handle-hibernate-key:"
                                              "handle-lid-switch"),
                               QStringLiteral("TESKARO"), QStringLiteral("Writing drive firmware"),
                               QStringLiteral("block")}));
        readEnd = logind.LockReadEnd;
    }
    ASSERT_GE(readEnd, 0);
    pollfd watch{readEnd, POLLIN, 0};
    // With a timeout of 0 this only looks: while a write end is open and nothing is written,
    // nothing is reported.
    EXPECT_EQ(::poll(&watch, 1, 0), 0) << "the lock is let go while still held";
    platform.ReleaseShutdownInhibitor();
    EXPECT_FALSE(platform.InhibitorHeld());
    // poll reports a hang-up without being asked for it, so closing the last write end gives 1.
    // The wait of up to 5 seconds leaves room for a copy that is closed a little later than the
    // call returns.
    ASSERT_EQ(::poll(&watch, 1, 5000), 1);
    char byte = 0;
    EXPECT_EQ(::read(readEnd, &byte, 1), 0);  // every copy of the lock is closed
}

}  // namespace
}  // namespace teskaro::testing

#include "QtPlatformTest.moc"
