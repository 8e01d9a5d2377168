#include "FlashHistory.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "Echo.h"
#include "HistorySchema.h"
#include "SimFirmwareStore.h"

namespace teskaro {
namespace {

constexpr std::string_view Columns =
    "started_at, front_end, adapter, target, model, revision_before, image_path, image_size, "
    "image_sha256, revision_installed, commands_sent, command_count, outcome, failed_command, "
    "status, sense, reason, duration_ms";
constexpr int ColumnCount = 18;

// The history's name in a line: it comes from the environment, so it is shown escaped.
std::string Shown(const std::filesystem::path& path) {
    return PrintableText(path.native(), PathEchoLimit);
}

// SQLite's words for the last failure, and the system's when a system call failed under it.
std::string Failure(sqlite3* db, const std::filesystem::path& path) {
    if (db == nullptr) return Shown(path) + ": out of memory";
    std::string text = Shown(path) + ": " + sqlite3_errmsg(db);
    if (const int error = sqlite3_system_errno(db); error != 0)
        text += std::string(" (") + std::strerror(error) + ")";
    return text;
}

// A prepared statement, finalized however the call ends.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql) {
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    [[nodiscard]] bool Ready() const { return statement_ != nullptr; }
    [[nodiscard]] sqlite3_stmt* Get() const { return statement_; }

    void Text(int index, std::string_view text) const {
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    // Bytes from a drive or a file name: kept exactly, whatever their encoding.
    void Bytes(int index, std::string_view bytes) const {
        sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
    }
    void Integer(int index, std::optional<std::int64_t> value) const {
        if (value)
            sqlite3_bind_int64(statement_, index, *value);
        else
            sqlite3_bind_null(statement_, index);
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

std::string ColumnBytes(sqlite3_stmt* row, int column) {
    const void* data = sqlite3_column_blob(row, column);
    const int length = sqlite3_column_bytes(row, column);
    if (data == nullptr || length <= 0) return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(length));
}

std::optional<std::int64_t> ColumnInteger(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) == SQLITE_NULL) return {};
    return sqlite3_column_int64(row, column);
}

std::optional<int> SmallInteger(sqlite3_stmt* row, int column) {
    const auto value = ColumnInteger(row, column);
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

std::chrono::system_clock::time_point FromUtcText(const std::string& text) {
    std::tm utc{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                    &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &ms) != 7)
        return {};
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::milliseconds(ms);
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
    statement.Text(17, attempt.Reason);
    statement.Integer(18, attempt.DurationMs);
}

DownloadAttempt ReadAttempt(sqlite3_stmt* row) {
    DownloadAttempt attempt;
    attempt.Id = sqlite3_column_int64(row, 0);
    attempt.Started = FromUtcText(ColumnBytes(row, 1));
    attempt.FrontEnd = ColumnBytes(row, 2);
    attempt.Adapter = SmallInteger(row, 3);
    attempt.Target = SmallInteger(row, 4);
    attempt.Model = ColumnBytes(row, 5);
    attempt.RevisionBefore = ColumnBytes(row, 6);
    attempt.ImagePath = ColumnBytes(row, 7);
    attempt.ImageSize = ColumnInteger(row, 8).value_or(0);
    attempt.ImageSha256 = ColumnBytes(row, 9);
    attempt.RevisionInstalled = ColumnBytes(row, 10);
    attempt.CommandsSent = SmallInteger(row, 11);
    attempt.CommandCount = SmallInteger(row, 12).value_or(0);
    attempt.Outcome = OutcomeFromName(ColumnBytes(row, 13)).value_or(AttemptOutcome::Interrupted);
    attempt.FailedCommand = SmallInteger(row, 14).value_or(0);
    attempt.Status = SmallInteger(row, 15);
    attempt.Sense = ColumnBytes(row, 16);
    attempt.Reason = ColumnBytes(row, 17);
    attempt.DurationMs = ColumnInteger(row, 18).value_or(0);
    return attempt;
}

bool Execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

int HistorySchemaVersion(sqlite3* db) {
    Statement statement(db, "PRAGMA user_version");
    if (!statement.Ready() || sqlite3_step(statement.Get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int(statement.Get(), 0);
}

std::string MigrateHistory(sqlite3* db, std::span<const std::string_view> steps) {
    const int target = static_cast<int>(steps.size());
    for (;;) {
        // IMMEDIATE takes the write lock now, so the version read below is the one we change.
        if (!Execute(db, "BEGIN IMMEDIATE")) return sqlite3_errmsg(db);
        const int version = HistorySchemaVersion(db);
        if (version < 0 || version > target) {
            std::string error = version < 0 ? std::string(sqlite3_errmsg(db))
                                            : "written by a later version of TESKARO (schema " +
                                                  std::to_string(version) + ", this one knows " +
                                                  std::to_string(target) + "); left alone";
            Execute(db, "ROLLBACK");
            return error;
        }
        if (version == target) {
            Execute(db, "COMMIT");
            return {};
        }
        const std::string step(steps[static_cast<std::size_t>(version)]);
        const std::string setVersion = "PRAGMA user_version = " + std::to_string(version + 1);
        if (!Execute(db, step.c_str()) || !Execute(db, setVersion.c_str()) ||
            !Execute(db, "COMMIT")) {
            std::string error = sqlite3_errmsg(db);
            Execute(db, "ROLLBACK");
            return "can't bring the schema from version " + std::to_string(version) + " to " +
                   std::to_string(version + 1) + ": " + error;
        }
    }
}

FlashHistory::FlashHistory(sqlite3* db, std::filesystem::path path)
    : db_(db), path_(std::move(path)) {}

FlashHistory::~FlashHistory() {
    sqlite3_close(db_);
}

HistoryWrite FlashHistory::Record(const DownloadAttempt& attempt) {
    if (attempt.Id != 0) {
        std::string sql = "UPDATE attempts SET (" + std::string(Columns) + ") = (";
        for (int i = 1; i <= ColumnCount; ++i) sql += (i > 1 ? ",?" : "?");
        sql += ") WHERE id = ?";
        const Statement update(db_, sql);
        if (!update.Ready()) return {0, Failure(db_, path_)};
        BindAttempt(update, attempt);
        sqlite3_bind_int64(update.Get(), ColumnCount + 1, attempt.Id);
        if (sqlite3_step(update.Get()) != SQLITE_DONE) return {0, Failure(db_, path_)};
        if (sqlite3_changes(db_) == 1) return {attempt.Id, {}};
    }
    std::string sql = "INSERT INTO attempts (" + std::string(Columns) + ") VALUES (";
    for (int i = 1; i <= ColumnCount; ++i) sql += (i > 1 ? ",?" : "?");
    sql += ")";
    const Statement insert(db_, sql);
    if (!insert.Ready()) return {0, Failure(db_, path_)};
    BindAttempt(insert, attempt);
    if (sqlite3_step(insert.Get()) != SQLITE_DONE) return {0, Failure(db_, path_)};
    return {sqlite3_last_insert_rowid(db_), {}};
}

HistoryRead FlashHistory::Newest(int limit) {
    HistoryRead read;
    const Statement select(db_, "SELECT id, " + std::string(Columns) +
                                    " FROM attempts ORDER BY started_at DESC, id DESC LIMIT ?");
    if (!select.Ready()) return {{}, Failure(db_, path_)};
    sqlite3_bind_int(select.Get(), 1, limit);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.Get())) == SQLITE_ROW)
        read.Attempts.push_back(ReadAttempt(select.Get()));
    if (step != SQLITE_DONE) return {{}, Failure(db_, path_)};
    return read;
}

