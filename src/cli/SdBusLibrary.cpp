#include "SdBusLibrary.h"

#include <dlfcn.h>

#include <string>

namespace teskaro::cli {
namespace {

Expected<SdBusCalls> Load() {
    // RTLD_LOCAL: nothing else in the program binds to it by accident.
    void* library = dlopen(SdBusLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return Error(std::string("can't load sd-bus (") + SdBusLibraryName + "): " + dlerror() +
                     "; install libsystemd0");
    SdBusCalls calls;
#define TESKARO_SD_BUS_FIND(member, name)                                                     \
    calls.member = reinterpret_cast<decltype(calls.member)>(dlsym(library, "sd_bus_" #name)); \
    if (calls.member == nullptr)                                                              \
        return Error(std::string("sd-bus (") + SdBusLibraryName + ") has no sd_bus_" #name +  \
                     "; install a current libsystemd0");
    TESKARO_SD_BUS_CALLS(TESKARO_SD_BUS_FIND)
#undef TESKARO_SD_BUS_FIND
    // The library stays loaded until the program ends: a bus opened from it may live as long.
    return calls;
}

}  // namespace

Expected<const SdBusCalls*> LoadSdBus() {
    static const Expected<SdBusCalls> loaded = Load();
    if (!loaded) return loaded.Problem();
    return &loaded.Value();
}

}  // namespace teskaro::cli
