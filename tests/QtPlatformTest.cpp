// The platform calls on Qt and Linux: what each message box flag gives the box, the answers, the
// quit request held for the main loop, mouse capture, the wait cursor, threads, and power-off and
// its inhibitor lock against a stand-in for systemd-logind on a private bus, asked as the command
// line asks them and said through the front end's lines.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FakeLogind.h"
#include "QtPlatform.h"
#include "QtTestApplication.h"

namespace teskaro::testing {
namespace {

// The static initializer registers the environment before main starts the tests. GoogleTest takes
// ownership of the pointer and deletes it, so nothing here may do so.
const auto* const QtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment());

// MessageBoxA doesn't return until its box is answered, so the tests reach the box through this
// search, called from timers that run inside the box's own event loop. A box that exists but is
// hidden is passed over, and null means that none is up yet, which is what WhenReady is given to
// wait on.
QMessageBox* ShownBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box != nullptr && box->isVisible()) return box;
    }
    return nullptr;
}

// What the platform gave the front end to say: each problem's line and code, and each plain line.
struct Said {
    // Guards both vectors while a callback adds to them. The tests read them without it, after the
    // platform calls that could add to them have returned.
    std::mutex Lock;
    std::vector<Error> Problems;
    std::vector<std::string> Lines;

    // Both callbacks keep a pointer to this object, so it must outlive the platform they are given
    // to. The tests declare it before the platform for that reason.
    PlatformLines Sink() {
        return {.Problem =
                    [this](const Error& problem) {
                        const std::lock_guard<std::mutex> guard(Lock);
                        Problems.push_back(problem);
                    },
                .Line =
                    [this](const std::string& line) {
                        const std::lock_guard<std::mutex> guard(Lock);
                        Lines.push_back(line);
                    }};
    }
};

// CloseBox closes the window without pressing a button, so the answer depends on which buttons are
// there: IDOK when there is only OK, IDCANCEL when there is a Cancel button too.
enum class Answer { ClickOk, ClickCancel, CloseBox };

// Flags is what goes in, How is what the test does to the box, and Expected is what MessageBoxA
// must then return. The fields between Flags and How are checked on the box while it is up.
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

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BoxCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const BoxCase& row, std::ostream* out) {
    *out << row.Name;
}

class MessageBoxFlags : public ::testing::TestWithParam<BoxCase> {};

// The checks are queued before MessageBoxA is called, because that call blocks until the box is
// answered. They run inside it, and the button they press is what makes it return.
TEST_P(MessageBoxFlags, GiveTheBoxItsIconButtonsModalityAndAnswer) {
    const BoxCase& row = GetParam();
    QWidget owner;
    owner.show();
    QtPlatform platform(MachineKind::Simulated, "teskaro");
    // The lookup holds a reference to the owner, which is declared before the platform and so
    // outlives it. The box must take this window as its parent.
    platform.SetOwnerLookup([&owner] { return &owner; });

    // Set only when the queued checks run. Without it, a call that returned the right code and
    // never showed a box would pass.
    bool seen = false;
    WhenReady([] { return ShownBox() != nullptr; },
              [&] {
                  QMessageBox* box = ShownBox();
                  seen = true;
                  EXPECT_EQ(box->windowTitle(), QStringLiteral("MESSAGE"));
                  EXPECT_EQ(box->text(), QStringLiteral("Line one\nLine two"));
                  EXPECT_EQ(box->textFormat(), Qt::PlainText);
                  EXPECT_EQ(box->icon(), row.Icon);
                  EXPECT_EQ(box->windowModality(), row.Modality);
                  EXPECT_EQ(static_cast<bool>(box->windowFlags() & Qt::WindowStaysOnTopHint),
                            row.OnTop);
                  EXPECT_EQ(box->parentWidget(), &owner);
                  QAbstractButton* ok = box->button(QMessageBox::Ok);
                  QAbstractButton* cancel = box->button(QMessageBox::Cancel);
                  // Stops the callback here, before the switch below could click through a null
                  // pointer.
                  ASSERT_NE(ok, nullptr);
                  EXPECT_EQ(cancel != nullptr, row.HasCancel);
                  // The checks above look for OK and Cancel only; the count rules out any further
                  // button.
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
                          box->close();
                          break;
                  }
              });
    EXPECT_EQ(platform.MessageBoxA("Line one\nLine two", "MESSAGE", row.Flags), row.Expected);
    EXPECT_TRUE(seen);
}

