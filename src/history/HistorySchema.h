// The flash history's tables and how a database of any earlier version is brought to the
// current one. Apart from FlashHistory only tests reach in here.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "Error.h"

struct sqlite3;

namespace teskaro {

// Step v brings a database of version v (PRAGMA user_version) to version v + 1. A new database
// is version 0. Steps are only ever added at the end.
inline constexpr std::array<std::string_view, 4> HistorySchemaSteps{
    // 0 -> 1: the attempts.
    "CREATE TABLE attempts ("
    "  id INTEGER PRIMARY KEY,"
    "  started_at TEXT NOT NULL,"  // UTC, 2026-12-15T10:30:00.123Z
    "  front_end TEXT NOT NULL,"
    "  adapter INTEGER, target INTEGER,"
    "  model BLOB, revision_before BLOB,"  // the drive's bytes, as it reported them
    "  image_path BLOB, image_size INTEGER, image_sha256 TEXT, revision_installed BLOB,"
    "  commands_sent INTEGER, command_count INTEGER,"
    "  outcome TEXT NOT NULL, failed_command INTEGER, status INTEGER, sense TEXT, reason TEXT,"
    "  duration_ms INTEGER)",
    // 1 -> 2: the newest attempts are found without reading, and sorting, the whole table.
    "CREATE INDEX attempts_newest ON attempts (started_at DESC, id DESC)",
    // 2 -> 3: the drive's serial, and what became of a download at the drive's next power-up:
    // the activation, the boot it was done in, when the activation last changed and the
    // revision the drive reported then. Earlier rows keep none.
    "ALTER TABLE attempts ADD COLUMN serial BLOB;"
    "ALTER TABLE attempts ADD COLUMN activation TEXT;"
    "ALTER TABLE attempts ADD COLUMN boot_id TEXT;"
    "ALTER TABLE attempts ADD COLUMN activation_at TEXT;"
    "ALTER TABLE attempts ADD COLUMN revision_after BLOB;"
    "CREATE INDEX attempts_pending ON attempts (activation) WHERE activation = 'pending'",
    // 3 -> 4: how long the drive took to answer the final command (earlier rows, and attempts
    // that never sent it, keep none); a drive's last attempt found by its address or its serial
    // without walking the table; and a model's last successes' final command times read from
    // an index alone.
    "ALTER TABLE attempts ADD COLUMN final_command_ms INTEGER;"
    "CREATE INDEX attempts_at ON attempts (adapter, target, started_at DESC, id DESC);"
    "CREATE INDEX attempts_serial ON attempts (serial, started_at DESC, id DESC)"
    "  WHERE serial IS NOT NULL;"
    "CREATE INDEX attempts_final ON attempts"
    "  (model, outcome, started_at DESC, id DESC, final_command_ms)"
    "  WHERE final_command_ms IS NOT NULL",
};

// The attempts, newest first, up to the limit bound as its one parameter (-1: every row): the
// order is the index's own, so the first rows come at once however long the history is.
std::string NewestAttemptsQuery();
// The same for a database of an earlier version, read as it is (a read-only history is never
// brought up to date): what it does not keep is read as nothing.
std::string NewestAttemptsQuery(int version);
// The attempts at the address bound as ?1 and ?2 or with the serial bound as ?3, newest first:
// two index lookups merged in their order, so the first rows come at once however long the
// history is and a drive never written costs two lookups, not a walk of every row.
std::string NewestAtQuery(int version);
// The final command's times of the newest successes of the model bound as ?1, up to the limit
// bound as ?2, read from an index alone.
std::string FinalCommandTimesQuery();

// The database's schema version, or -1 when it can't be read.
int HistorySchemaVersion(sqlite3* db);

// Brings db to version steps.size(), one step a transaction, each step checking the version
// again once it holds the write lock, so two programs opening the same old database at once
// migrate it once. Gives nothing on success; a failure carries SQLite's result code, and a
// database of a later version than steps knows is left alone and reported with code 0.
MaybeError MigrateHistory(sqlite3* db,
                          std::span<const std::string_view> steps = HistorySchemaSteps);

}  // namespace teskaro
