/*
 * Stands up a private dbus-daemon and answers logind's two calls on it from a server thread.
 * PrivateBus comes first, because its address is what FakeLogind connects to. The constructor
 * finishes every bus call before it starts Serve, and the destructor joins that thread before
 * closing the connection, so two threads don't use bus_ at once. The handlers run inside Serve and
 * write their records under Lock, which a test must hold to read them while the thread runs.
 */
#include "FakeLogind.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern char** environ;

namespace teskaro::testing {

PrivateBus::PrivateBus() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made on standard output stays open across exec, while both original ends, being
    // close-on-exec, vanish from the daemon.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    if (posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) daemon_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The daemon prints its address once it listens.
    char c = 0;
    while (daemon_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') Address.push_back(c);
    ::close(out[0]);
}

PrivateBus::~PrivateBus() {
    // A pid of -1 passed to kill would signal every process the test may signal.
    if (daemon_ <= 0) return;
    ::kill(daemon_, SIGTERM);
    int status = 0;
    ::waitpid(daemon_, &status, 0);
}

// Inhibit takes four strings and returns a descriptor; PowerOff takes a boolean and returns
// nothing.
const sd_bus_vtable FakeLogind::Table[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PowerOff", "b", "", PowerOff, SD_BUS_VTABLE_UNPRIVILEGED), SD_BUS_VTABLE_END};

// Any failed step returns early with Ready false and no thread started.
FakeLogind::FakeLogind(const std::string& address) {
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
        return;
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", Table, this) < 0)
        return;
    // The name is claimed after the object is in place, so a client that finds the name also finds
    // the manager.
    if (sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) return;
    Ready = true;
    server_ = std::thread([this] { Serve(); });
}

FakeLogind::~FakeLogind() {
    if (server_.joinable()) {
        const std::uint64_t one = 1;
        // If the wake-up can't be written, the join below would wait forever, so the test process
        // ends here instead.
        if (::write(wake_, &one, sizeof one) != sizeof one) std::abort();
        server_.join();
    }
    sd_bus_flush_close_unref(bus_);
    ::close(wake_);
    if (LockReadEnd >= 0) ::close(LockReadEnd);
}

int FakeLogind::PowerOff(sd_bus_message* call, void* self, sd_bus_error* /*error*/) {
    auto& logind = *static_cast<FakeLogind*>(self);
    int interactive = 0;
    const int read = sd_bus_message_read(call, "b", &interactive);
    if (read < 0) return read;
    const std::lock_guard<std::mutex> guard(logind.Lock);
    // Recorded before Refuse is looked at, so refused calls count too.
    logind.PowerOffs.push_back(interactive != 0);
    if (logind.Refuse)
        return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
    return sd_bus_reply_method_return(call, "");
}

int FakeLogind::Inhibit(sd_bus_message* call, void* self, sd_bus_error* /*error*/) {
    auto& logind = *static_cast<FakeLogind*>(self);
    const char* words[4] = {};
    const int read = sd_bus_message_read(call, "ssss", &words[0], &words[1], &words[2], &words[3]);
    if (read < 0) return read;
    const std::lock_guard<std::mutex> guard(logind.Lock);
    // The words point into the message, so they are copied into strings that outlive it.
    logind.Inhibits.push_back({words[0], words[1], words[2], words[3]});
    if (logind.Refuse)
        return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    logind.LockReadEnd = ends[0];
    // Once this side's write end is closed, the caller's copy keeps the lock, and closing that one
    // shows as end of file on LockReadEnd.
    const int replied = sd_bus_reply_method_return(call, "h", ends[1]);  // sends a copy
    ::close(ends[1]);
    return replied;
}

void FakeLogind::Serve() {
    for (;;) {
        // Messages sd-bus has already queued don't make the socket readable again, so they are all
        // handled before poll sleeps.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        pollfd watch[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                           {wake_, POLLIN, 0}};
        if (::poll(watch, 2, -1) < 0 && errno != EINTR) return;
        if ((watch[1].revents & POLLIN) != 0) return;
    }
}

const std::vector<std::string>& LockWords() {
    static const std::vector<std::string> words{
        "shutdown:sleep:idle:handle-power-key:handle-suspend-key:handle-hibernate-key:"
        "handle-lid-switch",
        "TESKARO", "Writing drive firmware", "block"};
    return words;
}

bool LockLetGo(int readEnd, int waitMs) {
    // A hang-up wakes poll though it isn't asked for; read then gives 0, while a timeout or a byte
    // in the pipe gives false.
    pollfd watch{readEnd, POLLIN, 0};
    if (::poll(&watch, 1, waitMs) != 1) return false;
    char byte = 0;
    return ::read(readEnd, &byte, 1) == 0;
}

}  // namespace teskaro::testing
