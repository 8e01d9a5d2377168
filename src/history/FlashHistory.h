// The flash history: every download attempt, from the window and from the command line, kept in
// an SQLite database, newest first on demand. A failure of the database never reaches a flash:
// every call reports it as a value and the caller decides whether to say so.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DownloadAttempt.h"
#include "Error.h"

struct sqlite3;

namespace teskaro {

struct SqliteCalls;

// How long a write, or a read, waits for another program's write to end before it gives up.
inline constexpr int HistoryBusyTimeoutMs = 3000;

// Every failure below is an Error whose line starts with the history's name, shown escaped, and
// whose code is SQLite's primary result code for the failure (SQLITE_BUSY, SQLITE_CORRUPT, ...),
// or 0 when the program itself refused (a link, a folder, a later schema), or UnsafeHistoryCode
// when another user could have written it.
inline constexpr int UnsafeHistoryCode = -1;

// What a read gives: the attempts, newest first.
struct HistoryRead {
    std::vector<DownloadAttempt> Attempts;
    // Rows that fail their own checks (no id, no outcome, no time): counted, never shown.
    int Damaged = 0;
};

// A failure that may pass if tried again a little later: another program's lock, a full disk.
bool IsPassingHistoryFailure(const Error& failure);
// The history is refused because someone else could have written it: its folder is another
// user's, or group or others may write in it without the sticky bit; or the database, its
// write-ahead log or its index is another user's file or no plain file.
bool IsUnsafeHistoryFailure(const Error& failure);
// SQLite found the file damaged or not a database at all: the one case where moving it aside
// and starting anew is the advice.
bool IsDamagedHistoryFailure(const Error& failure);

// Each attempt of a read in turn, to be shown at once: the attempt is only lent for the call.
using AttemptShower = std::function<void(const DownloadAttempt&)>;

class FlashHistory {
public:
    // db: opened through sql, the calls it is used with for its whole life.
    FlashHistory(const SqliteCalls& sql, sqlite3* db, std::filesystem::path path);
    ~FlashHistory();
    FlashHistory(const FlashHistory&) = delete;
    FlashHistory& operator=(const FlashHistory&) = delete;

    // Adds attempt as a new row when its Id is 0; otherwise replaces the row it names (added
    // anew if that row is gone). Gives the attempt's row.
    Expected<std::int64_t> Record(const DownloadAttempt& attempt);
    // The commands sent so far into the row id names, and nothing else: one small UPDATE, for a
    // download that is still going. Gives whether the row was there.
    Expected<bool> RecordCommandsSent(std::int64_t id, int commandsSent);
    // Up to limit rows, the one started last first: the attempts, and the damaged ones counted.
    Expected<HistoryRead> Newest(int limit);
    // Up to limit rows (every row when there is no limit), the one started last first, each
    // given to show as it is read and none kept: a history of a million rows is shown in the
    // memory of one. Gives how many rows were damaged (counted, never shown). A failure may come
    // after some attempts were shown already.
    Expected<int> ShowNewest(std::optional<int> limit, const AttemptShower& show);
    // The attempts whose drive has not been seen since a new boot, oldest first.
    Expected<std::vector<DownloadAttempt>> Pending();
    // The newest attempt on the drive at (adapter, target), or on one with the serial given
    // (when not empty), that wanted takes: the caller tells which of them were the same drive.
    // Rows are read newest first only until one is taken.
    Expected<std::optional<DownloadAttempt>> NewestAt(
        int adapter, int target, std::string_view serial,
        const std::function<bool(const DownloadAttempt&)>& wanted);
    // How long the drive took to answer the final command in the newest successes of model, up
    // to limit of them, newest first; none from a history older than these times.
    Expected<std::vector<std::int64_t>> FinalCommandTimes(std::string_view model, int limit);
    // The activation of the row attempt.Id names, its boot, when it changed and the revision
    // after, and nothing else. Gives whether the row was there.
    Expected<bool> RecordActivation(const DownloadAttempt& attempt);
    // SQLite's integrity check over the whole database: "ok" alone, or one line for each problem
    // it found.
    Expected<std::vector<std::string>> CheckIntegrity();
    // How long a write waits for another program's lock from now on.
    void WaitForLocks(std::chrono::milliseconds wait);

    [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

private:
    const SqliteCalls& sql_;
    sqlite3* db_;
    std::filesystem::path path_;
};

// How long a model's final command usually takes: the median (p50) and the 95th percentile of
// its last successes' times, by nearest rank, and how many successes they come from.
struct UsualFinalCommand {
    std::chrono::milliseconds P50{0};
    std::chrono::milliseconds P95{0};
    int Successes = 0;
};
// The successes a usual time is taken over: the newest of them, so that a model's drives are
// judged by what they do now; and the fewest that make one, below which a range would be a
// guess and none is given.
inline constexpr int UsualFinalCommandSuccesses = 200;
inline constexpr std::size_t UsualFinalCommandMinimum = 3;
// The usual time of the times given, or nothing when there are fewer than the minimum.
std::optional<UsualFinalCommand> UsualFinalCommandOf(std::vector<std::int64_t> times);

// A moment as the history writes it: UTC to the millisecond, 2026-12-15T10:30:00.123Z.
std::string UtcTimeText(std::chrono::system_clock::time_point when);

// Opens the history at path to write it, making it and its folder when missing: write-ahead
// logging, a busy timeout, and the schema brought up to the current version. Links on the way to
// the folder are followed as anywhere else; the database itself must be a plain file of this
// user's, not a link to one, and nobody else may have written it (IsUnsafeHistoryFailure). A
// database written by a newer version of the program, or any SQLite failure, is an error.
Expected<std::unique_ptr<FlashHistory>> OpenHistory(const std::filesystem::path& path);

// Opens the history at path to read it, and nothing more: no file or folder is made, nothing is
// written, and read access is all it needs (a read-only mount); but it is refused, as to write,
// when someone else could have written it. A writer's lock is waited out for the busy timeout. A
// missing file is no history and no error: a null pointer.
Expected<std::unique_ptr<FlashHistory>> OpenHistoryToRead(const std::filesystem::path& path);

}  // namespace teskaro
