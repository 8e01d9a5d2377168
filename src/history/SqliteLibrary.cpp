#include "SqliteLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SharedLibrary.h"

namespace teskaro {
namespace {

Expected<SqliteCalls> Load() {
    const auto library = SharedLibrary::Open(SqliteLibraryName, "SQLite", "libsqlite3-0");
    if (!library) return library.Problem();
    SqliteCalls calls;
#define TESKARO_SQLITE_FIND(name)                                           \
    if (const auto found = library->Find("sqlite3_" #name); found)          \
        calls.name = reinterpret_cast<decltype(calls.name)>(found.Value()); \
    else                                                                    \
        return found.Problem();
    TESKARO_SQLITE_CALLS(TESKARO_SQLITE_FIND)
#undef TESKARO_SQLITE_FIND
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
