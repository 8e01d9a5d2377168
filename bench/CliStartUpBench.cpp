// How long teskaro-cli list takes, as a whole process, against a baseline run alternately in the
// same iterations so that a machine's changing load falls on both alike ("ratio": the program's
// time over the baseline's):
// - on the built-in simulated drives, against sqlite3 starting and quitting on an in-memory
//   database. TESKARO_BENCH_OTHER_CLI may name a second teskaro-cli (another build, say the one
//   before a change) measured alongside: "other_ratio" is its time over sqlite3's;
// - on 16 adapters of 8 drives each answering in 1 ms, against one such adapter alone
// ("other_ratio":
//   the other build's 16 adapters over this build's one).
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A set of adapters x 8 CD-ROM drives, each command taking 1 ms.
std::string WriteSet(const testing::TempDir& dir, int adapters) {
    std::string text;
    for (int adapter = 0; adapter < adapters; ++adapter)
        for (int target = 0; target < 8; ++target)
            text += "drive adapter=" + std::to_string(adapter) +
                    " target=" + std::to_string(target) +
                    " vendor=TESKARO product=CDR-S2 revision=1.00 latency_ms=1\n";
    const auto path = dir.Path() / ("set-" + std::to_string(adapters) + ".drives");
    std::ofstream(path) << text;
    return path.string();
}

void BM_ListSixteenAdaptersAgainstOne(benchmark::State& state) {
    const testing::TempDir dir;
    const std::vector<std::string> one{"TESKARO_DRIVES=sim:" + WriteSet(dir, 1)};
    const std::vector<std::string> sixteen{"TESKARO_DRIVES=sim:" + WriteSet(dir, 16)};
    const char* other = std::getenv("TESKARO_BENCH_OTHER_CLI");
    double program = 0;
    double baseline = 0;
    double others = 0;
    for (auto _ : state) {
        int exit = 0;
        const double seconds = RunSeconds(TESKARO_CLI_PATH, {"list"}, sixteen, &exit);
        if (exit != 0) return state.SkipWithError("teskaro-cli list of 16 adapters failed");
        baseline += RunSeconds(TESKARO_CLI_PATH, {"list"}, one, &exit);
        if (exit != 0) return state.SkipWithError("teskaro-cli list of one adapter failed");
        if (other != nullptr) {
            others += RunSeconds(other, {"list"}, sixteen, &exit);
            if (exit != 0) return state.SkipWithError("the other teskaro-cli's list failed");
        }
        program += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["one_adapter_us"] =
        benchmark::Counter(baseline * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = baseline > 0 ? program / baseline : 0;
    // The other build's 16 adapters over this build's one.
    if (other != nullptr) state.counters["other_ratio"] = baseline > 0 ? others / baseline : 0;
}
BENCHMARK(BM_ListSixteenAdaptersAgainstOne)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace teskaro
