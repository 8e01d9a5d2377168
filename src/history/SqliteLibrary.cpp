#include "SqliteLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace teskaro {
namespace {

Expected<SqliteCalls> Load() {
    // RTLD_LOCAL: nothing else in the program binds to it by accident.
    void* library = dlopen(SqliteLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return Error(std::string("can't load SQLite (") + SqliteLibraryName + "): " + dlerror() +
                     "; install libsqlite3-0");
    SqliteCalls calls;
#define TESKARO_SQLITE_FIND(name)                                                              \
    calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(library, "sqlite3_" #name));     \
    if (calls.name == nullptr)                                                                 \
        return Error(std::string("SQLite (") + SqliteLibraryName + ") has no sqlite3_" #name + \
                     "; install a current libsqlite3-0");
    TESKARO_SQLITE_CALLS(TESKARO_SQLITE_FIND)
#undef TESKARO_SQLITE_FIND
    // The library stays loaded until the program ends: handles made from it may live as long.
    return calls;
}

const Expected<SqliteCalls>& Loaded() {
    static const Expected<SqliteCalls> loaded = Load();
    return loaded;
}

}  // namespace

Expected<const SqliteCalls*> LoadSqlite() {
    const Expected<SqliteCalls>& loaded = Loaded();
    if (!loaded) return loaded.Problem();
    return &loaded.Value();
}

const SqliteCalls& Sql() {
    const Expected<SqliteCalls>& loaded = Loaded();
    // No handle can exist without the library: a call that gets here is the program's fault.
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.Problem().Message().c_str());
        std::abort();
    }
    return loaded.Value();
}

}  // namespace teskaro