namespace {

HistoryOpen OpenHistoryOnce(const std::filesystem::path& path) {
    std::error_code error;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    if (!IsPlainFileOrAbsent(path)) return {nullptr, Shown(path) + ": not a plain file"};

    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    auto history = std::make_unique<FlashHistory>(db, path);
    if (opened != SQLITE_OK) return {nullptr, Failure(db, path)};
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, HistoryBusyTimeoutMs);

    // Write-ahead logging lets a reader and one writer work at once, and two writers take turns
    // within the busy timeout.
    {
        const Statement journal(db, "PRAGMA journal_mode = WAL");
        if (!journal.Ready() || sqlite3_step(journal.Get()) != SQLITE_ROW)
            return {nullptr, Failure(db, path)};
        const auto* mode = sqlite3_column_text(journal.Get(), 0);
        if (mode == nullptr || std::string_view(reinterpret_cast<const char*>(mode)) != "wal")
            return {nullptr, Shown(path) + ": can't use write-ahead logging"};
    }
    if (!Execute(db, "PRAGMA synchronous = NORMAL")) return {nullptr, Failure(db, path)};
    if (std::string migrated = MigrateHistory(db); !migrated.empty())
        return {nullptr, Shown(path) + ": " + migrated};
    return {std::move(history), {}};
}

}  // namespace

HistoryOpen OpenHistory(const std::filesystem::path& path) {
    // Two programs opening the history at once can meet SQLite's locks where its busy handler
    // does not wait (the switch to write-ahead logging of a new file): such an open is tried
    // again until the busy timeout has passed.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(HistoryBusyTimeoutMs);
    for (;;) {
        HistoryOpen opened = OpenHistoryOnce(path);
        const bool busy =
            !opened.History && opened.Error.find("database is locked") != std::string::npos;
        if (!busy || std::chrono::steady_clock::now() > deadline) return opened;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace teskaro
