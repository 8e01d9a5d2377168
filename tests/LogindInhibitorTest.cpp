// teskaro-cli's shutdown lock and power-off request, asked of a stand-in for systemd-logind on a
// private bus: the window's words, one lock however often it is asked for, let go on release, a
// power-off that is never forced nor prompts, and a refusal or a missing logind said in one line
// with nothing held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogindInhibitor.h"
#include "PowerOff.h"

// posix_spawnp takes the child's environment as an argument, and POSIX leaves it to the program to
// declare this variable; dbus-daemon gets the test's own environment through it.
extern char** environ;

namespace teskaro::cli {
namespace {

// A private message bus: dbus-daemon with the session bus's rules, started for one test.
class PrivateBus {
public:
    // A failure here leaves Address empty and throws nothing; the fixture's SetUp looks at Address
    // and skips the test.
    PrivateBus() {
        int out[2];
        // With close-on-exec on both ends the daemon keeps only the copy that dup2 makes as its
        // stdout, since a duplicate does not inherit the flag.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"),
                        nullptr};
        // The pid is unspecified after a failed spawn, so it is put back to -1, which the read
        // loop and the destructor both take as no daemon.
        if (posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv, environ) != 0)
            daemon_ = -1;
        // The write end is closed in this process before the read loop: while a copy stayed open
        // here, a daemon that died without printing a newline would give no end of file and the
        // read would wait for ever.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The daemon prints its address once it listens.
        char c = 0;
        while (daemon_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') Address.push_back(c);
        ::close(out[0]);
    }
    ~PrivateBus() {
        if (daemon_ <= 0) return;
        ::kill(daemon_, SIGTERM);
        // Waiting reaps the daemon, so it has ended before the next test starts one of its own.
        int status = 0;
        ::waitpid(daemon_, &status, 0);
    }
    // A copy would signal and wait for the same process a second time.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Everything the daemon printed before its first newline.
    std::string Address;

private:
    pid_t daemon_ = -1;
};

// Stands in for logind's manager on the bus, served from a thread of its own: records each
// Inhibit call, hands out the write end of a pipe as the lock (as logind does), or refuses.
class FakeLogind {
public:
    // Each step needs the one before it. The first failure returns with Ready still false and no
    // thread started, and the tests assert Ready before they go on.
    explicit FakeLogind(const std::string& address) {
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        // Marking the connection as a bus client makes sd-bus send the Hello call that a message
        // bus expects before anything else.
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
            return;
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", Table, this) < 0)
            return;
        // The name is asked for after the methods are registered, so a caller that finds logind on
        // the bus finds Inhibit and PowerOff too.
        if (sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) return;
        // The thread starts last because an sd_bus object must not be used by two threads at once;
        // from here until the join, only Serve touches bus_.
        Ready = true;
        server_ = std::thread([this] { Serve(); });
    }
    // Wakes the thread, joins it, and only then takes apart what it was using. After a constructor
    // that gave up early there is no thread to join.
    ~FakeLogind() {
        if (server_.joinable()) {
            const std::uint64_t one = 1;
            // Serve polls with no timeout, so if the wake-up were lost the join below would hang;
            // ending the program shows the failure at once.
            if (::write(wake_, &one, sizeof one) != sizeof one) std::abort();
            server_.join();
        }
        // Closing the connection also gives up the bus name, so a request made after this object
        // is gone finds no logind.
        sd_bus_flush_close_unref(bus_);
        ::close(wake_);
        if (LockReadEnd >= 0) ::close(LockReadEnd);
    }
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    bool Ready = false;
    // Atomic because a test sets it without taking Lock while the server thread reads it.
    std::atomic<bool> Refuse{false};
    // Guards Inhibits, PowerOffs and LockReadEnd, which the server thread writes and the tests
    // read.
    std::mutex Lock;
    // One entry for each call, with logind's four arguments in order: what, who, why and mode.
    std::vector<std::vector<std::string>> Inhibits;
    std::vector<bool> PowerOffs;  // the interactive flag of each PowerOff call
    // Still owned by this object when a test copies the number; the destructor closes it.
    int LockReadEnd = -1;

private:
    // The call is recorded before Refuse is looked at, so refused requests are counted as well.
    static int PowerOff(sd_bus_message* call, void* self, sd_bus_error* /*error*/) {
        auto& logind = *static_cast<FakeLogind*>(self);
        // sd-bus writes a D-Bus boolean into an int, so a bool here would be overrun.
        int interactive = 0;
        const int read = sd_bus_message_read(call, "b", &interactive);
        if (read < 0) return read;
        const std::lock_guard<std::mutex> guard(logind.Lock);
        logind.PowerOffs.push_back(interactive != 0);
        if (logind.Refuse)
            return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
        return sd_bus_reply_method_return(call, "");
    }