// The rows with MB_SYSTEMMODAL expect a box that blocks the whole application and stays on top;
// the last row leaves the flag out and expects one that blocks its window only. Each name becomes
// part of a test's name, so it must be unique and hold only letters, digits and underscores.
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

// Qt's exit does nothing while no event loop runs, and inside a message box it would end the box's
// loop. A request posted before the main loop therefore has to be held by the platform until
// RunMessageLoop.
TEST(QtPlatformTest, QuitPostedDuringStartUpWaitsForTheMainLoop) {
    QtPlatform platform(MachineKind::Real, "teskaro");
    platform.PostQuitMessage(0);
    // A later start-up box must still wait for its answer rather than take the request.
    bool stillUp = false;
    // The timers below use this as their context, so Qt drops those still pending when the test
    // ends. Otherwise a late one could end the loop of another test.
    QObject scope;
    WhenReady([] { return ShownBox() != nullptr; },
              [&stillUp, &scope] {
                  // The delay gives a request that was wrongly let through time to take the box
                  // down. Only a box that is still visible after 100 ms sets stillUp.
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
    // Fires only inside a running loop, so it shows that RunMessageLoop entered one and didn't
    // just return the held code.
    QTimer::singleShot(0, [&loopRan] { loopRan = true; });
    QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(99); });  // a safety net only
    EXPECT_EQ(platform.RunMessageLoop(), 0);
    EXPECT_TRUE(loopRan);
}

// The code 3 differs both from a normal end, 0, and from the safety timer's 99, so it can come
// only from the posted request.
TEST(QtPlatformTest, QuitPostedWhileRunningEndsTheLoopWithItsCode) {
    QtPlatform platform(MachineKind::Real, "teskaro");
    bool returned = false;
    QTimer::singleShot(0, [&] {
        platform.PostQuitMessage(3);
        returned = true;  // the request is queued, not carried out inside the call
    });
    QObject scope;  // timers of this test end with it
    // If the request were lost, the loop would end with 99 after five seconds and the comparison
    // below would fail instead of the test hanging.
    QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(platform.RunMessageLoop(), 3);
    EXPECT_TRUE(returned);
}

TEST(QtPlatformTest, CommandLineIsTheOneGiven) {
    const char* const argv[] = {"/usr/bin/teskaro", "new.bin", "-x"};
    QtPlatform platform(MachineKind::Real, JoinCommandLine(3, argv));
    EXPECT_EQ(platform.GetCommandLineA(), "/usr/bin/teskaro new.bin -x");
}

TEST(QtPlatformTest, StartThreadRunsTheRoutineOnAThreadOfItsOwn) {
    QtPlatform platform(MachineKind::Real, "teskaro");
    std::promise<std::thread::id> ranOn;
    auto result = ranOn.get_future();
    EXPECT_TRUE(platform.StartThread([&ranOn] { ranOn.set_value(std::this_thread::get_id()); }));
    // This must be an ASSERT: if the routine never ran, get() below would wait for ever.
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
    QTest::mouseClick(&button, Qt::LeftButton);
    // One click, not two: the click made during the capture is dropped, not kept and delivered
    // after the release.
    EXPECT_EQ(clicks.count(), 1);
}

