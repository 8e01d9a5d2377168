// The flash history at 10,000, 100,000 and 1,000,000 attempts, each figure beside a baseline
// measured in the same run:
// - teskaro-cli history (the newest 20) against sqlite3 starting, answering "select 1" and
//   quitting on the same database;
// - teskaro-cli history --json over every row against sqlite3 -json printing the same rows in the
//   same order from the same file, in time and in peak resident memory;
// - one attempt recorded into the large history against one recorded into a history of a single
//   row: writing an attempt must not grow with the history.
// - a drive's last attempt (as list and verify look it up) against the lookup they made before:
//   one query with an OR, which SQLite served by walking the newest-first index, every row of
//   the drive read; for a drive never written and for the one every row is of;
// - a model's usual final command time against the same in a history of a single row.
// Each program runs as a whole process; "ratio" is the program's figure over the baseline's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ActivationCheck.h"
#include "FlashHistory.h"
#include "HistorySchema.h"
#include "ProgramRun.h"
#include "TempDir.h"

namespace teskaro {
namespace {

// The rows as history --json orders them, for sqlite3.
constexpr const char* SameRowsQuery = "SELECT * FROM attempts ORDER BY started_at DESC, id DESC";
// history --json's smallest row, to tell that every row was printed.
constexpr std::uintmax_t JsonRowBytes = 400;

DownloadAttempt SampleAttempt() {
    DownloadAttempt attempt;
    attempt.Started = std::chrono::system_clock::now();
    attempt.FrontEnd = "cli";
    attempt.Adapter = 0;
    attempt.Target = 1;
    attempt.Model = "TESKARO CDR-S2          ";
    attempt.RevisionBefore = "1.00";
    attempt.ImagePath = "/home/user/firmware/cdr-s2-2.00.bin";
    attempt.ImageSize = 524288;
    attempt.ImageSha256 = std::string(64, 'd');
    attempt.RevisionInstalled = "2.00";
    attempt.CommandsSent = 9;
    attempt.CommandCount = 9;
    attempt.Outcome = AttemptOutcome::Done;
    attempt.Status = 1;
    attempt.DurationMs = 3012;
    attempt.FinalCommandMs = 8012;
    return attempt;
}

// A history of rows attempts written by the program's own store: one attempt recorded, then
// copied by SQLite with the start time moved on a second a row.
struct LargeHistory {
    // Declared before path because members are initialised in declaration order and path is built
    // from dir.
    testing::TempDir dir;
    std::filesystem::path path = dir.Path() / "simulated-history.db";
    // Stays empty when the history was built in full; the benchmark checks it before it measures
    // anything.
    std::string error;

