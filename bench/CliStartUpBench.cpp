// How long teskaro-cli list takes on the built-in simulated drives, as a whole process, against
// sqlite3 starting and quitting on an in-memory database, run alternately in the same iterations
// so that a machine's changing load falls on both alike: "ratio" is the program's time over
// sqlite3's. TESKARO_BENCH_OTHER_CLI may name a second teskaro-cli (another build, say the one
// before a change) measured alongside: "other_ratio" is its time over sqlite3's.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "TempDir.h"

namespace teskaro {
namespace {

double RunSeconds(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, int* exit) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = testing::SpawnProgram(program, arguments, environment, "/dev/null",
                                            "/dev/null", "/dev/null");
    // A blocking wait: the tests' polling one would round every run up to its 10 ms step.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ListAgainstSqlite3Start(benchmark::State& state) {
    if (!std::filesystem::exists(TESKARO_SQLITE3_PATH))
        return state.SkipWithError("no sqlite3 program (scripts/setup installs it)");
    const testing::TempDir dir;
    const std::vector<std::string> environment{"TESKARO_DRIVES=sim",
                                               "TESKARO_SIM_STATE=" + dir.Path().string()};
    const char* other = std::getenv("TESKARO_BENCH_OTHER_CLI");
    double program = 0;
    double baseline = 0;
    double others = 0;
    for (auto _ : state) {
        int exit = 0;
        const double seconds = RunSeconds(TESKARO_CLI_PATH, {"list"}, environment, &exit);
        if (exit != 0) return state.SkipWithError("teskaro-cli list failed");
        baseline += RunSeconds(TESKARO_SQLITE3_PATH, {":memory:", ".quit"}, {}, &exit);
        if (exit != 0) return state.SkipWithError("sqlite3 failed");
        if (other != nullptr) {
            others += RunSeconds(other, {"list"}, environment, &exit);
            if (exit != 0) return state.SkipWithError("the other teskaro-cli's list failed");
        }
        program += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["sqlite3_us"] =
        benchmark::Counter(baseline * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = baseline > 0 ? program / baseline : 0;
    if (other != nullptr) state.counters["other_ratio"] = baseline > 0 ? others / baseline : 0;
}
BENCHMARK(BM_ListAgainstSqlite3Start)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace teskaro
