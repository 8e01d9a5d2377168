/*
 * Holds a systemd-logind inhibitor lock as a file descriptor, held while lock_ is not negative.
 * Take connects, calls Inhibit, keeps its own duplicate of the descriptor in the reply and drops
 * the connection; Release or the destructor closes the duplicate. A failed Take leaves lock_
 * negative, so it can be tried again.
 */
#include "LogindInhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "Logind.h"
#include "LogindBus.h"

namespace teskaro::cli {
namespace {

// result: sd-bus's, a negative error number.
Error Why(const char* step, int result, const sd_bus_error* busError = nullptr) {
    return Error(std::string("systemd-logind gave no shutdown lock (") + step + ": " +
                     BusFailureText(result, busError) + ")",
                 -result);
}

}  // namespace

LogindInhibitor::LogindInhibitor(std::string busAddress) : busAddress_(std::move(busAddress)) {}

LogindInhibitor::~LogindInhibitor() {
    Release();
}

MaybeError LogindInhibitor::Take() {
    if (Held()) return {};
    sd_bus* bus = nullptr;
    int result = OpenLogindBus(busAddress_, &bus);
    if (result < 0) return Why("can't reach the system bus", result);

    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* reply = nullptr;
    result = sd_bus_call_method(bus, LogindService, LogindPath, LogindManager, "Inhibit", &error,
                                &reply, "ssss", InhibitWhat, InhibitWho, InhibitWhy, InhibitMode);
    MaybeError refused;
    if (result < 0) {
        refused = Why("Inhibit", result, &error);
    } else {
        int lock = -1;
        // The copy made below is numbered 3 or above, clear of the standard streams, and closes on
        // exec, so a program started later can't keep the lock.
        result = sd_bus_message_read(reply, "h", &lock);
        // The descriptor belongs to the message: keep a copy of our own.
        if (result >= 0) lock_ = fcntl(lock, F_DUPFD_CLOEXEC, 3);
        if (result < 0) refused = Why("reading logind's answer", result);
        if (result >= 0 && lock_ < 0) refused = Why("keeping the lock", -errno);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return refused;
}

void LogindInhibitor::Release() {
    if (lock_ < 0) return;
    ::close(lock_);
    // Without this a second Release, such as the destructor's, would close a number that may by
    // then belong to another file.
    lock_ = -1;
}

}  // namespace teskaro::cli
