#include "SqliteLibrary.h"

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

}  // namespace

Expected<const SqliteCalls*> LoadSqlite() {
    static const Expected<SqliteCalls> loaded = Load();
    if (!loaded) return loaded.Problem();
    return &loaded.Value();
}

}  // namespace teskaro
