// teskaro-cli history --json over a history of 100,000 attempts, against sqlite3 -json printing
// the same rows in the same order from the same file: each iteration runs both as whole
// processes, and "ratio" is the program's time over sqlite3's, measured side by side.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>

#include "FlashHistory.h"
#include "ProgramRun.h"
#include "TempDir.h"

namespace teskaro {
namespace {

// The copy statement, the --limit argument and the output size check all follow this count, but
// SameRowsQuery spells out its own LIMIT 100000, so the two must change together.
constexpr int Rows = 100000;

// The rows as history --json orders them, for sqlite3.
constexpr const char* SameRowsQuery =
    "SELECT * FROM attempts ORDER BY started_at DESC, id DESC LIMIT 100000";

// A history of Rows attempts written by the program's own store: one attempt recorded, then
// copied by SQLite with the start time moved on a millisecond a row.
struct LargeHistory {
    // Declared before path because members are initialised in declaration order and path is built
    // from dir.
    testing::TempDir dir;
    std::filesystem::path path = dir.Path() / "simulated-history.db";
    // Stays empty when the history was built in full; the benchmark checks it before it measures
    // anything.
    std::string error;

    // The inner block ends the store's lifetime before the raw SQLite connection opens the same
    // file.
    LargeHistory() {
        {
            auto opened = OpenHistory(path);
            if (!opened) {
                error = opened.Problem().Message();
                return;
            }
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
            const auto written = (*opened)->Record(attempt);
            if (!written) {
                error = written.Problem().Message();
                return;
            }
        }
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // The recursion counts i from 1 to Rows - 1, so 99,999 copies join the one recorded row to
        // make 100,000. Row i starts i seconds after the original: i = 60 is one minute later.
        // Selecting only id 1 as the source gives exactly one copy for each i.
        const std::string copy =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(Rows - 1) +
            ") INSERT INTO attempts (started_at, front_end, adapter, target, model, "
            "revision_before, image_path, image_size, image_sha256, revision_installed, "
            "commands_sent, command_count, outcome, failed_command, status, sense, reason, "
            "duration_ms) SELECT strftime('%Y-%m-%dT%H:%M:%fZ', started_at, '+' || i || "
            "' seconds'), front_end, adapter, target, model, revision_before, image_path, "
            "image_size, image_sha256, revision_installed, commands_sent, command_count, "
            "outcome, failed_command, status, sense, reason, duration_ms FROM attempts, n "
            "WHERE attempts.id = 1";
        char* message = nullptr;
        // The message belongs to SQLite, so it is copied into error before sqlite3_free releases
        // it.
        if (sqlite3_exec(db, copy.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            error = message != nullptr ? message : "the copy failed";
        sqlite3_free(message);
        sqlite3_close(db);
    }
};

// Times the whole life of the process, from just before the spawn until its exit has been
// collected, so start-up and writing the output both count.
double RunSeconds(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, const std::string& out,
                  const std::string& err, int* exit) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = testing::SpawnProgram(program, arguments, environment, "/dev/null", out, err);
    *exit = testing::WaitForExit(pid);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HistoryJsonAgainstSqlite3(benchmark::State& state) {
    // Static, so the rows are built once, on the first call, and outside the timed loop even if
    // the library calls this function again.
    static const LargeHistory history;
    if (!history.error.empty()) return state.SkipWithError(history.error.c_str());
    if (!std::filesystem::exists(TESKARO_SQLITE3_PATH))
        return state.SkipWithError("no sqlite3 program (scripts/setup installs it)");
    const std::string out = (history.dir.Path() / "out.json").string();
    const std::string err = (history.dir.Path() / "err.txt").string();
    // The program is given the folder that holds the history, whereas sqlite3 is given the
    // database file itself.
    const std::vector<std::string> environment{"TESKARO_DRIVES=sim",
                                               "TESKARO_SIM_STATE=" + history.dir.Path().string()};
    double program = 0;
    double baseline = 0;
    for (auto _ : state) {
        int exit = 0;
        const double seconds =
            RunSeconds(TESKARO_CLI_PATH, {"history", "--json", "--limit", std::to_string(Rows)},
                       environment, out, err, &exit);
        if (exit != 0) return state.SkipWithError("teskaro-cli history failed");
        // At 400 bytes a row the floor is 40,000,000 bytes. This has to come before the sqlite3
        // run, which writes to the same output file.
        if (std::filesystem::file_size(out) < static_cast<std::uintmax_t>(Rows) * 400)
            return state.SkipWithError("teskaro-cli printed less than every row");
        baseline +=
            RunSeconds(TESKARO_SQLITE3_PATH, {"-json", history.path.string(), SameRowsQuery}, {},
                       out, err, &exit);
        if (exit != 0) return state.SkipWithError("sqlite3 failed");
        program += seconds;
        // Only the program's seconds become the reported time; sqlite3's appear in the counters
        // alone.
        state.SetIterationTime(seconds);
    }
    // The library divides this total by the iterations: 1.5 seconds over five runs shows as 300.
    state.counters["sqlite3_ms"] =
        benchmark::Counter(baseline * 1000, benchmark::Counter::kAvgIterations);
    // A ratio of the two sums, not a mean of each iteration's ratio: 2.0 seconds against 2.5 gives
    // 0.8.
    state.counters["ratio"] = baseline > 0 ? program / baseline : 0;
}
BENCHMARK(BM_HistoryJsonAgainstSqlite3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace teskaro
