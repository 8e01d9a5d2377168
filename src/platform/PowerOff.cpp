#include "PowerOff.h"

#include "Logind.h"
#include "LogindBus.h"

namespace teskaro {
namespace {

constexpr char NotPoweredOff[] = "systemd-logind did not power the machine off (";

// result: sd-bus's, a negative error number.
Error Why(const SdBusCalls& sd, const char* step, int result, const sd_bus_error* error = nullptr) {
    return Error(std::string(NotPoweredOff) + step + ": " + BusFailureText(sd, result, error) + ")",
                 -result);
}

}  // namespace

MaybeError RequestSystemPowerOff(const std::string& busAddress) {
    const auto loaded = LoadSdBus();
    if (!loaded) return Error(std::string(NotPoweredOff) + loaded.Problem().Message() + ")");
    const SdBusCalls& sd = **loaded;
    sd_bus* bus = nullptr;
    int result = OpenLogindBus(sd, busAddress, &bus);
    if (result < 0) return Why(sd, "can't reach the system bus", result);
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    // interactive = false: logind's policy decides, with no password prompt on the way.
    result = sd.call_method(bus, LogindService, LogindPath, LogindManager, "PowerOff", &error,
                            nullptr, "b", 0);
    MaybeError refused;
    if (result < 0) refused = Why(sd, "PowerOff", result, &error);
    sd.error_free(&error);
    sd.flush_close_unref(bus);
    return refused;
}

}  // namespace teskaro
