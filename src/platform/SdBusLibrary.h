// sd-bus as the program calls it, loaded the first time logind is asked for something rather
// than when the program starts: binding libsystemd and the libraries it needs at once costs every
// start of teskaro-cli more than the rest of `list` does, and only a download asks logind for
// anything.
#pragma once

#include <systemd/sd-bus.h>

#include "Error.h"

namespace teskaro {

// Every sd-bus call the program makes: the member's name, and the call's name without the
// library's "sd_bus_" prefix (sd_bus_new is new_, new being C++'s).
// clang-format off
#define TESKARO_SD_BUS_CALLS(CALL) \
    CALL(call_method, call_method) CALL(error_free, error_free) \
    CALL(error_is_set, error_is_set) CALL(flush_close_unref, flush_close_unref) \
    CALL(message_read, message_read) CALL(message_unref, message_unref) CALL(new_, new) \
    CALL(open_system, open_system) CALL(set_address, set_address) \
    CALL(set_bus_client, set_bus_client) CALL(start, start)
// clang-format on

struct SdBusCalls {
#define TESKARO_SD_BUS_MEMBER(member, name) decltype(&::sd_bus_##name) member = nullptr;
    TESKARO_SD_BUS_CALLS(TESKARO_SD_BUS_MEMBER)
#undef TESKARO_SD_BUS_MEMBER
};

// The library Debian's libsystemd0 installs, by its soname.
inline constexpr char SdBusLibraryName[] = "libsystemd.so.0";

// The calls, loaded once (by whichever thread asks first) and kept for the program's life; or
// why the library or one of its calls could not be had.
[[nodiscard]] Expected<const SdBusCalls*> LoadSdBus();

}  // namespace teskaro
