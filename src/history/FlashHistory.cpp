#include "FlashHistory.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "Echo.h"
#include "HistorySchema.h"
#include "SqliteLibrary.h"
#include "StateFolder.h"

namespace teskaro {
namespace {

constexpr std::string_view Columns =
    "started_at, front_end, adapter, target, model, revision_before, image_path, image_size, "
    "image_sha256, revision_installed, commands_sent, command_count, outcome, failed_command, "
    "status, sense, reason, duration_ms, serial, activation, boot_id, activation_at, "
    "revision_after, final_command_ms";
constexpr int ColumnCount = 24;
// What the rows of a database before activations were kept are read with instead of their
// columns.
constexpr std::string_view ActivationColumns =
    "serial, activation, boot_id, activation_at, revision_after";
constexpr std::string_view NoActivationColumns = "NULL, NULL, NULL, NULL, NULL";
// The first schema version that keeps them.
constexpr int ActivationVersion = 3;
// The same for the final command's time, and the indexes that find a drive's attempts.
constexpr std::string_view FinalColumn = "final_command_ms";
constexpr int FinalVersion = 4;

// The history's name in a line: it comes from the environment, so it is shown escaped.
std::string Shown(const std::filesystem::path& path) {
    return PrintableText(path.native(), PathEchoLimit);
}

// SQLite's primary result code for the last failure.
int Code(const SqliteCalls& sql, sqlite3* db) {
    return db == nullptr ? SQLITE_NOMEM : (sql.extended_errcode(db) & 0xff);
}

// The program's own refusal about the history at path: no SQLite code.
Error Refusal(const std::filesystem::path& path, std::string line) {
    return Error(std::move(line)).Within(Shown(path));
}

// SQLite's words and code for the last failure, and the system's words when a file could not be
// opened, read or written: only then is the system's last error number about this failure.
Error Failure(const SqliteCalls& sql, sqlite3* db, const std::filesystem::path& path) {
    if (db == nullptr) return Error("out of memory", SQLITE_NOMEM).Within(Shown(path));
    std::string text = sql.errmsg(db);
    const int code = Code(sql, db);
    const int error = sql.system_errno(db);
    if (error != 0 && (code == SQLITE_CANTOPEN || code == SQLITE_IOERR || code == SQLITE_FULL))
        text += std::string(" (") + std::strerror(error) + ")";
    return Error(std::move(text), code).Within(Shown(path));
}

// A prepared statement, finalized however the call ends.
class Statement {
public:
    Statement(const SqliteCalls& sql, sqlite3* db, std::string_view text) : sql_(sql) {
        sql_.prepare_v2(db, text.data(), static_cast<int>(text.size()), &statement_, nullptr);
    }
    ~Statement() { sql_.finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    [[nodiscard]] bool Ready() const { return statement_ != nullptr; }
    [[nodiscard]] sqlite3_stmt* Get() const { return statement_; }
    [[nodiscard]] int Step() const { return sql_.step(statement_); }

    void Text(int index, std::string_view text) const {
        sql_.bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                       SQLITE_TRANSIENT);
    }
    // Bytes from a drive or a file name: kept exactly, whatever their encoding.
    void Bytes(int index, std::string_view bytes) const {
        sql_.bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                       SQLITE_TRANSIENT);
    }
    void Integer(int index, std::optional<std::int64_t> value) const {
        if (value)
            sql_.bind_int64(statement_, index, *value);
        else
            sql_.bind_null(statement_, index);
    }
    void Null(int index) const { sql_.bind_null(statement_, index); }

private:
    const SqliteCalls& sql_;
    sqlite3_stmt* statement_ = nullptr;
};

// The column's bytes into text, whose room is kept from the row before.
void AssignBytes(const SqliteCalls& sql, sqlite3_stmt* row, int column, std::string& text) {
    const void* data = sql.column_blob(row, column);
    const int length = sql.column_bytes(row, column);
    if (data == nullptr || length <= 0)
        text.clear();
    else
        text.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
}

// The column's bytes as SQLite holds them for the row, valid until the next step.
std::string_view ColumnView(const SqliteCalls& sql, sqlite3_stmt* row, int column) {
    const void* data = sql.column_blob(row, column);
    const int length = sql.column_bytes(row, column);
    if (data == nullptr || length <= 0) return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(length)};
}