    explicit LargeHistory(int rows) {
        {
            auto opened = OpenHistory(path);
            if (!opened) {
                error = opened.Problem().Message();
                return;
            }
            const auto written = (*opened)->Record(SampleAttempt());
            if (!written) {
                error = written.Problem().Message();
                return;
            }
        }
        if (rows <= 1) return;
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        const std::string copy =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(rows - 1) +
            ") INSERT INTO attempts (started_at, front_end, adapter, target, model, "
            "revision_before, image_path, image_size, image_sha256, revision_installed, "
            "commands_sent, command_count, outcome, failed_command, status, sense, reason, "
            "duration_ms, final_command_ms) SELECT strftime('%Y-%m-%dT%H:%M:%fZ', started_at, "
            "'+' || i || ' seconds'), front_end, adapter, target, model, revision_before, "
            "image_path, image_size, image_sha256, revision_installed, commands_sent, "
            "command_count, outcome, failed_command, status, sense, reason, duration_ms, "
            "final_command_ms + i % 2000 FROM attempts, n "
            "WHERE attempts.id = 1";
        char* message = nullptr;
        if (sqlite3_exec(db, copy.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            error = message != nullptr ? message : "the copy failed";
        sqlite3_free(message);
        // The benchmark times reading the history, not a checkpoint of the copy's log.
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    [[nodiscard]] std::string File(const std::string& name) const { return dir.File(name); }
};

// One history for each size, made the first time it is asked for and kept for the run.
const LargeHistory& HistoryOf(int rows) {
    static std::map<int, std::unique_ptr<LargeHistory>> made;
    auto& history = made[rows];
    if (!history) history = std::make_unique<LargeHistory>(rows);
    return *history;
}

using testing::ProgramCost;

// A program run to its end, its output into out and err.
ProgramCost Run(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, const std::string& out,
                const std::string& err) {
    return testing::TimeProgram(program, arguments, environment, out, err);
}

std::vector<std::string> SimulatedEnvironment(const LargeHistory& history) {
    return {"TESKARO_DRIVES=sim", "TESKARO_SIM_STATE=" + history.dir.Path().string()};
}

bool HaveSqlite3(benchmark::State& state) {
    if (std::filesystem::exists(TESKARO_SQLITE3_PATH)) return true;
    state.SkipWithError("no sqlite3 program (scripts/setup installs it)");
    return false;
}

// teskaro-cli history, the newest 20, against sqlite3 opening the same database for "select 1".
void BM_HistoryNewest(benchmark::State& state) {
    const LargeHistory& history = HistoryOf(static_cast<int>(state.range(0)));
    if (!history.error.empty()) return state.SkipWithError(history.error.c_str());
    if (!HaveSqlite3(state)) return;
    const std::string out = history.File("out.txt");
    const std::string err = history.File("err.txt");
    double program = 0;
    double baseline = 0;
    for (auto _ : state) {
        const ProgramCost shown =
            Run(TESKARO_CLI_PATH, {"history"}, SimulatedEnvironment(history), out, err);
        if (shown.Exit != 0) return state.SkipWithError("teskaro-cli history failed");
        const ProgramCost bare =
            Run(TESKARO_SQLITE3_PATH, {history.path.string(), "select 1"}, {}, out, err);
        if (bare.Exit != 0) return state.SkipWithError("sqlite3 failed");
        program += shown.Seconds;
        baseline += bare.Seconds;
        state.SetIterationTime(shown.Seconds);
    }
    state.counters["sqlite3_ms"] =
        benchmark::Counter(baseline * 1000, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = baseline > 0 ? program / baseline : 0;
}
BENCHMARK(BM_HistoryNewest)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// teskaro-cli history --json over every row against sqlite3 -json over the same rows.
void BM_HistoryJsonAll(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const LargeHistory& history = HistoryOf(rows);
    if (!history.error.empty()) return state.SkipWithError(history.error.c_str());
    if (!HaveSqlite3(state)) return;
    const std::string out = history.File("out.json");
    const std::string err = history.File("err.txt");
    double program = 0;
    double baseline = 0;
    double programMiB = 0;
    double baselineMiB = 0;
    for (auto _ : state) {
        const ProgramCost shown = Run(TESKARO_CLI_PATH, {"history", "--json", "--limit", "all"},
                                      SimulatedEnvironment(history), out, err);
        if (shown.Exit != 0) return state.SkipWithError("teskaro-cli history --json failed");
        if (std::filesystem::file_size(out) < static_cast<std::uintmax_t>(rows) * JsonRowBytes)
            return state.SkipWithError("teskaro-cli printed less than every row");
        const ProgramCost bare = Run(TESKARO_SQLITE3_PATH,
                                     {"-json", history.path.string(), SameRowsQuery}, {}, out, err);
        if (bare.Exit != 0) return state.SkipWithError("sqlite3 failed");
        program += shown.Seconds;
        baseline += bare.Seconds;
        programMiB = std::max(programMiB, shown.PeakMiB);
        baselineMiB = std::max(baselineMiB, bare.PeakMiB);
        state.SetIterationTime(shown.Seconds);
    }
    state.counters["sqlite3_ms"] =
        benchmark::Counter(baseline * 1000, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = baseline > 0 ? program / baseline : 0;
    state.counters["rss_MiB"] = programMiB;
    state.counters["sqlite3_rss_MiB"] = baselineMiB;
    state.counters["rss_ratio"] = baselineMiB > 0 ? programMiB / baselineMiB : 0;
}
BENCHMARK(BM_HistoryJsonAll)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// One attempt recorded, and then its row updated as a download goes on, into the large history
// against the same into a history of one row, side by side.
void BM_HistoryRecord(benchmark::State& state) {
    const LargeHistory& large = HistoryOf(static_cast<int>(state.range(0)));
    const LargeHistory& small = HistoryOf(1);
    if (!large.error.empty()) return state.SkipWithError(large.error.c_str());
    if (!small.error.empty()) return state.SkipWithError(small.error.c_str());
    auto largeHistory = OpenHistory(large.path);
    auto smallHistory = OpenHistory(small.path);
    if (!largeHistory || !smallHistory) return state.SkipWithError("a history did not open");
    const DownloadAttempt attempt = SampleAttempt();
    // Both ways a download writes its row: added, then replaced.
    auto record = [&attempt](FlashHistory& history) {
        const auto start = std::chrono::steady_clock::now();
        DownloadAttempt written = attempt;
        const auto id = history.Record(written);
        if (!id) return -1.0;
        written.Id = *id;
        written.CommandsSent = 4;
        if (!history.Record(written)) return -1.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double program = 0;
    double baseline = 0;
    for (auto _ : state) {
        const double seconds = record(**largeHistory);
        const double bare = record(**smallHistory);
        if (seconds < 0 || bare < 0) return state.SkipWithError("an attempt was not recorded");
        program += seconds;
        baseline += bare;
        state.SetIterationTime(seconds);
    }
    state.counters["one_row_us"] =
        benchmark::Counter(baseline * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = baseline > 0 ? program / baseline : 0;
}
BENCHMARK(BM_HistoryRecord)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

// The lookup list and verify made before: every attempt at the address or with the serial, newest
// first, through the newest-first index as SQLite chose it for the OR, each row read.
double OldLastAttempt(sqlite3* db, int adapter, int target, const std::string& serial) {
    const auto start = std::chrono::steady_clock::now();
    std::string query = NewestAttemptsQuery();
    query.replace(query.find(" FROM attempts"), std::string(" FROM attempts").size(),
                  " FROM attempts INDEXED BY attempts_newest WHERE (adapter = ?1 AND target = ?2) "
                  "OR serial = ?3");
    query.replace(query.rfind(" LIMIT ?"), std::string::npos, "");
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) return -1;
    sqlite3_bind_int(statement, 1, adapter);
    sqlite3_bind_int(statement, 2, target);
    sqlite3_bind_blob(statement, 3, serial.data(), static_cast<int>(serial.size()),
                      SQLITE_TRANSIENT);
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW)
        for (int column = 0; column < sqlite3_column_count(statement); ++column)
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A drive's last attempt, as list and verify look it up, against the lookup before: range(1) 0
// for a drive never written (another address, a serial nobody has), 1 for the drive every row is
// of.
void BM_HistoryLastAttemptOn(benchmark::State& state) {
    const LargeHistory& history = HistoryOf(static_cast<int>(state.range(0)));
    if (!history.error.empty()) return state.SkipWithError(history.error.c_str());
    const bool written = state.range(1) == 1;
    const SeenDrive drive = written ? SeenDrive{0, 1, SampleAttempt().Model, "2.00", ""}
                                    : SeenDrive{5, 0, SampleAttempt().Model, "1.00", "NEVER"};
    auto reader = OpenHistoryToRead(history.path);
    if (!reader || !*reader) return state.SkipWithError("the history did not open");
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(history.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return state.SkipWithError("sqlite3_open_v2 failed");
    double program = 0;
    double baseline = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto last = LastAttemptOn(**reader, drive);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!last || last->has_value() != written)
            return state.SkipWithError("the lookup found what it should not");
        const double bare = OldLastAttempt(db, drive.Adapter, drive.Target, drive.Serial);
        if (bare < 0) return state.SkipWithError("the old lookup failed");
        program += seconds;
        baseline += bare;
        state.SetIterationTime(seconds);
    }
    sqlite3_close(db);
    state.counters["old_query_us"] =
        benchmark::Counter(baseline * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = baseline > 0 ? program / baseline : 0;
}
BENCHMARK(BM_HistoryLastAttemptOn)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5);

// A model's usual final command time (its newest successes' times, their p50 and p95) from the
// large history, against the same from a history of one row.
void BM_HistoryUsualFinalCommand(benchmark::State& state) {
    const LargeHistory& large = HistoryOf(static_cast<int>(state.range(0)));
    const LargeHistory& small = HistoryOf(1);
    if (!large.error.empty()) return state.SkipWithError(large.error.c_str());
    if (!small.error.empty()) return state.SkipWithError(small.error.c_str());
    auto largeHistory = OpenHistoryToRead(large.path);
    auto smallHistory = OpenHistoryToRead(small.path);
    if (!largeHistory || !*largeHistory || !smallHistory || !*smallHistory)
        return state.SkipWithError("a history did not open");
    const std::string model = SampleAttempt().Model;
    auto usual = [&model](FlashHistory& history, bool& found) {
        const auto start = std::chrono::steady_clock::now();
        auto times = history.FinalCommandTimes(model, UsualFinalCommandSuccesses);
        found = times && UsualFinalCommandOf(std::move(*times)).has_value();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double program = 0;
    double baseline = 0;
    for (auto _ : state) {
        bool found = false;
        bool smallFound = false;
        const double seconds = usual(**largeHistory, found);
        const double bare = usual(**smallHistory, smallFound);
        if (!found) return state.SkipWithError("the large history gave no usual time");
        program += seconds;
        baseline += bare;
        state.SetIterationTime(seconds);
    }
    state.counters["one_row_us"] =
        benchmark::Counter(baseline * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = baseline > 0 ? program / baseline : 0;
}
BENCHMARK(BM_HistoryUsualFinalCommand)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50);

}  // namespace
}  // namespace teskaro
