// The shutdown lock and power-off request both front ends make, asked of a stand-in for
// systemd-logind on a private bus, in the command line's words: the lock's words, one lock however
// often it is asked for, let go on release, a power-off that is never forced nor prompts, and a
// refusal or a missing logind said in one line with nothing held.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "FakeLogind.h"
#include "LogindInhibitor.h"
#include "PowerOff.h"

namespace teskaro {
namespace {

using teskaro::testing::FakeLogind;
using teskaro::testing::LockLetGo;
using teskaro::testing::LockWords;
using teskaro::testing::PrivateBus;

class LogindInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test's body from running, so a machine without dbus-daemon
        // reports a skip and not a failure.
        if (bus.Address.empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    }
    PrivateBus bus;
};

// What a call said: its error's line, or nothing when it went well.
std::string Said(const MaybeError& failure) {
    // Success becomes the empty string, so a comparison with "" prints the error's own line when a
    // call goes wrong.
    return failure ? failure->Message() : std::string();
}

TEST_F(LogindInhibitorTest, TakesTheWindowsLockOnceAndLetsItGoOnRelease) {
    FakeLogind logind(bus.Address);
    ASSERT_TRUE(logind.Ready);
    LogindInhibitor inhibitor(bus.Address);
    EXPECT_EQ(Said(inhibitor.Take()), "");
    EXPECT_TRUE(inhibitor.Held());
    EXPECT_EQ(Said(inhibitor.Take()), "");  // held already: not asked twice
    int readEnd = -1;
    {
        // Guarded only while the records are read; the read end is copied out for the checks
        // below.
        const std::lock_guard<std::mutex> guard(logind.Lock);
        ASSERT_EQ(logind.Inhibits.size(), 1u);
        EXPECT_EQ(logind.Inhibits[0], LockWords());
        readEnd = logind.LockReadEnd;
    }
    ASSERT_GE(readEnd, 0);
    // Without this check the last line could pass on a lock that was never held.
    EXPECT_FALSE(LockLetGo(readEnd, 0)) << "the lock is let go while still held";
    inhibitor.Release();
    EXPECT_FALSE(inhibitor.Held());
    EXPECT_TRUE(LockLetGo(readEnd, 5000));
}

TEST_F(LogindInhibitorTest, AnInhibitorThatEndsLetsTheLockGo) {
    FakeLogind logind(bus.Address);
    ASSERT_TRUE(logind.Ready);
    {
        // Release() is never called here: the end of this block must do it.
        LogindInhibitor inhibitor(bus.Address);
        ASSERT_EQ(Said(inhibitor.Take()), "");
    }
    const std::lock_guard<std::mutex> guard(logind.Lock);
    ASSERT_GE(logind.LockReadEnd, 0);
    EXPECT_TRUE(LockLetGo(logind.LockReadEnd, 5000));
}

TEST_F(LogindInhibitorTest, RefusalIsOneLineThatSaysWhyAndNothingIsHeld) {
    FakeLogind logind(bus.Address);
    ASSERT_TRUE(logind.Ready);
    logind.Refuse = true;
    LogindInhibitor inhibitor(bus.Address);
    const MaybeError refused = inhibitor.Take();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Message(), "systemd-logind gave no shutdown lock (Inhibit: Access denied)");
    EXPECT_EQ(refused->Code(), EACCES);
    EXPECT_FALSE(inhibitor.Held());
}

TEST_F(LogindInhibitorTest, NoLogindOnTheBusIsSaidAndNothingIsHeld) {
    // The bus answers but no one owns logind's name, so only the start, the name and the single
    // line are fixed.
    LogindInhibitor inhibitor(bus.Address);
    const std::string said = Said(inhibitor.Take());
    EXPECT_TRUE(said.starts_with("systemd-logind gave no shutdown lock (Inhibit: ")) << said;
    EXPECT_NE(said.find("org.freedesktop.login1"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    EXPECT_FALSE(inhibitor.Held());
}

// Not a TEST_F: it needs no bus, so it runs even where dbus-daemon can't start.
TEST(LogindInhibitorBusTest, NoBusAtAllIsSaidAndNothingIsHeld) {
    LogindInhibitor inhibitor("unix:path=/nonexistent/teskaro-test-bus");
    const std::string said = Said(inhibitor.Take());
    EXPECT_TRUE(
        said.starts_with("systemd-logind gave no shutdown lock (can't reach the system "
                         "bus: "))
        << said;
    EXPECT_FALSE(inhibitor.Held());
}

TEST_F(LogindInhibitorTest, PowerOffIsAskedOnceNeverInteractive) {
    FakeLogind logind(bus.Address);
    ASSERT_TRUE(logind.Ready);
    EXPECT_EQ(Said(RequestSystemPowerOff(bus.Address)), "");
    const std::lock_guard<std::mutex> guard(logind.Lock);
    // One element equal to false checks both things at once: a single request, and not
    // interactive.
    EXPECT_EQ(logind.PowerOffs, std::vector<bool>{false});
}

TEST_F(LogindInhibitorTest, APowerOffThatIsRefusedOrHasNoLogindIsOneLineThatSaysWhy) {
    {
        FakeLogind logind(bus.Address);
        ASSERT_TRUE(logind.Ready);
        logind.Refuse = true;
        EXPECT_EQ(Said(RequestSystemPowerOff(bus.Address)),
                  "systemd-logind did not power the machine off (PowerOff: Access denied)");
    }
    const std::string said = Said(RequestSystemPowerOff(bus.Address));
    EXPECT_TRUE(said.starts_with("systemd-logind did not power the machine off (PowerOff: "))
        << said;
    EXPECT_NE(said.find("org.freedesktop.login1"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    const std::string noBus =
        Said(RequestSystemPowerOff("unix:path=/nonexistent/teskaro-test-bus"));
    EXPECT_TRUE(noBus.starts_with(
        "systemd-logind did not power the machine off (can't reach the system bus: "))
        << noBus;
}

}  // namespace
}  // namespace teskaro
