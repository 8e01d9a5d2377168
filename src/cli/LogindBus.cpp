/*
 * Connects to a message bus with sd-bus and words the failures of that step and of the calls made
 * over it.
 */
#include "LogindBus.h"

#include <cstring>

namespace teskaro::cli {

int OpenLogindBus(const std::string& address, sd_bus** bus) {
    *bus = nullptr;
    if (address.empty()) return sd_bus_open_system(bus);
    int result = sd_bus_new(bus);
    if (result >= 0) result = sd_bus_set_address(*bus, address.c_str());
    if (result >= 0) result = sd_bus_set_bus_client(*bus, 1);
    if (result >= 0) result = sd_bus_start(*bus);
    // sd_bus_flush_close_unref returns null, so after a failure the caller has nothing to release.
    if (result < 0) *bus = sd_bus_flush_close_unref(*bus);
    return result;
}

std::string BusFailureText(int result, const sd_bus_error* error) {
    if (error != nullptr && sd_bus_error_is_set(error))
        return error->message != nullptr ? error->message : error->name;
    return std::strerror(-result);
}

}  // namespace teskaro::cli
