// The one way the program reaches systemd-logind, from either front end, for the shutdown lock
// and for the power-off request alike: sd-bus from libsystemd, loaded when first needed
// (SdBusLibrary).
#pragma once

#include <string>

#include "SdBusLibrary.h"

namespace teskaro {

// Connects to the system bus, or to the bus at address when one is given (a test's private
// bus). Returns sd-bus's result: negative, with *bus null, when there is no connection.
int OpenLogindBus(const SdBusCalls& sd, const std::string& address, sd_bus** bus);

// What went wrong with a call: the bus error's message when logind sent one, else the system's
// words for result.
std::string BusFailureText(const SdBusCalls& sd, int result, const sd_bus_error* error);

}  // namespace teskaro
