/*
 * Resolves the sd-bus functions from the shared library into one table that callers share by
 * pointer.
 */
#include "SdBusLibrary.h"

#include <string>

#include "SharedLibrary.h"

namespace teskaro {
namespace {

Expected<SdBusCalls> Load() {
    const auto library = SharedLibrary::Open(SdBusLibraryName, "sd-bus", "libsystemd0");
    if (!library) return library.Problem();
    SdBusCalls calls;
// One expansion per listed call: new_ is filled from "sd_bus_new". The first name not found
// returns from Load, so no partly filled table gets out.
#define TESKARO_SD_BUS_FIND(member, name)                                       \
    if (const auto found = library->Find("sd_bus_" #name); found)               \
        calls.member = reinterpret_cast<decltype(calls.member)>(found.Value()); \
    else                                                                        \
        return found.Problem();
    TESKARO_SD_BUS_CALLS(TESKARO_SD_BUS_FIND)
#undef TESKARO_SD_BUS_FIND
    return calls;
}

}  // namespace

Expected<const SdBusCalls*> LoadSdBus() {
    // Initialised once even with threads racing; a failure is kept too and never retried.
    static const Expected<SdBusCalls> loaded = Load();
    if (!loaded) return loaded.Problem();
    return &loaded.Value();
}

}  // namespace teskaro
