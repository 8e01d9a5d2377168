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

// How long a write waits for another program's write to end before it gives up.
inline constexpr int HistoryBusyTimeoutMs = 3000;

struct HistoryWrite {
    std::int64_t Id = 0;  // the attempt's row; 0 when Error is set
    std::string Error;    // empty when recorded
};

struct HistoryRead {
    std::vector<DownloadAttempt> Attempts;
    std::string Error;  // empty when read
};

class FlashHistory {
public:
    explicit FlashHistory(sqlite3* db, std::filesystem::path path);
    ~FlashHistory();
    FlashHistory(const FlashHistory&) = delete;
    FlashHistory& operator=(const FlashHistory&) = delete;

    // Adds attempt as a new row when its Id is 0; otherwise replaces the row it names (added
    // anew if that row is gone).
    HistoryWrite Record(const DownloadAttempt& attempt);
    // Up to limit attempts, the one started last first.
    HistoryRead Newest(int limit);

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
};

// Every Error is one phrase that starts with the history's name, shown escaped.
// Opens the history at path, making it and its folder when missing: write-ahead logging, a busy
// timeout, and the schema brought up to the current version. A path that is not a plain file,
// a database written by a newer version of the program, or any SQLite failure gives Error.
HistoryOpen OpenHistory(const std::filesystem::path& path);

}  // namespace teskaro
