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
    const testing::ProgramCost cost = testing::TimeProgram(program, arguments, environment);
    *exit = cost.Exit;
    return cost.Seconds;
}

// One program run: what it is, its words and its environment.
struct Run {
    std::string Program;
    std::vector<std::string> Arguments;
    std::vector<std::string> Environment;
};

// Runs measured, baseline and, when TESKARO_BENCH_OTHER_CLI names one, the other build's
// teskaro-cli with measured's words and environment, in turns, each iteration; the iteration's
// time is measured's. Counters: the baseline's mean time, "ratio" and "other_ratio".
void Alternate(benchmark::State& state, const Run& measured, const Run& baseline,
               const std::string& baselineCounter) {
    const char* other = std::getenv("TESKARO_BENCH_OTHER_CLI");
    double program = 0;
    double base = 0;
    double others = 0;
    for (auto _ : state) {
        int exit = 0;
        const double seconds =
            RunSeconds(measured.Program, measured.Arguments, measured.Environment, &exit);
        if (exit != 0) return state.SkipWithError("the measured run failed");
        base += RunSeconds(baseline.Program, baseline.Arguments, baseline.Environment, &exit);
        if (exit != 0) return state.SkipWithError("the baseline run failed");
        if (other != nullptr) {
            others += RunSeconds(other, measured.Arguments, measured.Environment, &exit);
            if (exit != 0) return state.SkipWithError("the other teskaro-cli's run failed");
        }
        program += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters[baselineCounter] =
        benchmark::Counter(base * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = base > 0 ? program / base : 0;
    if (other != nullptr) state.counters["other_ratio"] = base > 0 ? others / base : 0;
}

void BM_ListAgainstSqlite3Start(benchmark::State& state) {
    if (!std::filesystem::exists(TESKARO_SQLITE3_PATH))
        return state.SkipWithError("no sqlite3 program (scripts/setup installs it)");
    const testing::TempDir dir;
    Alternate(state,
              Run{TESKARO_CLI_PATH,
                  {"list"},
                  {"TESKARO_DRIVES=sim", "TESKARO_SIM_STATE=" + dir.Path().string()}},
              Run{TESKARO_SQLITE3_PATH, {":memory:", ".quit"}, {}}, "sqlite3_us");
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
    // "other_ratio": the other build's 16 adapters over this build's one.
    Alternate(state, Run{TESKARO_CLI_PATH, {"list"}, {"TESKARO_DRIVES=sim:" + WriteSet(dir, 16)}},
              Run{TESKARO_CLI_PATH, {"list"}, {"TESKARO_DRIVES=sim:" + WriteSet(dir, 1)}},
              "one_adapter_us");
}
BENCHMARK(BM_ListSixteenAdaptersAgainstOne)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace teskaro
