#include "PowerOff.h"

#include "Logind.h"
#include "LogindBus.h"

namespace teskaro::cli {
namespace {

// result: sd-bus's, a negative error number.
Error Why(const char* step, int result, const sd_bus_error* error = nullptr) {
    return Error(std::string("systemd-logind did not power the machine off (") + step + ": " +
                     BusFailureText(result, error) + ")",
                 -result);
}

}  // namespace

MaybeError RequestSystemPowerOff(const std::string& busAddress) {
    sd_bus* bus = nullptr;
    int result = OpenLogindBus(busAddress, &bus);
    if (result < 0) return Why("can't reach the system bus", result);
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    // interactive = false: logind's policy decides, with no password prompt on the way.
    result = sd_bus_call_method(bus, LogindService, LogindPath, LogindManager, "PowerOff", &error,
                                nullptr, "b", 0);
    MaybeError refused;
    if (result < 0) refused = Why("PowerOff", result, &error);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return refused;
}

}  // namespace teskaro::cli
