/*
 * Opens the bus connection, puts a failed call into words and builds the refusal Error, for the
 * lock and power-off requests alike.
 */
#include "LogindBus.h"

#include <cstring>
#include <utility>

#include "Logind.h"

namespace teskaro {

int OpenLogindBus(const SdBusCalls& sd, const std::string& address, sd_bus** bus) {
    *bus = nullptr;
    if (address.empty()) return sd.open_system(bus);
    int result = sd.new_(bus);
    if (result >= 0) result = sd.set_address(*bus, address.c_str());
    if (result >= 0) result = sd.set_bus_client(*bus, 1);
    if (result >= 0) result = sd.start(*bus);
    // Whichever step failed, the half-made connection is dropped here; flush_close_unref returns
    // null, which leaves *bus null for the caller.
    if (result < 0) *bus = sd.flush_close_unref(*bus);
    return result;
}

std::string BusFailureText(const SdBusCalls& sd, int result, const sd_bus_error* error) {
    if (error != nullptr && sd.error_is_set(error))
        return error->message != nullptr ? error->message : error->name;
    // sd-bus returns negated errno values: -13 becomes strerror(13), "Permission denied".
    return std::strerror(-result);
}

Error LogindRefusal(const LogindRefusalWords& words, std::string_view step, std::string_view why,
                    int code) {
    std::string line(words.Opening);
    if (words.SaysStep && !step.empty()) line.append(step).append(": ");
    line.append(why).append(words.Closing);
    return Error(std::move(line), code);
}

}  // namespace teskaro
