// A library the program loads the first time it needs it, rather than at every start: SQLite for
// the flash history, sd-bus for logind, xxHash's fast digest for a recording.
#pragma once

#include <string>
#include <string_view>

#include "Error.h"

namespace teskaro {

class SharedLibrary {
public:
    // Loads the library by its soname, with its symbols bound now and kept to itself. name is
    // what a line calls it ("SQLite"), package the Debian package that installs it. The library
    // stays loaded until the program ends: what is made from it may live as long.
    [[nodiscard]] static Expected<SharedLibrary> Open(const char* soname, std::string_view name,
                                                      std::string_view package);

    // The address of symbol, or why the library has none.
    [[nodiscard]] Expected<void*> Find(const char* symbol) const;

private:
    SharedLibrary(void* handle, std::string description, std::string package);

    void* handle_;
    std::string description_;  // "SQLite (libsqlite3.so.0)"
    std::string package_;
};

}  // namespace teskaro
