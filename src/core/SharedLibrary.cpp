#include "SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace teskaro {

SharedLibrary::SharedLibrary(void* handle, std::string description, std::string package)
    : handle_(handle), description_(std::move(description)), package_(std::move(package)) {}

Expected<SharedLibrary> SharedLibrary::Open(const char* soname, std::string_view name,
                                            std::string_view package) {
    const std::string description = std::string(name) + " (" + soname + ")";
    // RTLD_LOCAL: nothing else in the program binds to it by accident.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return Error("can't load " + description + ": " + dlerror() + "; install " +
                     std::string(package));
    return SharedLibrary(handle, description, std::string(package));
}

Expected<void*> SharedLibrary::Find(const char* symbol) const {
    void* found = dlsym(handle_, symbol);
    if (found == nullptr)
        return Error(description_ + " has no " + symbol + "; install a current " + package_);
    return found;
}

}  // namespace teskaro
