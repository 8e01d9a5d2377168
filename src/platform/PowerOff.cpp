#include "PowerOff.h"

#include "LogindBus.h"

namespace teskaro {

MaybeError RequestSystemPowerOff(const std::string& busAddress, const LogindRefusalWords& words) {
    const auto loaded = LoadSdBus();
    if (!loaded) return LogindRefusal(words, {}, loaded.Problem().Message());
    const SdBusCalls& sd = **loaded;
    // result: sd-bus's, a negative error number.
    auto refusal = [&](const char* step, int result, const sd_bus_error* busError = nullptr) {
        return LogindRefusal(words, step, BusFailureText(sd, result, busError), -result);
    };
    sd_bus* bus = nullptr;
    int result = OpenLogindBus(sd, busAddress, &bus);
    if (result < 0) return refusal("can't reach the system bus", result);
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    // interactive = false: logind's policy decides, with no password prompt on the way.
    result = sd.call_method(bus, LogindService, LogindPath, LogindManager, "PowerOff", &error,
                            nullptr, "b", 0);
    MaybeError refused;
    if (result < 0) refused = refusal("PowerOff", result, &error);
    sd.error_free(&error);
    sd.flush_close_unref(bus);
    return refused;
}

}  // namespace teskaro
