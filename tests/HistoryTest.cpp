// The flash history's store: what a row keeps, newest first, the schema's migration from older
// databases, two programs writing at once, and databases that can't be used.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "ActivationCheck.h"
#include "ExpectedValue.h"
#include "FlashHistory.h"
#include "HistoryRecorder.h"
#include "HistorySchema.h"
#include "TempDir.h"

namespace teskaro {
namespace {

using testing::TempDir;
using testing::ValueOrFail;
using namespace std::chrono_literals;

// The values are mostly non-default and unlike each other, so a column that is dropped or swapped
// on the way through the store shows up in ExpectSame. Id is left alone: a test that wants to
// update a row copies in the id Record gave it.
DownloadAttempt SampleAttempt() {
    DownloadAttempt attempt;
    // The time ends in 123 ms, so a store that kept only whole seconds would read back a different
    // Started.
    attempt.Started = std::chrono::system_clock::time_point(1765795802123ms);
    attempt.FrontEnd = "window";
    attempt.Adapter = 1;
    attempt.Target = 3;
    // The explicit length fixes the model at 24 bytes whatever they hold. 0xff can't occur in
    // UTF-8 and 0x01 is a control character, so treating the model as ordinary text anywhere on
    // the way would alter it.
    attempt.Model = std::string("TESKARO CDR-S2\xff\x01       ", 24);
    attempt.RevisionBefore = "1.00";
    // A lone 0xe9 before the dot is not valid UTF-8 but is a legal byte in a Linux file name, so
    // the path has to be kept as bytes too.
    attempt.ImagePath = "/media/fw\xe9.bin";
    attempt.ImageSize = 524288;
    attempt.ImageSha256 = std::string(64, 'a');
    attempt.RevisionInstalled = "2.00";
    attempt.CommandsSent = 3;
    attempt.CommandCount = 9;
    attempt.Outcome = AttemptOutcome::CommandFailed;
    attempt.FailedCommand = 3;
    attempt.Status = 4;
    attempt.Sense = "MEDIUM ERROR";
    attempt.Reason = "";
    attempt.DurationMs = 1234;
    return attempt;
}

void ExpectSame(const DownloadAttempt& read, const DownloadAttempt& written) {
    EXPECT_EQ(read.Started, written.Started);
    EXPECT_EQ(read.FrontEnd, written.FrontEnd);
    EXPECT_EQ(read.Adapter, written.Adapter);
    EXPECT_EQ(read.Target, written.Target);
    EXPECT_EQ(read.Model, written.Model);
    EXPECT_EQ(read.RevisionBefore, written.RevisionBefore);
    EXPECT_EQ(read.ImagePath, written.ImagePath);
    EXPECT_EQ(read.ImageSize, written.ImageSize);
    EXPECT_EQ(read.ImageSha256, written.ImageSha256);
    EXPECT_EQ(read.RevisionInstalled, written.RevisionInstalled);
    EXPECT_EQ(read.CommandsSent, written.CommandsSent);
    EXPECT_EQ(read.CommandCount, written.CommandCount);
    EXPECT_EQ(read.Outcome, written.Outcome);
    EXPECT_EQ(read.FailedCommand, written.FailedCommand);
    EXPECT_EQ(read.Status, written.Status);
    EXPECT_EQ(read.Sense, written.Sense);
    EXPECT_EQ(read.Reason, written.Reason);
    EXPECT_EQ(read.DurationMs, written.DurationMs);
    EXPECT_EQ(read.FinalCommandMs, written.FinalCommandMs);
}

// Opens for writing, creating the database when it isn't there. A failed check inside a helper
// doesn't stop the test that called it, which is what an ASSERT_TRUE on the returned pointer is
// for.
std::unique_ptr<FlashHistory> Open(const std::filesystem::path& path) {
    return ValueOrFail(OpenHistory(path));
}

// The history at path opened to read; null, and the test failed, when it can't be.
std::unique_ptr<FlashHistory> OpenToRead(const std::filesystem::path& path) {
    // OpenHistoryToRead succeeds with a null pointer when there is no history, so the pointer
    // needs a check of its own besides the one for errors.
    auto reader = ValueOrFail(OpenHistoryToRead(path));
    EXPECT_TRUE(reader) << "no history at " << path;
    return reader;
}

// A plain SQLite connection of the test's own, to look at or prepare a database from outside.
class RawDatabase {
public:
    // sqlite3_open makes a database that doesn't exist yet, which the migration tests use to
    // prepare one that the program has not touched.
    explicit RawDatabase(const std::filesystem::path& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    }
    ~RawDatabase() { sqlite3_close(db_); }
    // sqlite3_exec takes several statements separated by semicolons. The message after the check
    // is built only when the check fails, by which time error has been filled in; SQLite allocated
    // that text, so sqlite3_free releases it, and accepts null.
    void Run(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << sql << ": " << (error ? error : "");
        sqlite3_free(error);
    }
    // Gives the first column of the first row as text. Bad SQL, no row and a NULL value all come
    // back as an empty string, so compare with a non-empty value to prove that something was read.
    std::string Text(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
        std::string text;
        if (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            const auto* value = sqlite3_column_text(statement, 0);
            text = value ? reinterpret_cast<const char*>(value) : "";
        }
        // The pointer from sqlite3_column_text is valid only until the statement is finalized, so
        // the text has been copied by now.
        sqlite3_finalize(statement);
        return text;
    }
    sqlite3* Get() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

TEST(FlashHistoryTest, KeepsEveryFieldByteForByteAndUpdatesTheRowItWasGiven) {
    TempDir dir;
    // The state folder doesn't exist yet; opening the history has to make it.
    auto history = Open(dir.Path() / "state" / "history.db");
    ASSERT_TRUE(history);
    DownloadAttempt attempt = SampleAttempt();
    const std::int64_t first = ValueOrFail(history->Record(attempt));
    ASSERT_GT(first, 0);

    // The id chooses between the two kinds of write: without one Record adds a row and returns its
    // id, with one it rewrites that row.
    attempt.Id = first;
    attempt.Outcome = AttemptOutcome::Done;
    // Some fields go back to zero or empty here. An update that skipped such values would leave
    // the old failed command 3 and "MEDIUM ERROR" in a row that now says Done, and ExpectSame
    // would catch it.
    attempt.FailedCommand = 0;
    attempt.Status = 1;
    attempt.Sense = "";
    attempt.CommandsSent = 9;
    EXPECT_EQ(ValueOrFail(history->Record(attempt)), first) << "the same attempt, one row";

    const HistoryRead read = ValueOrFail(history->Newest(10));
    ASSERT_EQ(read.Attempts.size(), 1u);
    EXPECT_EQ(read.Attempts[0].Id, first);
    ExpectSame(read.Attempts[0], attempt);
}

TEST(FlashHistoryTest, UnknownFieldsStayUnknown) {
    TempDir dir;
    auto history = Open(dir.File("history.db"));
    ASSERT_TRUE(history);
    // Only the front end and the outcome are filled in. The row must still be accepted, and Newest
    // must return it as an attempt, not count it as damaged.
    DownloadAttempt attempt;
    attempt.FrontEnd = "cli";
    attempt.Outcome = AttemptOutcome::Interrupted;
    ASSERT_GT(ValueOrFail(history->Record(attempt)), 0);
    const HistoryRead read = ValueOrFail(history->Newest(1));
    ASSERT_EQ(read.Attempts.size(), 1u);
    // What was not known when the attempt was recorded must read back as unset, not as some
    // plausible number.
    EXPECT_FALSE(read.Attempts[0].Adapter);
    EXPECT_FALSE(read.Attempts[0].Target);
    EXPECT_FALSE(read.Attempts[0].CommandsSent);
    EXPECT_FALSE(read.Attempts[0].Status);
    EXPECT_EQ(read.Attempts[0].Outcome, AttemptOutcome::Interrupted);
}

TEST(FlashHistoryTest, NewestComesFirstAndTheLimitHolds) {
    TempDir dir;
    auto history = Open(dir.File("history.db"));
    ASSERT_TRUE(history);
    // Recorded out of order: the order shown is the order they started in.
    for (const int minute : {2, 5, 1, 4, 3}) {
        DownloadAttempt attempt = SampleAttempt();
        attempt.Started += std::chrono::minutes(minute);
        // DurationMs doubles as a label here, so the checks below can tell which minute each row
        // came from.
        attempt.DurationMs = minute;
        ASSERT_GT(ValueOrFail(history->Record(attempt)), 0);
    }
    // The starts are at minutes 2, 5, 1, 4, 3 in order of writing. Sorted by start, the newest
    // three are 5, 4, 3; sorted by id they would be 3, 4, 1, so the two orders can't be mistaken
    // for each other.
    const HistoryRead read = ValueOrFail(history->Newest(3));
    ASSERT_EQ(read.Attempts.size(), 3u);
    EXPECT_EQ(read.Attempts[0].DurationMs, 5);
    EXPECT_EQ(read.Attempts[1].DurationMs, 4);
    EXPECT_EQ(read.Attempts[2].DurationMs, 3);
}

TEST(FlashHistoryTest, UsesWriteAheadLoggingAndTheCurrentSchema) {
    TempDir dir;
    const auto path = dir.File("history.db");
    ASSERT_TRUE(Open(path));
    RawDatabase raw(path);
    // Write-ahead logging is recorded in the database file itself, so a plain connection that
    // never asked for it still reports it.
    EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "wal");
    // user_version holds the number of schema steps applied, so a current database has exactly as
    // many as the list.
    EXPECT_EQ(raw.Text("PRAGMA user_version"), std::to_string(HistorySchemaSteps.size()));
}

TEST(HistoryMigrationTest, AVersionZeroDatabaseIsBroughtToTheCurrentSchemaAndKeepsWhatItHeld) {
    TempDir dir;
    const auto path = dir.File("history.db");
    {
        // Version 0 with something in it already: the migration adds, it does not start over.
        RawDatabase raw(path);
        raw.Run("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('kept')");
        // SQLite gives a new database user_version 0, so one made by any other tool looks like a
        // history with no steps applied yet.
        EXPECT_EQ(raw.Text("PRAGMA user_version"), "0");
    }
    auto history = Open(path);
    ASSERT_TRUE(history);
    EXPECT_GT(ValueOrFail(history->Record(SampleAttempt())), 0);
    // The history is closed first, so what follows is read back by a fresh connection and not from
    // the state of the one that wrote it.
    history.reset();
    RawDatabase raw(path);
    EXPECT_EQ(raw.Text("PRAGMA user_version"), std::to_string(HistorySchemaSteps.size()));
    EXPECT_EQ(raw.Text("SELECT text FROM notes"), "kept");
    EXPECT_EQ(raw.Text("SELECT count(*) FROM attempts"), "1");
}

// SQLite's plan for query (the one that reads the newest attempts), one line a step.
std::string QueryPlan(RawDatabase& raw, const std::string& query = NewestAttemptsQuery()) {
    std::string plan;
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "EXPLAIN QUERY PLAN " + query;
    EXPECT_EQ(sqlite3_prepare_v2(raw.Get(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw.Get());
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW)
        plan +=
            reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)) + std::string("\n");
    sqlite3_finalize(statement);
    return plan;
}

// A database left at each earlier version, with rows in it once it has the table, is brought to
// the current one by the next open to write: every row kept as it was, and the newest found
// through the index rather than by sorting the whole table.
TEST(HistoryMigrationTest, EveryEarlierVersionIsBroughtToTheCurrentOneWithItsRowsKept) {
    const std::size_t current = HistorySchemaSteps.size();
    for (std::size_t version = 0; version < current; ++version) {
        SCOPED_TRACE("from version " + std::to_string(version));
        TempDir dir;
        const auto path = dir.File("history.db");
        const bool hasTable = version >= 1;
        {
            RawDatabase raw(path);
            const std::vector<std::string_view> earlier(HistorySchemaSteps.begin(),
                                                        HistorySchemaSteps.begin() + version);
            ASSERT_FALSE(MigrateHistory(raw.Get(), earlier));
            ASSERT_EQ(HistorySchemaVersion(raw.Get()), static_cast<int>(version));
            if (hasTable)
                raw.Run(
                    "INSERT INTO attempts (id, started_at, front_end, adapter, target, model, "
                    "image_path, image_size, command_count, outcome, duration_ms) VALUES "
                    "(7, '2026-12-15T10:30:00.000Z', 'cli', 0, 1, X'54455300FF', '/fw.bin', "
                    "512, 9, 'done', 40),"
                    "(3, '2026-12-16T08:00:00.500Z', 'window', NULL, NULL, NULL, '/b.bin', 0, "
                    "0, 'refused', 0),"
                    "(9, '2026-12-15T10:30:00.000Z', 'cli', 1, 2, 'M', '/c.bin', 1, 1, "
                    "'interrupted', 5)");
        }
        if (hasTable) {
            // Read as it is, before anything brings it up to date: what it does not keep is
            // read as nothing.
            auto reader = OpenToRead(path);
            ASSERT_TRUE(reader);
            const HistoryRead read = ValueOrFail(reader->Newest(10));
            ASSERT_EQ(read.Attempts.size(), 3u);
            EXPECT_EQ(read.Attempts[2].Activation, ActivationState::None);
            EXPECT_TRUE(ValueOrFail(reader->Pending()).empty());
        }
        {
            auto history = Open(path);
            ASSERT_TRUE(history);
            const HistoryRead read = ValueOrFail(history->Newest(10));
            EXPECT_EQ(read.Damaged, 0);
            std::vector<std::int64_t> ids;
            for (const auto& attempt : read.Attempts) ids.push_back(attempt.Id);
            // Newest first; two that started at the same moment, the later row first.
            EXPECT_EQ(
                ids, hasTable ? std::vector<std::int64_t>({3, 9, 7}) : std::vector<std::int64_t>());
            if (hasTable) {
                EXPECT_EQ(read.Attempts[2].Model, std::string("TES\0\xff", 5));
                EXPECT_EQ(read.Attempts[2].ImageSize, 512);
                EXPECT_EQ(read.Attempts[0].FrontEnd, "window");
                EXPECT_FALSE(read.Attempts[0].Adapter);
                // A download done before activations were kept is not pending: nothing is
                // known of the boot it was done in.
                for (const auto& attempt : read.Attempts) {
                    EXPECT_EQ(attempt.Activation, ActivationState::None);
                    EXPECT_TRUE(attempt.Serial.empty());
                    // Nor how long a final command took: not a time of zero.
                    EXPECT_FALSE(attempt.FinalCommandMs);
                }
                // A drive's last attempt is found at its address in an old row too.
                const auto last = ValueOrFail(LastAttemptOn(*history, {1, 2, "M", "", ""}));
                ASSERT_TRUE(last);
                EXPECT_EQ(last->Id, 9);
                EXPECT_TRUE(ValueOrFail(history->FinalCommandTimes("M", 10)).empty());
                EXPECT_TRUE(ValueOrFail(history->Pending()).empty());
            }
        }
        RawDatabase raw(path);
        EXPECT_EQ(HistorySchemaVersion(raw.Get()), static_cast<int>(current));
        EXPECT_EQ(raw.Text("SELECT count(*) FROM attempts"), hasTable ? "3" : "0");
        EXPECT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
        const std::string plan = QueryPlan(raw);
        EXPECT_NE(plan.find("USING INDEX attempts_newest"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << "sorts every row:\n" << plan;
        // A drive's attempts: one lookup by its address and one by its serial, merged in their
        // order, never a walk of the newest-first index nor a sort.
        const std::string at = QueryPlan(raw, NewestAtQuery(static_cast<int>(current)));
        EXPECT_NE(at.find("SEARCH attempts USING INDEX attempts_at (adapter=? AND target=?)"),
                  std::string::npos)
            << at;
        EXPECT_NE(at.find("SEARCH attempts USING INDEX attempts_serial (serial=?)"),
                  std::string::npos)
            << at;
        EXPECT_EQ(at.find("SCAN"), std::string::npos) << at;
        EXPECT_EQ(at.find("TEMP B-TREE"), std::string::npos) << at;
        // A model's final command times: from the index alone.
        const std::string times = QueryPlan(raw, FinalCommandTimesQuery());
        EXPECT_NE(times.find("SEARCH attempts USING COVERING INDEX attempts_final "
                             "(model=? AND outcome=?)"),
                  std::string::npos)
            << times;
        EXPECT_EQ(times.find("TEMP B-TREE"), std::string::npos) << times;
    }
}

// Only an attempt the drive answered the final command of has its time; a model's times are its
// newest successes', up to the limit, and no other model's nor failure's.
TEST(FlashHistoryTest, KeepsTheFinalCommandsTimeAndGivesAModelsNewestSuccessesTimes) {
    TempDir dir;
    auto history = Open(dir.File("history.db"));
    ASSERT_TRUE(history);
    struct Row {
        const char* Model;
        AttemptOutcome Outcome;
        std::optional<std::int64_t> FinalMs;
    };
    const Row rows[] = {
        {"CDR-S2", AttemptOutcome::Done, 8000},
        {"CDR-S2", AttemptOutcome::FinalCommandFailed, 60000},
        {"CDR-S2", AttemptOutcome::Done, 9000},
        {"CDR-X", AttemptOutcome::Done, 1000},
        {"CDR-S2", AttemptOutcome::Done, std::nullopt},  // a row of a program that kept none
        {"CDR-S2", AttemptOutcome::Done, 12000},
        {"CDR-S2", AttemptOutcome::Done, 0},  // an answer within the millisecond is a time
    };
    DownloadAttempt attempt = SampleAttempt();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        attempt.Id = 0;
        attempt.Started = SampleAttempt().Started + std::chrono::seconds(i);
        attempt.Model = rows[i].Model;
        attempt.Outcome = rows[i].Outcome;
        attempt.FinalCommandMs = rows[i].FinalMs;
        attempt.Id = ValueOrFail(history->Record(attempt));
    }
    const HistoryRead read = ValueOrFail(history->Newest(10));
    ASSERT_EQ(read.Attempts.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(read.Attempts[std::size(rows) - 1 - i].FinalCommandMs, rows[i].FinalMs) << i;
    EXPECT_EQ(ValueOrFail(history->FinalCommandTimes("CDR-S2", 10)),
              (std::vector<std::int64_t>{0, 12000, 9000, 8000}));
    EXPECT_EQ(ValueOrFail(history->FinalCommandTimes("CDR-S2", 2)),
              (std::vector<std::int64_t>{0, 12000}));
    EXPECT_TRUE(ValueOrFail(history->FinalCommandTimes("CDR", 10)).empty());
}

// p50 and p95 by nearest rank, and no range at all from fewer than the minimum of successes.
TEST(UsualFinalCommandTest, TakesTheNearestRankAndNeedsEnoughSuccesses) {
    struct Case {
        std::vector<std::int64_t> Times;
        std::optional<std::pair<std::int64_t, std::int64_t>> Usual;
    };
    std::vector<std::int64_t> oneToTwenty;
    for (std::int64_t i = 20; i >= 1; --i) oneToTwenty.push_back(i);
    const Case cases[] = {
        {{}, std::nullopt},
        {{8000, 9000}, std::nullopt},
        {{12000, 8000, 9000}, std::pair{9000, 12000}},
        {{5, 5, 5, 5}, std::pair{5, 5}},
        {oneToTwenty, std::pair{10, 19}},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(::testing::PrintToString(one.Times));
        const auto usual = UsualFinalCommandOf(one.Times);
        ASSERT_EQ(usual.has_value(), one.Usual.has_value());
        if (!usual) continue;
        EXPECT_EQ(usual->P50.count(), one.Usual->first);
        EXPECT_EQ(usual->P95.count(), one.Usual->second);
        EXPECT_EQ(usual->Successes, static_cast<int>(one.Times.size()));
    }
}

// A download that ends done is pending in the boot it was done in, with its serial; any other
// outcome has no activation. Both are kept as written.
TEST(ActivationTest, ADoneDownloadIsRecordedPendingInItsBoot) {
    TempDir dir;
    const auto path = dir.File("history.db");
    HistoryRecorder recorder(CommandLineFrontEnd, std::filesystem::path(path), {}, true);
    recorder.SetBoot("boot-a");
    DownloadAttempt done = SampleAttempt();
    done.Outcome = AttemptOutcome::Done;
    done.Serial = "SN-0001";
    recorder.Ended(done);
    DownloadAttempt failed = SampleAttempt();
    recorder.Ended(failed);
    recorder.Settle();

    auto history = Open(path);
    const HistoryRead read = ValueOrFail(history->Newest(10));
    ASSERT_EQ(read.Attempts.size(), 2u);
    for (const auto& attempt : read.Attempts) {
        if (attempt.Id == done.Id) {
            EXPECT_EQ(attempt.Activation, ActivationState::Pending);
            EXPECT_EQ(attempt.BootId, "boot-a");
            EXPECT_EQ(attempt.Serial, "SN-0001");
            EXPECT_TRUE(attempt.ActivationChanged);
        } else {
            EXPECT_EQ(attempt.Activation, ActivationState::None);
            EXPECT_TRUE(attempt.BootId.empty());
        }
    }
    const auto pending = ValueOrFail(history->Pending());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].Id, done.Id);
}

// What one pending download becomes at a scan, by what the drive found there reports.
struct ActivationCase {
    const char* Name;
    std::string Before;     // the drive's revision at the download
    std::string Installed;  // the image's
    std::string Boot;       // the machine's at the check (the download's was "boot-a")
    // The drive the scan finds.
    int Target = 3;
    std::string Serial;
    std::string RevisionNow;
    ActivationState Expected;
    bool Seen = true;
};

class ActivationCheckTest : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(ActivationCheckTest, SettlesAPendingDownloadOnlyAfterANewBootThatFindsItsDrive) {
    const ActivationCase& c = GetParam();
    TempDir dir;
    auto history = Open(dir.File("history.db"));
    DownloadAttempt attempt = SampleAttempt();
    attempt.Outcome = AttemptOutcome::Done;
    attempt.Serial = "SN-1";
    attempt.RevisionBefore = c.Before;
    attempt.RevisionInstalled = c.Installed;
    attempt.Activation = ActivationState::Pending;
    attempt.BootId = "boot-a";
    attempt.Id = ValueOrFail(history->Record(attempt));

