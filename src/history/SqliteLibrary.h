// SQLite as the flash history calls it, loaded the first time a history is opened rather than
// when the program starts: every start of the window would otherwise pay for loading and binding
// the whole library before the window appears, and the window writes its history only once a
// download begins.
#pragma once

#include <sqlite3.h>

#include "Error.h"

namespace teskaro {

// Every SQLite call the history makes, named without the library's "sqlite3_" prefix.
// clang-format off
#define TESKARO_SQLITE_CALLS(CALL) \
    CALL(bind_blob) CALL(bind_int) CALL(bind_int64) CALL(bind_null) \
    CALL(bind_text) CALL(busy_timeout) CALL(changes) CALL(close) \
    CALL(column_blob) CALL(column_bytes) CALL(column_int) CALL(column_int64) \
    CALL(column_text) CALL(column_type) CALL(errmsg) CALL(exec) \
    CALL(extended_errcode) CALL(extended_result_codes) CALL(finalize) CALL(last_insert_rowid) \
    CALL(open_v2) CALL(prepare_v2) CALL(step) CALL(system_errno)
// clang-format on

struct SqliteCalls {
#define TESKARO_SQLITE_MEMBER(name) decltype(&::sqlite3_##name) name = nullptr;
    TESKARO_SQLITE_CALLS(TESKARO_SQLITE_MEMBER)
#undef TESKARO_SQLITE_MEMBER
};

// The library Debian's libsqlite3-0 installs, by its soname.
inline constexpr char SqliteLibraryName[] = "libsqlite3.so.0";

// The calls, loaded once (by whichever thread asks first) and kept for the program's life; or
// why the library or one of its calls could not be had. Whatever is opened through them is used
// through the same calls, handed along with it.
[[nodiscard]] Expected<const SqliteCalls*> LoadSqlite();

}  // namespace teskaro