std::string ColumnBytes(const SqliteCalls& sql, sqlite3_stmt* row, int column) {
    std::string text;
    AssignBytes(sql, row, column, text);
    return text;
}

std::optional<std::int64_t> ColumnInteger(const SqliteCalls& sql, sqlite3_stmt* row, int column) {
    if (sql.column_type(row, column) == SQLITE_NULL) return {};
    return sql.column_int64(row, column);
}

std::optional<int> SmallInteger(const SqliteCalls& sql, sqlite3_stmt* row, int column) {
    const auto value = ColumnInteger(sql, row, column);
    if (!value) return {};
    return static_cast<int>(*value);
}

}  // namespace

std::string UtcTimeText(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

namespace {

std::optional<std::chrono::system_clock::time_point> FromUtcText(std::string_view bytes) {
    // The time as a C string: on the stack for any time the program writes, whose bytes SQLite
    // need not end with a null.
    char shortText[64];
    std::string longText;
    const char* text = shortText;
    if (bytes.size() < sizeof shortText) {
        if (!bytes.empty()) std::memcpy(shortText, bytes.data(), bytes.size());
        shortText[bytes.size()] = '\0';
    } else {
        longText = bytes;
        text = longText.c_str();
    }
    std::tm utc{};
    int ms = 0;
    if (std::sscanf(text, "%d-%d-%dT%d:%d:%d.%dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                    &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &ms) != 7)
        return std::nullopt;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::milliseconds(ms);
}

// Binds the attempt's activation, boot, time of change and revision after as parameters first to
// first + 3.
void BindActivation(const Statement& statement, int first, const DownloadAttempt& attempt) {
    if (attempt.Activation == ActivationState::None)
        statement.Null(first);
    else
        statement.Text(first, ActivationName(attempt.Activation));
    if (attempt.BootId.empty())
        statement.Null(first + 1);
    else
        statement.Text(first + 1, attempt.BootId);
    if (attempt.ActivationChanged)
        statement.Text(first + 2, UtcTimeText(*attempt.ActivationChanged));
    else
        statement.Null(first + 2);
    if (attempt.RevisionAfter.empty())
        statement.Null(first + 3);
    else
        statement.Bytes(first + 3, attempt.RevisionAfter);
}

// Binds the attempt's columns as parameters 1 .. ColumnCount, in the order of Columns.
void BindAttempt(const Statement& statement, const DownloadAttempt& attempt) {
    statement.Text(1, UtcTimeText(attempt.Started));
    statement.Text(2, attempt.FrontEnd);
    statement.Integer(3, attempt.Adapter);
    statement.Integer(4, attempt.Target);
    statement.Bytes(5, attempt.Model);
    statement.Bytes(6, attempt.RevisionBefore);
    statement.Bytes(7, attempt.ImagePath);
    statement.Integer(8, attempt.ImageSize);
    // No digest is no value, not an empty one.
    if (attempt.ImageSha256.empty())
        statement.Null(9);
    else
        statement.Text(9, attempt.ImageSha256);
    statement.Bytes(10, attempt.RevisionInstalled);
    statement.Integer(11, attempt.CommandsSent);
    statement.Integer(12, attempt.CommandCount);
    statement.Text(13, OutcomeName(attempt.Outcome));
    statement.Integer(14, attempt.FailedCommand > 0
                              ? std::optional<std::int64_t>(attempt.FailedCommand)
                              : std::nullopt);
    statement.Integer(15, attempt.Status);
    statement.Text(16, attempt.Sense);
    // A drive's failure is said by the transport's line (the node, the status, the sense): it is
    // the reason when nothing else was said.
    statement.Text(17, attempt.Reason.empty() && attempt.Outcome != AttemptOutcome::Done
                           ? attempt.Detail
                           : attempt.Reason);
    statement.Integer(18, attempt.DurationMs);
    if (attempt.Serial.empty())
        statement.Null(19);
    else
        statement.Bytes(19, attempt.Serial);
    BindActivation(statement, 20, attempt);
    statement.Integer(24, attempt.FinalCommandMs);
}

// The row as an attempt, into attempt (every field the history keeps is set, and the room its
// texts had is used again), or false when it fails the checks every row the program writes
// passes: an id, a time, a front end and an outcome of its own words. Such a row is damage, and
// showing it with defaults would invent an attempt.
bool ReadAttempt(const SqliteCalls& sql, sqlite3_stmt* row, DownloadAttempt& attempt) {
    if (sql.column_type(row, 0) != SQLITE_INTEGER || sql.column_int64(row, 0) <= 0) return false;
    attempt.Id = sql.column_int64(row, 0);
    const auto started = FromUtcText(ColumnView(sql, row, 1));
    const auto outcome = OutcomeFromName(ColumnView(sql, row, 13));
    if (!started || !outcome || sql.column_type(row, 2) == SQLITE_NULL) return false;
    attempt.Started = *started;
    AssignBytes(sql, row, 2, attempt.FrontEnd);
    attempt.Adapter = SmallInteger(sql, row, 3);
    attempt.Target = SmallInteger(sql, row, 4);
    AssignBytes(sql, row, 5, attempt.Model);
    AssignBytes(sql, row, 6, attempt.RevisionBefore);
    AssignBytes(sql, row, 7, attempt.ImagePath);
    attempt.ImageSize = ColumnInteger(sql, row, 8).value_or(0);
    AssignBytes(sql, row, 9, attempt.ImageSha256);
    AssignBytes(sql, row, 10, attempt.RevisionInstalled);
    attempt.CommandsSent = SmallInteger(sql, row, 11);
    attempt.CommandCount = SmallInteger(sql, row, 12).value_or(0);
    attempt.Outcome = *outcome;
    attempt.FailedCommand = SmallInteger(sql, row, 14).value_or(0);
    attempt.Status = SmallInteger(sql, row, 15);
    AssignBytes(sql, row, 16, attempt.Sense);
    AssignBytes(sql, row, 17, attempt.Reason);
    attempt.DurationMs = ColumnInteger(sql, row, 18).value_or(0);
    AssignBytes(sql, row, 19, attempt.Serial);
    attempt.Activation = ActivationFromName(ColumnView(sql, row, 20));
    AssignBytes(sql, row, 21, attempt.BootId);
    attempt.ActivationChanged = FromUtcText(ColumnView(sql, row, 22));
    AssignBytes(sql, row, 23, attempt.RevisionAfter);
    attempt.FinalCommandMs = ColumnInteger(sql, row, 24);
    return true;
}

bool Execute(const SqliteCalls& sql, sqlite3* db, const char* text) {
    return sql.exec(db, text, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int SchemaVersion(const SqliteCalls& sql, sqlite3* db) {
    const Statement statement(sql, db, "PRAGMA user_version");
    if (!statement.Ready() || statement.Step() != SQLITE_ROW) return -1;
    return sql.column_int(statement.Get(), 0);
}

MaybeError Migrate(const SqliteCalls& sql, sqlite3* db, std::span<const std::string_view> steps) {
    const int target = static_cast<int>(steps.size());
    // SQLite's words and code for the last failure; read before a rollback changes them.
    auto failure = [&sql, db] { return Error(sql.errmsg(db), Code(sql, db)); };
    auto run = [&sql, db](const char* text) { return Execute(sql, db, text); };
    for (;;) {
        // IMMEDIATE takes the write lock now, so the version read below is the one we change.
        if (!run("BEGIN IMMEDIATE")) return failure();
        const int version = SchemaVersion(sql, db);
        if (version < 0 || version > target) {
            Error error = version < 0 ? failure()
                                      : Error("written by a later version of TESKARO (schema " +
                                              std::to_string(version) + ", this one knows " +
                                              std::to_string(target) + "); left alone");
            run("ROLLBACK");
            return error;
        }
        if (version == target) {
            run("COMMIT");
            return std::nullopt;
        }
        const std::string step(steps[static_cast<std::size_t>(version)]);
        const std::string setVersion = "PRAGMA user_version = " + std::to_string(version + 1);
        if (!run(step.c_str()) || !run(setVersion.c_str()) || !run("COMMIT")) {
            Error error =
                failure().Within("can't bring the schema from version " + std::to_string(version) +
                                 " to " + std::to_string(version + 1));
            run("ROLLBACK");
            return error;
        }
    }
}

}  // namespace

int HistorySchemaVersion(sqlite3* db) {
    const auto sql = LoadSqlite();
    return sql ? SchemaVersion(**sql, db) : -1;
}

MaybeError MigrateHistory(sqlite3* db, std::span<const std::string_view> steps) {
    const auto sql = LoadSqlite();
    if (!sql) return sql.Problem();
    return Migrate(**sql, db, steps);
}

FlashHistory::FlashHistory(const SqliteCalls& sql, sqlite3* db, std::filesystem::path path)
    : sql_(sql), db_(db), path_(std::move(path)) {}

FlashHistory::~FlashHistory() {
    sql_.close(db_);
}

Expected<std::int64_t> FlashHistory::Record(const DownloadAttempt& attempt) {
    auto failed = [this] { return Failure(sql_, db_, path_); };
    if (attempt.Id != 0) {
        std::string sql = "UPDATE attempts SET (" + std::string(Columns) + ") = (";
        for (int i = 1; i <= ColumnCount; ++i) sql += (i > 1 ? ",?" : "?");
        sql += ") WHERE id = ?";
        const Statement update(sql_, db_, sql);
        if (!update.Ready()) return failed();
        BindAttempt(update, attempt);
        sql_.bind_int64(update.Get(), ColumnCount + 1, attempt.Id);
        if (update.Step() != SQLITE_DONE) return failed();
        if (sql_.changes(db_) == 1) return attempt.Id;
    }
    std::string sql = "INSERT INTO attempts (" + std::string(Columns) + ") VALUES (";
    for (int i = 1; i <= ColumnCount; ++i) sql += (i > 1 ? ",?" : "?");
    sql += ")";
    const Statement insert(sql_, db_, sql);
    if (!insert.Ready()) return failed();
    BindAttempt(insert, attempt);
    if (insert.Step() != SQLITE_DONE) return failed();
    return static_cast<std::int64_t>(sql_.last_insert_rowid(db_));
}

std::string NewestAttemptsQuery() {
    return NewestAttemptsQuery(static_cast<int>(HistorySchemaSteps.size()));
}

namespace {

// "SELECT id, ... FROM attempts" for a database of version: what it does not keep read as
// nothing.
std::string SelectAttempts(int version) {
    std::string columns(Columns);
    if (version < FinalVersion)
        columns.replace(columns.find(FinalColumn), FinalColumn.size(), "NULL");
    if (version < ActivationVersion)
        columns.replace(columns.find(ActivationColumns), ActivationColumns.size(),
                        NoActivationColumns);
    return "SELECT id, " + columns + " FROM attempts";
}

}  // namespace

std::string NewestAttemptsQuery(int version) {
    return SelectAttempts(version) + " ORDER BY started_at DESC, id DESC LIMIT ?";
}

std::string NewestAtQuery(int version) {
    const std::string select = SelectAttempts(version);
    if (version < ActivationVersion)
        return select + " WHERE adapter = ?1 AND target = ?2 ORDER BY started_at DESC, id DESC";
    // Not one WHERE with an OR: SQLite would then gather both lookups' rows and sort them all.
    // Column 2 is started_at, column 1 the id.
    return select + " WHERE adapter = ?1 AND target = ?2 UNION " + select +
           " WHERE serial = ?3 ORDER BY 2 DESC, 1 DESC";
}

std::string FinalCommandTimesQuery() {
    return "SELECT final_command_ms FROM attempts WHERE model = ?1 AND outcome = 'done' AND "
           "final_command_ms IS NOT NULL ORDER BY started_at DESC, id DESC LIMIT ?2";
}

Expected<std::vector<DownloadAttempt>> FlashHistory::Pending() {
    std::vector<DownloadAttempt> pending;
    const int version = SchemaVersion(sql_, db_);
    if (version < ActivationVersion) return pending;
    const Statement select(
        sql_, db_,
        SelectAttempts(version) + " WHERE activation = 'pending' ORDER BY started_at, id");
    if (!select.Ready()) return Failure(sql_, db_, path_);
    int step = SQLITE_ROW;
    while ((step = select.Step()) == SQLITE_ROW) {
        DownloadAttempt attempt;
        if (ReadAttempt(sql_, select.Get(), attempt)) pending.push_back(std::move(attempt));
    }
    if (step != SQLITE_DONE) return Failure(sql_, db_, path_);
    return pending;
}

Expected<std::optional<DownloadAttempt>> FlashHistory::NewestAt(
    int adapter, int target, std::string_view serial,
    const std::function<bool(const DownloadAttempt&)>& wanted) {
    std::optional<DownloadAttempt> found;
    const int version = SchemaVersion(sql_, db_);
    if (version < 0) return Failure(sql_, db_, path_);
    if (version == 0) return found;
    const Statement select(sql_, db_, NewestAtQuery(version));
    if (!select.Ready()) return Failure(sql_, db_, path_);
    sql_.bind_int(select.Get(), 1, adapter);
    sql_.bind_int(select.Get(), 2, target);
    if (version >= ActivationVersion) {
        if (serial.empty())
            select.Null(3);
        else
            select.Bytes(3, serial);
    }
    int step = SQLITE_ROW;
    DownloadAttempt attempt;
    while ((step = select.Step()) == SQLITE_ROW) {
        if (ReadAttempt(sql_, select.Get(), attempt) && wanted(attempt)) {
            found = std::move(attempt);
            return found;
        }
    }
    if (step != SQLITE_DONE) return Failure(sql_, db_, path_);
    return found;
}

Expected<std::vector<std::int64_t>> FlashHistory::FinalCommandTimes(std::string_view model,
                                                                    int limit) {
    std::vector<std::int64_t> times;
    const int version = SchemaVersion(sql_, db_);
    if (version < 0) return Failure(sql_, db_, path_);
    if (version < FinalVersion) return times;
    const Statement select(sql_, db_, FinalCommandTimesQuery());
    if (!select.Ready()) return Failure(sql_, db_, path_);
    select.Bytes(1, model);
    sql_.bind_int(select.Get(), 2, limit);
    int step = SQLITE_ROW;
    while ((step = select.Step()) == SQLITE_ROW)
        times.push_back(sql_.column_int64(select.Get(), 0));
    if (step != SQLITE_DONE) return Failure(sql_, db_, path_);
    return times;
}

std::optional<UsualFinalCommand> UsualFinalCommandOf(std::vector<std::int64_t> times) {
    if (times.size() < UsualFinalCommandMinimum) return std::nullopt;
    std::sort(times.begin(), times.end());
    // Nearest rank: the smallest time at least p percent of the successes took no longer than.
    auto rank = [&times](std::size_t percent) {
        const std::size_t n = times.size();
        const std::size_t index = (percent * n + 99) / 100;
        return std::chrono::milliseconds(times[std::max<std::size_t>(index, 1) - 1]);
    };
    return UsualFinalCommand{rank(50), rank(95), static_cast<int>(times.size())};
}

Expected<bool> FlashHistory::RecordActivation(const DownloadAttempt& attempt) {
    const Statement update(sql_, db_,
                           "UPDATE attempts SET (activation, boot_id, activation_at, "
                           "revision_after) = (?, ?, ?, ?) WHERE id = ?");
    if (!update.Ready()) return Failure(sql_, db_, path_);
    BindActivation(update, 1, attempt);
    sql_.bind_int64(update.Get(), 5, attempt.Id);
    if (update.Step() != SQLITE_DONE) return Failure(sql_, db_, path_);
    return sql_.changes(db_) == 1;
}

Expected<bool> FlashHistory::RecordCommandsSent(std::int64_t id, int commandsSent) {
    const Statement update(sql_, db_, "UPDATE attempts SET commands_sent = ? WHERE id = ?");
    if (!update.Ready()) return Failure(sql_, db_, path_);
    sql_.bind_int64(update.Get(), 1, commandsSent);
    sql_.bind_int64(update.Get(), 2, id);
    if (update.Step() != SQLITE_DONE) return Failure(sql_, db_, path_);
    return sql_.changes(db_) == 1;
}

Expected<HistoryRead> FlashHistory::Newest(int limit) {
    HistoryRead read;
    auto damaged = ShowNewest(
        limit, [&read](const DownloadAttempt& attempt) { read.Attempts.push_back(attempt); });
    if (!damaged) return std::move(damaged).Problem();
    read.Damaged = *damaged;
    return read;
}

Expected<int> FlashHistory::ShowNewest(std::optional<int> limit, const AttemptShower& show) {
    auto failed = [this] { return Failure(sql_, db_, path_); };
    // A database made but never given its table holds no attempt yet.
    const int version = SchemaVersion(sql_, db_);
    if (version < 0) return failed();
    if (version == 0) return 0;
    const Statement select(sql_, db_, NewestAttemptsQuery(version));
    if (!select.Ready()) return failed();
    sql_.bind_int(select.Get(), 1, limit.value_or(-1));
    int damaged = 0;
    // One attempt for every row: its texts keep their room from one row to the next.
    DownloadAttempt attempt;
    int step = SQLITE_ROW;
    while ((step = select.Step()) == SQLITE_ROW) {
        if (ReadAttempt(sql_, select.Get(), attempt))
            show(attempt);
        else
            ++damaged;
    }
    if (step != SQLITE_DONE) return failed();
    return damaged;
}

Expected<std::vector<std::string>> FlashHistory::CheckIntegrity() {
    std::vector<std::string> findings;
    const Statement pragma(sql_, db_, "PRAGMA integrity_check");
    if (!pragma.Ready()) return Failure(sql_, db_, path_);
    int step = SQLITE_ROW;
    while ((step = pragma.Step()) == SQLITE_ROW)
        findings.push_back(ColumnBytes(sql_, pragma.Get(), 0));
    if (step != SQLITE_DONE) return Failure(sql_, db_, path_);
    return findings;
}

void FlashHistory::WaitForLocks(std::chrono::milliseconds wait) {
    sql_.busy_timeout(db_, static_cast<int>(wait.count()));
}

bool IsPassingHistoryFailure(const Error& failure) {
    const int code = failure.Code();
    return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_FULL ||
           code == SQLITE_IOERR || code == SQLITE_PROTOCOL;
}

bool IsUnsafeHistoryFailure(const Error& failure) {
    return failure.Code() == UnsafeHistoryCode;
}

bool IsDamagedHistoryFailure(const Error& failure) {
    const int code = failure.Code();
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

namespace {

// Why the name the history has can't be the database, or nothing when it can (or is not there
// yet). Only the name itself is looked at: the folders on the way were resolved already.
std::optional<std::string> DatabaseFileProblem(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<std::string>(std::strerror(errno));
    if (S_ISLNK(info.st_mode)) return "it is a symbolic link, not the database itself";
    if (S_ISDIR(info.st_mode)) return "it is a folder, not a database file";
    if (S_ISFIFO(info.st_mode)) return "it is a pipe (FIFO), not a database file";
    if (!S_ISREG(info.st_mode)) return "it is not a plain file";
    return std::nullopt;
}

// Why the history at resolved (its folder's links resolved) may hold what another user wrote,
// or nothing when only this user could have: its folder must be this user's (or root's) and
// writable by nobody else unless sticky, which is also what keeps anyone else from making the
// write-ahead log and its index there before SQLite does; and the database, its log and its
// index, where present, must be this user's own plain files.
std::optional<std::string> UnsafeHistoryProblem(const std::filesystem::path& resolved) {
    const std::filesystem::path folder = resolved.parent_path();
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) return std::nullopt;  // said when it is opened
    if (auto unsafe = UnsafeStateFolderReason(info, Shown(folder))) return unsafe;
    if (lstat(resolved.c_str(), &info) == 0)
        if (auto foreign = ForeignStateFileReason(info)) return foreign;
    struct Companion {
        const char* Suffix;
        const char* What;
    };
    for (const Companion companion : {Companion{"-wal", "its write-ahead log "},
                                      Companion{"-shm", "its shared-memory index "}}) {
        const std::string file = resolved.native() + companion.Suffix;
        if (lstat(file.c_str(), &info) != 0) continue;
        const std::string named = companion.What + Shown(file);
        if (S_ISLNK(info.st_mode)) return named + " is a symbolic link";
        if (!S_ISREG(info.st_mode)) return named + " is not a plain file";
        // "it belongs to user N, ...": said of the file by its name.
        if (auto foreign = ForeignStateFileReason(info)) return named + foreign->substr(2);
    }
    return std::nullopt;
}

// The refusal of a history another user could have written.
Error Unsafe(const std::filesystem::path& path, std::string line) {
    return Error(std::move(line), UnsafeHistoryCode).Within(Shown(path));
}

// The history's own name in its folder with every link on the way to that folder resolved: SQLite
// is told to follow no link, and that is then said of the database's own name alone.
struct ResolvedPath {
    std::filesystem::path Path;
    int Error = 0;  // errno of the folder's resolution
};

ResolvedPath ResolveFolder(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr) return {{}, errno};
    std::filesystem::path resolved(real);
    std::free(real);
    return {resolved / path.filename(), 0};
}

// A file: URI for SQLite, every byte that could be read as part of the URI's syntax escaped.
std::string FileUri(const std::filesystem::path& path, std::string_view parameters) {
    std::string uri = "file:";
    for (const char c : path.native()) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            uri += escaped;
        }
    }
    return uri + "?" + std::string(parameters);
}

using OpenedHistory = Expected<std::unique_ptr<FlashHistory>>;

OpenedHistory OpenHistoryOnce(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            return Refusal(path, "can't make its folder " + Shown(path.parent_path()) + ": " +
                                     error.message());
    }
    const ResolvedPath resolved = ResolveFolder(path);
    if (resolved.Error != 0)
        return Refusal(path,
                       std::string("can't reach its folder: ") + std::strerror(resolved.Error));
    if (const auto problem = DatabaseFileProblem(resolved.Path)) return Refusal(path, *problem);
    if (const auto problem = UnsafeHistoryProblem(resolved.Path)) return Unsafe(path, *problem);

    const auto sqlite = LoadSqlite();
    if (!sqlite) return sqlite.Problem().Within(Shown(path));
    const SqliteCalls& sql = **sqlite;
    sqlite3* db = nullptr;
    const int opened =
        sql.open_v2(resolved.Path.c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    auto history = std::make_unique<FlashHistory>(sql, db, path);
    if (opened != SQLITE_OK) return Failure(sql, db, path);
    sql.extended_result_codes(db, 1);
    sql.busy_timeout(db, HistoryBusyTimeoutMs);

    // Write-ahead logging lets a reader and one writer work at once, and two writers take turns
    // within the busy timeout.
    {
        const Statement journal(sql, db, "PRAGMA journal_mode = WAL");
        if (!journal.Ready() || journal.Step() != SQLITE_ROW) return Failure(sql, db, path);
        const auto* mode = sql.column_text(journal.Get(), 0);
        if (mode == nullptr || std::string_view(reinterpret_cast<const char*>(mode)) != "wal")
            return Refusal(path, "can't use write-ahead logging");
    }
    if (!Execute(sql, db, "PRAGMA synchronous = NORMAL")) return Failure(sql, db, path);
    if (MaybeError migrated = Migrate(sql, db, HistorySchemaSteps))
        return std::move(*migrated).Within(Shown(path));
    return history;
}

// Opens path read-only through SQLite with the given URI parameters, and reads its schema
// version: the first read, where a database that can't be read shows it.
OpenedHistory OpenReadOnly(const std::filesystem::path& shown, const std::filesystem::path& path,
                           std::string_view parameters) {
    const auto sqlite = LoadSqlite();
    if (!sqlite) return sqlite.Problem().Within(Shown(shown));
    const SqliteCalls& sql = **sqlite;
    sqlite3* db = nullptr;
    const int opened =
        sql.open_v2(FileUri(path, parameters).c_str(), &db,
                    SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
    auto history = std::make_unique<FlashHistory>(sql, db, shown);
    if (opened != SQLITE_OK) return Failure(sql, db, shown);
    sql.extended_result_codes(db, 1);
    sql.busy_timeout(db, HistoryBusyTimeoutMs);
    const int version = SchemaVersion(sql, db);
    if (version < 0) return Failure(sql, db, shown);
    const int known = static_cast<int>(HistorySchemaSteps.size());
    if (version > known)
        return Refusal(shown, "written by a later version of TESKARO (schema " +
                                  std::to_string(version) + ", this one knows " +
                                  std::to_string(known) + "); left alone");
    return history;
}

}  // namespace

Expected<std::unique_ptr<FlashHistory>> OpenHistory(const std::filesystem::path& path) {
    // Two programs opening the history at once can meet SQLite's locks where its busy handler
    // does not wait (the switch to write-ahead logging of a new file): such an open is tried
    // again until the busy timeout has passed.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(HistoryBusyTimeoutMs);
    for (;;) {
        OpenedHistory opened = OpenHistoryOnce(path);
        const bool busy = !opened && opened.Problem().Code() == SQLITE_BUSY;
        if (!busy || std::chrono::steady_clock::now() > deadline) return opened;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Expected<std::unique_ptr<FlashHistory>> OpenHistoryToRead(const std::filesystem::path& path) {
    const ResolvedPath resolved = ResolveFolder(path);
    if (resolved.Error == ENOENT) return std::unique_ptr<FlashHistory>();
    if (resolved.Error != 0)
        return Refusal(path,
                       std::string("can't reach its folder: ") + std::strerror(resolved.Error));
    struct stat info {};
    if (lstat(resolved.Path.c_str(), &info) != 0 && errno == ENOENT)
        return std::unique_ptr<FlashHistory>();
    if (const auto problem = DatabaseFileProblem(resolved.Path)) return Refusal(path, *problem);
    if (const auto problem = UnsafeHistoryProblem(resolved.Path)) return Unsafe(path, *problem);
    OpenedHistory opened = OpenReadOnly(path, resolved.Path, "mode=ro");
    // A write-ahead log's index that can be neither found nor made (a read-only mount, another
    // user's folder, a full disk) leaves one way to read it: as a file nobody writes meanwhile.
    if (!opened && !IsDamagedHistoryFailure(opened.Problem()) &&
        opened.Problem().Code() != SQLITE_BUSY && opened.Problem().Code() != 0) {
        OpenedHistory immutable = OpenReadOnly(path, resolved.Path, "mode=ro&immutable=1");
        if (immutable || IsDamagedHistoryFailure(immutable.Problem())) return immutable;
    }
    return opened;
}

}  // namespace teskaro