    static int Inhibit(sd_bus_message* call, void* self, sd_bus_error* /*error*/) {
        auto& logind = *static_cast<FakeLogind*>(self);
        // These point into the message, which is why they are copied into strings before the
        // handler returns.
        const char* words[4] = {};
        const int read =
            sd_bus_message_read(call, "ssss", &words[0], &words[1], &words[2], &words[3]);
        if (read < 0) return read;
        const std::lock_guard<std::mutex> guard(logind.Lock);
        logind.Inhibits.push_back({words[0], words[1], words[2], words[3]});
        if (logind.Refuse)
            return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
        // Once the local write end is closed after the reply, only the client's copies keep the
        // pipe open. The read end therefore reports end of file exactly when the client has let
        // its lock go.
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        logind.LockReadEnd = ends[0];
        const int replied = sd_bus_reply_method_return(call, "h", ends[1]);  // sends a copy
        ::close(ends[1]);
        return replied;
    }

    void Serve() {
        // Messages sd-bus has already read off the socket would not wake poll, so they are worked
        // through before each wait.
        for (;;) {
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            pollfd watch[2] = {
                {sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                {wake_, POLLIN, 0}};
            if (::poll(watch, 2, -1) < 0 && errno != EINTR) return;
            if ((watch[1].revents & POLLIN) != 0) return;
        }
    }

    // The signatures must agree with what the handlers read and reply: "h" is a file descriptor.
    // Without the unprivileged flag sd-bus would refuse callers that lack extra rights.
    static constexpr sd_bus_vtable Table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("PowerOff", "b", "", PowerOff, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};

    sd_bus* bus_ = nullptr;
    int wake_ = -1;
    std::thread server_;
};

// Whether the read end of the lock's pipe has seen every copy of the write end closed.
bool LockLetGo(int readEnd, int waitMs) {
    // Nothing is ever written into the pipe, so poll returns 1 only for the hang-up, which is
    // reported though just POLLIN was asked for, and the read then gives 0. A waitMs of 0 looks
    // without waiting.
    pollfd watch{readEnd, POLLIN, 0};
    if (::poll(&watch, 1, waitMs) != 1) return false;
    char byte = 0;
    return ::read(readEnd, &byte, 1) == 0;
}

// Each test has a bus to itself, so logind's name is free every time.
class LogindInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.Address.empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    }
    // A member outlives the test body's locals, so the daemon is still running while the fake
    // logind and the inhibitor close their connections.
    PrivateBus bus;
};

// What a call said: its error's line, or nothing when it went well.
std::string Said(const MaybeError& failure) {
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
        const std::lock_guard<std::mutex> guard(logind.Lock);
        ASSERT_EQ(logind.Inhibits.size(), 1u);
        EXPECT_EQ(logind.Inhibits[0],
                  (std::vector<std::string>{"shutdown:sleep:idle:handle-power-key:"
                                            "handle-suspend-key:handle-hibernate-key:"
                                            "handle-lid-switch",
                                            "TESKARO", "Writing drive firmware", "block"}));
        // The number is copied out so that the wait further down runs without holding Lock.
        readEnd = logind.LockReadEnd;
    }
    ASSERT_GE(readEnd, 0);
    EXPECT_FALSE(LockLetGo(readEnd, 0)) << "the lock is let go while still held";
    inhibitor.Release();
    EXPECT_FALSE(inhibitor.Held());
    EXPECT_TRUE(LockLetGo(readEnd, 5000));
}

// Release is not called here: leaving the inner block destroys the inhibitor, and that alone must
// close the lock.
TEST_F(LogindInhibitorTest, AnInhibitorThatEndsLetsTheLockGo) {
    FakeLogind logind(bus.Address);
    ASSERT_TRUE(logind.Ready);
    {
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
    // The D-Bus error name for a refused access comes back as the matching errno.
    EXPECT_EQ(refused->Code(), EACCES);
    EXPECT_FALSE(inhibitor.Held());
}

TEST_F(LogindInhibitorTest, NoLogindOnTheBusIsSaidAndNothingIsHeld) {
    LogindInhibitor inhibitor(bus.Address);
    const std::string said = Said(inhibitor.Take());
    EXPECT_TRUE(said.starts_with("systemd-logind gave no shutdown lock (Inhibit: ")) << said;
    // The service's name shows that the bus's own reason is passed on in the line.
    EXPECT_NE(said.find("org.freedesktop.login1"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    EXPECT_FALSE(inhibitor.Held());
}

// Uses no fixture, so it runs even where dbus-daemon can't be started.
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
    // One comparison checks both things: a single call was made, and its interactive flag was
    // false.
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
    // The inner block has ended, so the bus is still up but logind's name has no owner.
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
}  // namespace teskaro::cli
