// The flash history: every download attempt, from the window and from the command line, kept in
// an SQLite database, newest first on demand. A failure of the database never reaches a flash:
// every call reports it as a value and the caller decides whether to say so.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DownloadAttempt.h"

struct sqlite3;

namespace teskaro {

// How long a write, or a read, waits for another program's write to end before it gives up.
inline constexpr int HistoryBusyTimeoutMs = 3000;

// Code, in each result below: SQLite's primary result code for the failure (SQLITE_BUSY,
// SQLITE_CORRUPT, ...), or 0 when the program itself refused (a link, a folder, a later schema).

struct HistoryWrite {
    std::int64_t Id = 0;  // the attempt's row; 0 when Error is set
    std::string Error;    // empty when recorded
    int Code = 0;
};

struct HistoryRead {
    std::vector<DownloadAttempt> Attempts;
    // Rows that fail their own checks (no id, no outcome, no time): counted, never shown.
    int Damaged = 0;
    std::string Error;  // empty when read
    int Code = 0;
};

// SQLite's integrity check: "ok" alone, or one line for each problem it found.
struct HistoryCheck {
    std::vector<std::string> Findings;
    std::string Error;  // the check could not run
    int Code = 0;
};

// A failure that may pass if tried again a little later: another program's lock, a full disk.
bool IsPassingHistoryFailure(int code);
// SQLite found the file damaged or not a database at all: the one case where moving it aside
// and starting anew is the advice.
bool IsDamagedHistoryFailure(int code);

class FlashHistory {
public:
    explicit FlashHistory(sqlite3* db, std::filesystem::path path);
    ~FlashHistory();
    FlashHistory(const FlashHistory&) = delete;
    FlashHistory& operator=(const FlashHistory&) = delete;

    // Adds attempt as a new row when its Id is 0; otherwise replaces the row it names (added
    // anew if that row is gone).
    HistoryWrite Record(const DownloadAttempt& attempt);
    // Up to limit rows, the one started last first: the attempts, and the damaged ones counted.
    HistoryRead Newest(int limit);
    // SQLite's integrity check over the whole database.
    HistoryCheck CheckIntegrity();
    // How long a write waits for another program's lock from now on.
    void WaitForLocks(std::chrono::milliseconds wait);

    [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

private:
    sqlite3* db_;
    std::filesystem::path path_;
};

// A moment as the history writes it: UTC to the millisecond, 2026-12-15T10:30:00.123Z.
std::string UtcTimeText(std::chrono::system_clock::time_point when);

struct HistoryOpen {
    std::unique_ptr<FlashHistory> History;  // null when Error is set
    std::string Error;
    int Code = 0;
};

// Every Error is one phrase that starts with the history's name, shown escaped.
// Opens the history at path to write it, making it and its folder when missing: write-ahead
// logging, a busy timeout, and the schema brought up to the current version. Links on the way to
// the folder are followed as anywhere else; the database itself must be a plain file of this
// user's, not a link to one. A database written by a newer version of the program, or any SQLite
// failure, gives Error.
HistoryOpen OpenHistory(const std::filesystem::path& path);

// Opens the history at path to read it, and nothing more: no file or folder is made, nothing is
// written, and read access is all it needs (a read-only mount, another user's file). A writer's
// lock is waited out for the busy timeout. A missing file gives neither History nor Error.
HistoryOpen OpenHistoryToRead(const std::filesystem::path& path);

}  // namespace teskaro