    const SeenDrive drive{1, c.Target, attempt.Model, c.RevisionNow, c.Serial};
    const auto when = std::chrono::system_clock::time_point(1765800000000ms);
    const auto checked = ValueOrFail(CheckActivations(*history, c.Boot, {drive}, when));
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked[0].Seen, c.Seen);
    EXPECT_EQ(checked[0].Attempt.Activation, c.Expected);

    // What the history keeps now, and what the drive's last attempt says.
    const auto last = ValueOrFail(LastAttemptOn(*history, drive));
    ASSERT_EQ(last.has_value(), c.Seen);
    const auto read = ValueOrFail(history->Newest(1));
    ASSERT_EQ(read.Attempts.size(), 1u);
    EXPECT_EQ(read.Attempts[0].Activation, c.Expected);
    if (c.Expected != ActivationState::Pending) {
        EXPECT_EQ(read.Attempts[0].ActivationChanged, when);
        EXPECT_EQ(read.Attempts[0].RevisionAfter, c.RevisionNow);
        EXPECT_TRUE(ValueOrFail(history->Pending()).empty());
    } else {
        EXPECT_EQ(ValueOrFail(history->Pending()).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scans, ActivationCheckTest,
    ::testing::Values(
        ActivationCase{"Verified", "1.00", "2.00", "boot-b", 3, "SN-1", "2.00",
                       ActivationState::Verified},
        ActivationCase{"NotTaken", "1.00", "2.00", "boot-b", 3, "SN-1", "1.00",
                       ActivationState::NotTaken},
        ActivationCase{"Other", "1.00", "2.00", "boot-b", 3, "SN-1", "3.00",
                       ActivationState::Other},
        ActivationCase{"SameRevisionIsUnknown", "2.00", "2.00", "boot-b", 3, "SN-1", "2.00",
                       ActivationState::Unknown},
        // No new boot: the drive still reports its old revision, and that says nothing yet.
        ActivationCase{"SameBootStaysPending", "1.00", "2.00", "boot-a", 3, "SN-1", "1.00",
                       ActivationState::Pending},
        // The serial follows the drive to another address; without serials, the address.
        ActivationCase{"SerialAtAnotherAddress", "1.00", "2.00", "boot-b", 5, "SN-1", "2.00",
                       ActivationState::Verified},
        ActivationCase{"NoSerialSameAddress", "1.00", "2.00", "boot-b", 3, "", "2.00",
                       ActivationState::Verified},
        // Another drive at the same address (a swapped cable) settles nothing.
        ActivationCase{"OtherSerialSameAddress", "1.00", "2.00", "boot-b", 3, "SN-2", "2.00",
                       ActivationState::Pending, false},
        ActivationCase{"NotFound", "1.00", "2.00", "boot-b", 6, "", "2.00",
                       ActivationState::Pending, false},
        // A boot that can't be known tells nothing.
        ActivationCase{"NoBootKnown", "1.00", "2.00", "", 3, "SN-1", "2.00",
                       ActivationState::Pending}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST(HistoryMigrationTest, EachStepTakesOneVersionToTheNextAndRowsSurvive) {
    TempDir dir;
    const auto path = dir.File("history.db");
    // The first open creates the database and the next one finds it already current, so opening
    // twice must be harmless.
    ASSERT_TRUE(Open(path));
    {
        auto history = Open(path);
        ASSERT_GT(ValueOrFail(history->Record(SampleAttempt())), 0);
    }
    // A later schema: today's steps and one more.
    std::vector<std::string_view> steps(HistorySchemaSteps.begin(), HistorySchemaSteps.end());
    // Adding a column with a default gives the rows already there that default, which is how the
    // test sees that the old row went through the step.
    steps.push_back("ALTER TABLE attempts ADD COLUMN firmware_note TEXT DEFAULT 'none'");
    RawDatabase raw(path);
    // A MaybeError that is false means no error, so EXPECT_FALSE asks for success. The version
    // already equals the number of today's steps, so only the added step is due.
    EXPECT_FALSE(MigrateHistory(raw.Get(), steps));
    EXPECT_EQ(HistorySchemaVersion(raw.Get()), static_cast<int>(steps.size()));
    EXPECT_EQ(raw.Text("SELECT firmware_note FROM attempts"), "none");
    EXPECT_EQ(raw.Text("SELECT count(*) FROM attempts"), "1");
    // Run again: nothing left to do.
    EXPECT_FALSE(MigrateHistory(raw.Get(), steps));
    // Adding a column that exists is an error in SQLite, so a second run without one shows that
    // the step was skipped, not repeated.
    EXPECT_EQ(HistorySchemaVersion(raw.Get()), static_cast<int>(steps.size()));
}

TEST(HistoryMigrationTest, AFailingStepLeavesTheVersionItFound) {
    TempDir dir;
    RawDatabase raw(dir.File("history.db"));
    // The first step succeeds and takes the version from 0 to 1. The second creates the same table
    // again, which SQLite refuses.
    const std::vector<std::string_view> steps{"CREATE TABLE a (x)", "CREATE TABLE a (y)"};
    const MaybeError error = MigrateHistory(raw.Get(), steps);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->Message().starts_with("can't bring the schema from version 1 to 2: "))
        << error->Message();
    EXPECT_EQ(error->Code(), SQLITE_ERROR) << "SQLite's code for the step that failed";
    // The step that worked stays counted: the version moves with each step, not once at the end,
    // so it tells how far the schema got.
    EXPECT_EQ(HistorySchemaVersion(raw.Get()), 1);
}

TEST(HistoryMigrationTest, ADatabaseOfALaterVersionIsLeftAlone) {
    TempDir dir;
    const auto path = dir.File("history.db");
    {
        // The scope closes this connection before the history is opened, so nothing but the
        // version number can be the reason for the refusal.
        RawDatabase raw(path);
        raw.Run("PRAGMA user_version = 99");
    }
    const auto opened = OpenHistory(path);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.Problem().Message().find("later version"), std::string::npos)
        << opened.Problem().Message();
    // A zero code tells the program's own refusals from failures that carry an SQLite result code,
    // as the failing migration step above does.
    EXPECT_EQ(opened.Problem().Code(), 0) << "the program's own refusal, not SQLite's";
    RawDatabase raw(path);
    EXPECT_EQ(raw.Text("PRAGMA user_version"), "99");
    // An empty sqlite_master means no table or index was created before the refusal, so the
    // version is checked ahead of any change.
    EXPECT_EQ(raw.Text("SELECT count(*) FROM sqlite_master"), "0");
}

// Two programs (the window and the command line, say) recording at the same moment: every row
// of both arrives, each under an id of its own.
TEST(FlashHistoryTest, TwoProcessesWritingAtOnceLoseNothing) {
    TempDir dir;
    const auto path = dir.File("history.db");
    constexpr int Rows = 40;
    // The pipe is a starting gate: the child waits on it, so both processes create, migrate and
    // write the database at about the same time. The fork comes before either opens the history,
    // because an SQLite connection must not be carried across a fork.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        char byte = 0;
        // The child has closed its own write end, so if the parent goes away without writing, read
        // returns 0 and the child leaves instead of waiting for good.
        if (::read(go[0], &byte, 1) != 1) ::_exit(2);
        // The child can't report through gtest, whose results here are only a copy of the
        // parent's, so its exit code says what failed: 2 the gate, 3 opening, 4 a write. _exit
        // also skips the destructors of copied objects such as dir.
        auto opened = OpenHistory(path);
        if (!opened) ::_exit(3);
        for (int i = 0; i < Rows; ++i) {
            DownloadAttempt attempt = SampleAttempt();
            attempt.FrontEnd = "cli";
            if (!(*opened)->Record(attempt)) ::_exit(4);
        }
        ::_exit(0);
    }
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    auto opened = OpenHistory(path);
    // The parent's errors are gathered and checked after waitpid; an ASSERT in the loop would
    // leave the test with the child still running.
    std::vector<std::string> errors;
    if (opened) {
        for (int i = 0; i < Rows; ++i) {
            const auto written = (*opened)->Record(SampleAttempt());
            if (!written) errors.push_back(written.Problem().Message());
        }
    } else {
        errors.push_back(opened.Problem().Message());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so WIFEXITED has to be asked before WEXITSTATUS
    // means anything.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // errors.front() is evaluated only when the check fails, and then the vector has at least one
    // entry.
    EXPECT_TRUE(errors.empty()) << errors.front();

    auto reader = Open(path);
    ASSERT_TRUE(reader);
    const HistoryRead read = ValueOrFail(reader->Newest(1000));
    ASSERT_EQ(read.Attempts.size(), 2u * Rows);
    // 40 rows from each side make 80. A set drops duplicates, so 80 distinct ids mean no row
    // shares one, and 40 rows marked "cli" mean neither side's rows took the place of the other's.
    std::set<std::int64_t> ids;
    int fromCli = 0;
    for (const auto& attempt : read.Attempts) {
        ids.insert(attempt.Id);
        fromCli += attempt.FrontEnd == "cli" ? 1 : 0;
    }
    EXPECT_EQ(ids.size(), 2u * Rows);
    EXPECT_EQ(fromCli, Rows);
}

// A history in a fresh folder of the given mode.
std::filesystem::path InFolderOfMode(const TempDir& dir, std::filesystem::perms mode) {
    std::filesystem::create_directory(dir.Path() / "shared");
    std::filesystem::permissions(dir.Path() / "shared", mode);
    return dir.Path() / "shared" / "history.db";
}

// file, made empty if need be, given to the user nobody.
void GiveToNobody(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) std::ofstream(file) << "";
    if (::chown(file.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown failed");
}

// Databases the recorder can't use: it says so once, in one line, and every later attempt goes
// on unrecorded without another word.
struct UnusableRow {
    const char* Name;
    std::function<std::filesystem::path(const TempDir&)> Arrange;
    const char* Words;       // what the line says about it
    bool NeedsRoot = false;  // gives a file to another user
};

// gtest finds this by argument-dependent lookup and prints the row's name in a failure; without
// it, it would dump the struct's bytes.
void PrintTo(const UnusableRow& row, std::ostream* out) {
    *out << row.Name;
}

class UnusableHistory : public ::testing::TestWithParam<UnusableRow> {};

TEST_P(UnusableHistory, IsSaidOnceAndChangesNothingElse) {
    if (GetParam().NeedsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    TempDir dir;
    const auto path = GetParam().Arrange(dir);
    std::vector<std::string> said;
    HistoryRecorder recorder(
        CommandLineFrontEnd, path, [&said](const std::string& line) { said.push_back(line); },
        true);
    for (int i = 0; i < 3; ++i) {
        DownloadAttempt attempt = SampleAttempt();
        recorder.Begun(attempt);
        recorder.Ended(attempt);
        EXPECT_EQ(attempt.Id, 0) << "nothing was recorded";
    }
    recorder.Settle();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("flash history " + path.string())) << said[0];
    EXPECT_NE(said[0].find(GetParam().Words), std::string::npos) << said[0];
    EXPECT_TRUE(said[0].ends_with("this download is not recorded; it goes on")) << said[0];
    EXPECT_EQ(recorder.AttemptsSeen(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Databases, UnusableHistory,
    ::testing::Values(
        UnusableRow{"Corrupt",
                    [](const TempDir& dir) {
                        return std::filesystem::path(dir.WriteBytes(
                            "history.db", "SQLite format 3" + std::string(4096, '\x5a')));
                    },
                    "not a database"},
        // A folder that is a file can't be written into, whoever runs the test.
        UnusableRow{"Unwritable",
                    [](const TempDir& dir) {
                        return std::filesystem::path(dir.WriteBytes("state", "a file")) /
                               "history.db";
                    },
                    "can't make its folder"},
        UnusableRow{"NotAPlainFile",
                    [](const TempDir& dir) {
                        std::filesystem::create_directory(dir.Path() / "history.db");
                        return dir.Path() / "history.db";
                    },
                    "it is a folder"},
        UnusableRow{"LinkAtItsName",
                    [](const TempDir& dir) {
                        Open(dir.Path() / "real.db");
                        std::filesystem::create_symlink(dir.Path() / "real.db",
                                                        dir.Path() / "history.db");
                        return dir.Path() / "history.db";
                    },
                    "it is a symbolic link"},
        UnusableRow{"Fifo",
                    [](const TempDir& dir) {
                        ::mkfifo(dir.File("history.db").c_str(), 0600);
                        return dir.Path() / "history.db";
                    },
                    "it is a pipe"},
        UnusableRow{"LaterVersion",
                    [](const TempDir& dir) {
                        RawDatabase raw(dir.File("history.db"));
                        raw.Run("PRAGMA user_version = 7");
                        return dir.Path() / "history.db";
                    },
                    "later version"},
        // Where another user could have planted the database, its log or its
        // index, and so made the rows it shows and kept this user's out.
        UnusableRow{
            "FolderWritableByOthers",
            [](const TempDir& dir) { return InFolderOfMode(dir, std::filesystem::perms::all); },
            "/shared is writable by others (mode 0777)"},
        UnusableRow{"FolderWritableByItsGroup",
                    [](const TempDir& dir) {
                        return InFolderOfMode(dir, std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_all);
                    },
                    "/shared is writable by its group (mode 0770)"},
        UnusableRow{"WriteAheadLogIsALink",
                    [](const TempDir& dir) {
                        std::filesystem::create_symlink(dir.Path() / "elsewhere",
                                                        dir.Path() / "history.db-wal");
                        return dir.Path() / "history.db";
                    },
                    "-wal is a symbolic link"},
        UnusableRow{"DatabaseOfAnotherUser",
                    [](const TempDir& dir) {
                        Open(dir.Path() / "history.db");
                        GiveToNobody(dir.Path() / "history.db");
                        return dir.Path() / "history.db";
                    },
                    ": it belongs to user 65534, not to this one", true},
        UnusableRow{"IndexOfAnotherUser",
                    [](const TempDir& dir) {
                        Open(dir.Path() / "history.db");
                        GiveToNobody(dir.Path() / "history.db-shm");
                        return dir.Path() / "history.db";
                    },
                    "its shared-memory index", true}),
    [](const auto& row) { return std::string(row.param.Name); });

// The row written as the attempt began, and another program's write lock taken on the database
// before the outcome: the outcome is handed over at once, tried again past SQLite's own wait, and
// written once the lock is gone.
TEST(HistoryRecorderTest, AnOutcomeHeldUpByALockIsNotHeldBackAndIsWrittenOnceTheLockGoes) {
    TempDir dir;
    const auto path = dir.Path() / "history.db";
    std::vector<std::string> said;
    HistoryRecorder recorder(
        WindowFrontEnd, path, [&said](const std::string& line) { said.push_back(line); }, true);
    DownloadAttempt attempt = SampleAttempt();
    attempt.Outcome = AttemptOutcome::Interrupted;
    recorder.Begun(attempt);
    ASSERT_GT(attempt.Id, 0);

    RawDatabase other(path);
    other.Run("BEGIN IMMEDIATE");
    other.Run("UPDATE attempts SET duration_ms = duration_ms");
    attempt.Outcome = AttemptOutcome::Done;
    const auto before = std::chrono::steady_clock::now();
    recorder.Ended(attempt);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the outcome was held back";
    std::this_thread::sleep_for(std::chrono::milliseconds(HistoryBusyTimeoutMs) + 1s);
    other.Run("COMMIT");
    recorder.Settle();

    auto history = Open(path);
    const HistoryRead read = ValueOrFail(history->Newest(5));
    ASSERT_EQ(read.Attempts.size(), 1u);
    EXPECT_EQ(read.Attempts[0].Outcome, AttemptOutcome::Done);
    for (const auto& line : said) EXPECT_EQ(line.find("still reads"), std::string::npos) << line;
}

// A lock that outlasts the retries: the row still reads "interrupted", and that is said once,
// with the outcome it should have had.
TEST(HistoryRecorderTest, AnOutcomeThatCantBeWrittenInTimeIsSaidWithTheOutcome) {
    TempDir dir;
    const auto path = dir.Path() / "history.db";
    std::vector<std::string> said;
    HistoryRecorder recorder(
        CommandLineFrontEnd, path, [&said](const std::string& line) { said.push_back(line); },
        true);
    DownloadAttempt attempt = SampleAttempt();
    attempt.Outcome = AttemptOutcome::Interrupted;
    recorder.Begun(attempt);
    ASSERT_GT(attempt.Id, 0);
    RawDatabase other(path);
    other.Run("BEGIN IMMEDIATE");
    other.Run("UPDATE attempts SET duration_ms = duration_ms");
    attempt.Outcome = AttemptOutcome::CommandFailed;  // command 3 of 9 failed
    const auto before = std::chrono::steady_clock::now();
    recorder.Ended(attempt);
    recorder.Settle();
    EXPECT_GE(std::chrono::steady_clock::now() - before, OutcomeRetryPeriod);
    other.Run("ROLLBACK");

    const auto lost = std::count_if(said.begin(), said.end(), [](const std::string& line) {
        return line.find("still reads \"interrupted\"") != std::string::npos;
    });
    ASSERT_EQ(lost, 1) << ::testing::PrintToString(said);
    EXPECT_NE(said.back().find("although the download failed at command 3 of 9"), std::string::npos)
        << said.back();
    EXPECT_NE(said.back().find("locked"), std::string::npos) << said.back();
    auto history = Open(path);
    EXPECT_EQ(ValueOrFail(history->Newest(5)).Attempts.at(0).Outcome, AttemptOutcome::Interrupted);
}

TEST(HistoryRecorderTest, NoStateFolderIsSaidOnceOnlyWhenAsked) {
    for (const bool sayWhenNowhere : {true, false}) {
        std::vector<std::string> said;
        HistoryRecorder recorder(
            CommandLineFrontEnd, Error("neither XDG_STATE_HOME nor HOME is set"),
            [&said](const std::string& line) { said.push_back(line); }, sayWhenNowhere);
        DownloadAttempt attempt = SampleAttempt();
        recorder.Ended(attempt);
        recorder.Ended(attempt);
        EXPECT_EQ(said.size(), sayWhenNowhere ? 1u : 0u);
        if (sayWhenNowhere) {
            EXPECT_EQ(said.front(),
                      "flash history: neither XDG_STATE_HOME nor HOME is set, so no history is "
                      "kept; downloads go on");
        }
    }
}

TEST(HistoryRecorderTest, StampsItsFrontEndAndKeepsAnAbsoluteImagePath) {
    TempDir dir;
    testing::CurrentDir here(dir.Path());
    HistoryRecorder recorder(WindowFrontEnd, dir.Path() / "history.db", nullptr, true);
    DownloadAttempt attempt = SampleAttempt();
    attempt.FrontEnd = "";
    attempt.ImagePath = "AUTORUN.BIN";
    recorder.Ended(attempt);
    recorder.Settle();
    auto history = Open(dir.Path() / "history.db");
    const HistoryRead read = ValueOrFail(history->Newest(1));
    ASSERT_EQ(read.Attempts.size(), 1u);
    EXPECT_EQ(read.Attempts[0].FrontEnd, "window");
    EXPECT_EQ(read.Attempts[0].ImagePath,
              (std::filesystem::current_path() / "AUTORUN.BIN").string());
}

// Links on the way to the history are followed, as by every other program: a home folder, a
// state folder, the history's own folder. Writing and reading meet the same rows.
TEST(FlashHistoryTest, OpensThroughLinksOnTheWay) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "real" / "state");
    std::filesystem::create_directory_symlink(dir.Path() / "real", dir.Path() / "home");
    std::filesystem::create_directory_symlink(dir.Path() / "home" / "state",
                                              dir.Path() / "state-link");
    // state-link leads to home/state and home leads to real, so this path ends up at
    // real/state/teskaro/history.db. The teskaro folder is not there yet and is made by the open.
    const auto path = dir.Path() / "state-link" / "teskaro" / "history.db";
    {
        auto history = Open(path);
        ASSERT_TRUE(history);
        EXPECT_GT(ValueOrFail(history->Record(SampleAttempt())), 0);
    }
    EXPECT_TRUE(
        std::filesystem::is_regular_file(dir.Path() / "real" / "state" / "teskaro" / "history.db"));
    const auto reader = OpenToRead(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ValueOrFail(reader->Newest(5)).Attempts.size(), 1u);
}

TEST(FlashHistoryTest, ReadingMakesNothingAndAMissingHistoryIsNoFailure) {
    TempDir dir;
    const auto opened = OpenHistoryToRead(dir.Path() / "none" / "history.db");
    ASSERT_TRUE(opened) << opened.Problem().Message();
    // Two levels are checked: the call succeeded, and the pointer it gave is null. Code that opens
    // a history to read has to test both before using it.
    EXPECT_FALSE(*opened) << "no history, and no error";
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "none"));
}

// Reading needs read access alone: here the process may not make or grow any file (as on a
// full disk or a read-only mount, neither the write-ahead log's index nor anything else can be
// made), another program holds the write lock, and the rows are still read.
TEST(FlashHistoryTest, ReadingNeedsNoWriteAccessAndWaitsForNoWriter) {
    TempDir dir;
    const auto path = dir.Path() / "history.db";
    {
        auto history = Open(path);
        ASSERT_TRUE(history);
        ASSERT_GT(ValueOrFail(history->Record(SampleAttempt())), 0);
    }
    RawDatabase writer(path);
    writer.Run("BEGIN IMMEDIATE");
    writer.Run("UPDATE attempts SET duration_ms = 1");
    {
        const auto reader = OpenToRead(path);
        ASSERT_TRUE(reader);
        const HistoryRead read = ValueOrFail(reader->Newest(5));
        ASSERT_EQ(read.Attempts.size(), 1u);
        // With write-ahead logging a reader sees the last committed state: 1234 from
        // SampleAttempt, not the 1 that the open transaction has written.
        EXPECT_EQ(read.Attempts[0].DurationMs, 1234) << "the uncommitted change is not seen";
    }
    writer.Run("COMMIT");
    sqlite3_close(writer.Get());  // the last connection: the log and its index go away

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writing past the size limit raises SIGXFSZ, which kills the process by default. Ignored,
        // the write fails with an error instead, much as it would on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        // This lowers the hard limit too, which an ordinary process can't raise again, so it is
        // done in a child and the tests that follow are not affected.
        const rlimit limit{0, 0};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        const auto reader = OpenHistoryToRead(path);
        if (!reader || !*reader) ::_exit(3);
        const auto read = (*reader)->Newest(5);
        ::_exit(read && read->Attempts.size() == 1 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Rows the program never writes (no id, no time, an outcome that is no word of its own) are
// counted as damaged and never turned into attempts with made-up values.
// Every row is shown as it was written, whatever the row shown before it held: a read that
// lends one attempt for row after row must leave nothing of one row in the next.
TEST(FlashHistoryTest, EveryRowShownHoldsOnlyItsOwnFieldsAndNoLimitShowsEveryRow) {
    TempDir dir;
    auto history = Open(dir.File("history.db"));
    ASSERT_TRUE(history);
    const DownloadAttempt full = SampleAttempt();
    DownloadAttempt bare;
    bare.Started = full.Started - std::chrono::minutes(1);
    bare.FrontEnd = "cli";
    bare.Outcome = AttemptOutcome::Refused;
    bare.Reason = "a reason of its own";
    std::vector<DownloadAttempt> written;
    // Older and older: full, bare, full, bare, ... as a read shows them.
    for (int k = 0; k < 30; ++k) {
        DownloadAttempt attempt = k % 2 == 0 ? full : bare;
        attempt.Started -= std::chrono::hours(k);
        attempt.Id = ValueOrFail(history->Record(attempt));
        ASSERT_GT(attempt.Id, 0);
        written.push_back(attempt);
    }
    std::vector<DownloadAttempt> shown;
    const int damaged = ValueOrFail(history->ShowNewest(
        std::nullopt, [&shown](const DownloadAttempt& attempt) { shown.push_back(attempt); }));
    EXPECT_EQ(damaged, 0);
    ASSERT_EQ(shown.size(), written.size()) << "no limit is every row";
    for (std::size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE("row shown " + std::to_string(k));
        EXPECT_EQ(shown[k].Id, written[k].Id);
        ExpectSame(shown[k], written[k]);
    }
    shown.clear();
    EXPECT_EQ(ValueOrFail(history->ShowNewest(
                  25, [&shown](const DownloadAttempt& attempt) { shown.push_back(attempt); })),
              0);
    ASSERT_EQ(shown.size(), 25u);
    EXPECT_EQ(shown.back().Id, written[24].Id);
}

// Rows the program never writes (no id, no time, an outcome that is no word of its own) are
// counted as damaged and never turned into attempts with made-up values.
TEST(FlashHistoryTest, DamagedRowsAreCountedNeverShown) {
    TempDir dir;
    const auto path = dir.Path() / "history.db";
    {
        auto history = Open(path);
        ASSERT_TRUE(history);
        ASSERT_GT(ValueOrFail(history->Record(SampleAttempt())), 0);
    }
    {
        RawDatabase raw(path);
        // Each row has one thing wrong and the rest in order: id 0, a start that is no time, an
        // empty outcome. So each fault must be enough by itself to count the row as damaged.
        raw.Run(
            "INSERT INTO attempts (id, started_at, front_end, outcome) VALUES "
            "(0, '2026-12-15T10:30:00.000Z', 'cli', 'done'),"
            "(50, 'garbage', 'cli', 'done'),"
            "(51, '2026-12-15T10:30:00.000Z', 'cli', '')");
        // To SQLite these rows are sound, so its integrity check can't find them; the reader has
        // to judge the values itself.
        EXPECT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
    }
    const auto reader = OpenToRead(path);
    ASSERT_TRUE(reader);
    const HistoryRead read = ValueOrFail(reader->Newest(10));
    ASSERT_EQ(read.Attempts.size(), 1u);
    ExpectSame(read.Attempts[0], SampleAttempt());
    EXPECT_EQ(read.Damaged, 3);
}

TEST(FlashHistoryTest, TheIntegrityCheckPassesAHealthyHistoryAndNamesDamage) {
    TempDir dir;
    const auto path = dir.Path() / "history.db";
    {
        // Closing the last connection folds the log into the main file, so the cut made later hits
        // the rows themselves and no log is left to restore them.
        auto history = Open(path);
        ASSERT_TRUE(history);
        for (int i = 0; i < 40; ++i) ASSERT_GT(ValueOrFail(history->Record(SampleAttempt())), 0);
    }
    {
        const auto reader = OpenToRead(path);
        ASSERT_TRUE(reader);
        EXPECT_EQ(ValueOrFail(reader->CheckIntegrity()), std::vector<std::string>{"ok"});
    }
    // Cut short, the file is either refused as malformed at once or fails the check.
    std::filesystem::resize_file(path, 5000);
    // The file's header survives the cut, so SQLite may notice the damage on opening or only when
    // it reaches pages that are gone. Either is accepted, as long as it is recognised as damage.
    const auto reader = OpenHistoryToRead(path);
    if (!reader) {
        EXPECT_TRUE(IsDamagedHistoryFailure(reader.Problem())) << reader.Problem().Message();
        return;
    }
    ASSERT_TRUE(*reader);
    const auto check = (*reader)->CheckIntegrity();
    // The check can finish and list problems, or fail to run at all. An empty list is not taken as
    // damage, so a check that said nothing would fail this test.
    const bool damaged = check ? !check->empty() && check->front() != "ok"
                               : IsDamagedHistoryFailure(check.Problem());
    EXPECT_TRUE(damaged) << (check ? "the check passed" : check.Problem().Message());
}

}  // namespace
}  // namespace teskaro
