/*
 * Asks logind for an inhibitor lock and holds it as a file descriptor. Take loads sd-bus,
 * connects, calls Inhibit and duplicates the descriptor from the reply into lock_; each failure
 * comes back as an Error worded by words_. The connection lasts only for that call, while lock_
 * lives until Release or the destructor closes it.
 */
#include "LogindInhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "LogindBus.h"

namespace teskaro {

LogindInhibitor::LogindInhibitor(std::string busAddress, LogindRefusalWords words)
    : busAddress_(std::move(busAddress)), words_(words) {}

LogindInhibitor::~LogindInhibitor() {
    Release();
}

MaybeError LogindInhibitor::Take() {
    if (Held()) return {};
    const auto loaded = LoadSdBus();
    if (!loaded) return LogindRefusal(words_, {}, loaded.Problem().Message());
    const SdBusCalls& sd = **loaded;
    // result: sd-bus's, a negative error number.
    auto refusal = [&](const char* step, int result, const sd_bus_error* busError = nullptr) {
        return LogindRefusal(words_, step, BusFailureText(sd, result, busError), -result);
    };
    sd_bus* bus = nullptr;
    int result = OpenLogindBus(sd, busAddress_, &bus);
    if (result < 0) return refusal("can't reach the system bus", result);

    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* reply = nullptr;
    result = sd.call_method(bus, LogindService, LogindPath, LogindManager, "Inhibit", &error,
                            &reply, "ssss", InhibitWhat, InhibitWho, InhibitWhy, InhibitMode);
    MaybeError refused;
    if (result < 0) {
        refused = refusal("Inhibit", result, &error);
    } else {
        int lock = -1;
        result = sd.message_read(reply, "h", &lock);
        // The descriptor belongs to the message: keep a copy of our own.
        if (result >= 0) lock_ = fcntl(lock, F_DUPFD_CLOEXEC, 3);
        if (result < 0) refused = refusal("reading logind's answer", result);
        // Negated to match sd-bus's results: EMFILE (24) goes in as -24 and comes out as code 24.
        if (result >= 0 && lock_ < 0) refused = refusal("keeping the lock", -errno);
    }
    // Freed only after refusal has copied the error's text into its own string.
    sd.error_free(&error);
    // This closes the reply's own descriptor, so the duplicate has to exist by now. After a failed
    // call reply is still null, which unref accepts.
    sd.message_unref(reply);
    sd.flush_close_unref(bus);
    return refused;
}

void LogindInhibitor::Release() {
    if (lock_ < 0) return;
    ::close(lock_);
    lock_ = -1;
}

}  // namespace teskaro