TEST(QtPlatformTest, BoxShownWhileCapturedStillTakesItsClick) {
    QtPlatform platform(MachineKind::Real, "teskaro");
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
    // MB_OKCANCEL is what tells the two ways out apart: the click gives IDOK, while the fallback
    // close gives IDCANCEL. With an OK button alone both would give IDOK.
    EXPECT_EQ(platform.MessageBoxA("Question", "MESSAGE", MB_SYSTEMMODAL | MB_OKCANCEL), IDOK);
    platform.ReleaseCapture();
}

// Qt keeps override cursors on a stack. The cross cursor set here plays the part of one that other
// code has pushed, and it must still be on top once the platform has taken its own off.
TEST(QtPlatformTest, WaitCursorIsOneSettingAndNeverRestoresSomeoneElses) {
    QApplication::setOverrideCursor(Qt::CrossCursor);
    {
        QtPlatform platform(MachineKind::Real, "teskaro");
        platform.SetScreenCursor(ScreenCursor::HourGlass);
        platform.SetScreenCursor(ScreenCursor::HourGlass);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        platform.SetScreenCursor(ScreenCursor::Default);
        // The second Default must pop nothing. If it did, one push and two pops would take the
        // cross cursor as well, and overrideCursor would be null below.
        platform.SetScreenCursor(ScreenCursor::Default);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    }
    QApplication::restoreOverrideCursor();
    // The test has removed its own entry, so null here shows that the platform, now destroyed,
    // left nothing on the stack.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(QtPlatformTest, SimulatedMachinePowersOffByEndingTheProgram) {
    Said said;
    QtPlatform platform(MachineKind::Simulated, "teskaro", said.Sink());
    ::testing::internal::CaptureStderr();
    // On a simulated machine this takes no lock and reports no problem either, as the empty
    // Problems list below shows.
    platform.TakeShutdownInhibitor();
    EXPECT_FALSE(platform.InhibitorHeld());
    bool accepted = false;
    // Called from inside the loop because the simulated power-off works by ending it. The result 0
    // below, not 99, shows that this call ended it.
    QTimer::singleShot(0, [&] { accepted = platform.ExitWindowsEx(EWX_SHUTDOWN); });
    QObject scope;  // timers of this test end with it
    QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(platform.RunMessageLoop(), 0);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(said.Lines, std::vector<std::string>{"the simulated machine powers off"});
    EXPECT_TRUE(said.Problems.empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "")
        << "the front end says it, not the platform";
}

TEST(QtPlatformTest, WithoutLogindTheProgramGoesOnAndSaysSoOnce) {
    Said said;
    QtPlatform platform(MachineKind::Real, "teskaro", said.Sink(),
                        "unix:path=/nonexistent/teskaro-test-bus");
    ::testing::internal::CaptureStderr();
    platform.TakeShutdownInhibitor();
    platform.TakeShutdownInhibitor();
    EXPECT_FALSE(platform.InhibitorHeld());
    // Releasing when nothing is held must be harmless; it adds no problem to the count below.
    platform.ReleaseShutdownInhibitor();
    EXPECT_FALSE(platform.ExitWindowsEx(EWX_SHUTDOWN));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "")
        << "the front end says it, not the platform";
    // Two takes and one power-off all fail, yet there are two problems: the refused lock is
    // reported the first time only, and the power-off has its own line.
    ASSERT_EQ(said.Problems.size(), 2u);
    EXPECT_EQ(said.Problems[0].Message(),
              "systemd-logind can't hold off suspend and power-off while the firmware is written "
              "(No such file or directory); going on without it");
    EXPECT_EQ(said.Problems[0].Code(), ENOENT);
    EXPECT_EQ(said.Problems[1].Message(),
              "systemd-logind refused to power off: No such file or directory");
    EXPECT_TRUE(said.Lines.empty());
}

