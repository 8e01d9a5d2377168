// A stand-in for systemd-logind on a private message bus, for the tests of the shutdown lock and
// the power-off request that both front ends make.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace teskaro::testing {

// A private message bus: dbus-daemon with the session bus's rules, started for one test. Address
// stays empty when the daemon could not be started.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    std::string Address;

private:
    pid_t daemon_ = -1;
};

// Stands in for logind's manager on the bus, served from a thread of its own: records each
// Inhibit and PowerOff call, hands out the write end of a pipe as the lock (as logind does), or
// refuses both.
class FakeLogind {
public:
    explicit FakeLogind(const std::string& address);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    bool Ready = false;
    std::atomic<bool> Refuse{false};
    std::mutex Lock;
    std::vector<std::vector<std::string>> Inhibits;
    std::vector<bool> PowerOffs;  // the interactive flag of each PowerOff call
    int LockReadEnd = -1;

private:
    static int PowerOff(sd_bus_message* call, void* self, sd_bus_error* error);
    static int Inhibit(sd_bus_message* call, void* self, sd_bus_error* error);
    void Serve();

    static const sd_bus_vtable Table[];

    sd_bus* bus_ = nullptr;
    int wake_ = -1;
    std::thread server_;
};

// The four words every inhibitor lock is asked with.
const std::vector<std::string>& LockWords();

// Whether the read end of the lock's pipe has seen every copy of the write end closed.
bool LockLetGo(int readEnd, int waitMs);

}  // namespace teskaro::testing