// The stand-in for systemd-logind on a private bus, served from a thread of its own so that the
// platform's blocking calls from this thread get their answers.
class LogindTest : public ::testing::Test {
protected:
    // GTEST_SKIP and a failed ASSERT both return from SetUp, and GoogleTest then doesn't run the
    // test body. No test therefore goes on with an empty address or a server that isn't ready.
    void SetUp() override {
        if (bus.Address.empty()) GTEST_SKIP() << "dbus-daemon could not be started";
        ASSERT_TRUE(logind.Ready);
    }

    // The order matters: the server's initializer reads the bus address, and as members are
    // destroyed in reverse, the server goes before its bus.
    PrivateBus bus;
    FakeLogind logind{bus.Address};
};

TEST_F(LogindTest, PowerOffIsAskedNotInteractively) {
    Said said;
    QtPlatform platform(MachineKind::Real, "teskaro", said.Sink(), bus.Address);
    EXPECT_TRUE(platform.ExitWindowsEx(EWX_SHUTDOWN));
    EXPECT_TRUE(said.Problems.empty());
    const std::lock_guard<std::mutex> guard(logind.Lock);
    // Exactly one request was made, with logind's interactive argument false, so that logind won't
    // ask the user for authorization.
    EXPECT_EQ(logind.PowerOffs, std::vector<bool>{false});
}

// A refusal is the window's own line, once, with logind's words and the system's error number;
// the program goes on.
TEST_F(LogindTest, RefusedPowerOffOrLockLeavesTheProgramRunningAndSaysWhy) {
    logind.Refuse = true;
    Said said;
    QtPlatform platform(MachineKind::Real, "teskaro", said.Sink(), bus.Address);
    platform.TakeShutdownInhibitor();
    platform.TakeShutdownInhibitor();
    EXPECT_FALSE(platform.InhibitorHeld());
    EXPECT_FALSE(platform.ExitWindowsEx(EWX_SHUTDOWN));
    // Three calls are refused but only two problems are reported, since the second refusal of the
    // lock is not said again. That it was asked for again is seen only at the server, in Inhibits
    // below.
    ASSERT_EQ(said.Problems.size(), 2u);
    EXPECT_EQ(said.Problems[0],
              Error("systemd-logind can't hold off suspend and power-off while the firmware is "
                    "written (Access denied); going on without it",
                    EACCES));
    EXPECT_EQ(said.Problems[1],
              Error("systemd-logind refused to power off: Access denied", EACCES));
    const std::lock_guard<std::mutex> guard(logind.Lock);
    EXPECT_EQ(logind.Inhibits.size(), 2u);  // asked again: a refusal holds nothing
}

TEST_F(LogindTest, InhibitorIsTakenWithItsWordsAndLetGoOnRelease) {
    QtPlatform platform(MachineKind::Real, "teskaro", {}, bus.Address);
    platform.TakeShutdownInhibitor();
    EXPECT_TRUE(platform.InhibitorHeld());
    platform.TakeShutdownInhibitor();  // held already: not asked twice
    int readEnd = -1;
    {
        // The inner scope gives the mutex back before the platform is called again, so that the
        // server's thread can't be left waiting for it.
        const std::lock_guard<std::mutex> guard(logind.Lock);
        ASSERT_EQ(logind.Inhibits.size(), 1u);
        EXPECT_EQ(logind.Inhibits[0], LockWords());
        readEnd = logind.LockReadEnd;
    }
    ASSERT_GE(readEnd, 0);
    EXPECT_FALSE(LockLetGo(readEnd, 0)) << "the lock is let go while still held";
    platform.ReleaseShutdownInhibitor();
    EXPECT_FALSE(platform.InhibitorHeld());
    // The lock is a file descriptor, and logind regards it as held until the last copy is closed.
    // The wait leaves time for copies to be closed outside this thread, whereas the check before
    // the release allows none.
    EXPECT_TRUE(LockLetGo(readEnd, 5000));  // every copy of the lock is closed
}

}  // namespace
}  // namespace teskaro::testing
