// A duplicator tower: 8 simulated drives whose final command takes 2 seconds, written by one
// teskaro-cli flash --all, against one such drive alone, in the same run. The eight are written
// side by side, so the ratio of their time to the one drive's is what the tower costs; and while
// the drives program their flash the program waits without spinning, measured as its CPU time
// per wall-clock second from the moment every final command is with its drive to the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"
#include "SampleImage.h"
#include "TempDir.h"

namespace teskaro {
namespace {

constexpr int FinalMs = 2000;
constexpr std::string_view FinalSentLine =
    "final command sent: waiting for the drive to program its flash";

struct FlashRun {
    double Wall = 0;       // seconds, start to end of the program
    double Cpu = 0;        // the program's CPU seconds, all of it
    double FinalWall = 0;  // seconds from every final command sent to the end
    double FinalCpu = 0;   // the program's CPU seconds in that time
    bool Succeeded = false;
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int Count(const std::string& text, std::string_view what) {
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// The CPU time of every thread of pid so far, from the scheduler's own count (nanoseconds).
double ThreadsCpu(pid_t pid) {
    double seconds = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) seconds += ns / 1e9;
    }
    return seconds;
}

// One teskaro-cli flash --all --yes over a set of count drives, each in its own run folder.
FlashRun Flash(int count) {
    testing::TempDir dir;
    std::string set;
    for (int target = 0; target < count; ++target)
        set += "drive adapter=0 target=" + std::to_string(target) +
               " vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 final_ms=" +
               std::to_string(FinalMs) + "\n";
    const std::string setFile = dir.WriteBytes("set.drives", set);
    const std::string image = dir.WriteImage("fw.bin", SampleImageSpec{});
    const std::string err = dir.File("err");

    FlashRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = testing::SpawnProgram(
        TESKARO_CLI_PATH, {"flash", image, "--all", "--yes"},
        {"TESKARO_DRIVES=sim:" + setFile, "TESKARO_SIM_STATE=" + dir.File("state")}, "/dev/null",
        dir.File("out"), err);
    // Every drive's final command is with it once the program has said so for each.
    double cpuBefore = -1;
    auto finalsFrom = start;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid) break;
        if (cpuBefore < 0 && Count(ReadText(err), FinalSentLine) == count) {
            cpuBefore = ThreadsCpu(pid);
            finalsFrom = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto end = std::chrono::steady_clock::now();
    auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    run.Wall = std::chrono::duration<double>(end - start).count();
    run.Cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.FinalWall = std::chrono::duration<double>(end - finalsFrom).count();
    run.FinalCpu = cpuBefore < 0 ? run.Cpu : run.Cpu - cpuBefore;
    run.Succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0 && cpuBefore >= 0;
    return run;
}

// The one drive's mean time, measured first in this run: the baseline of the tower's ratio.
double OneDriveSeconds = 0;

void BM_OneDrive(benchmark::State& bench) {
    double total = 0;
    for (auto _ : bench) {
        const FlashRun run = Flash(1);
        if (!run.Succeeded) bench.SkipWithError("the one drive was not written");
        bench.SetIterationTime(run.Wall);
        total += run.Wall;
    }
    OneDriveSeconds = total / static_cast<double>(bench.iterations());
}

void BM_TowerOfEight(benchmark::State& bench) {
    double total = 0;
    double worstCpuPerSecond = 0;
    double cpu = 0;
    for (auto _ : bench) {
        const FlashRun run = Flash(8);
        if (!run.Succeeded) bench.SkipWithError("the tower was not written");
        bench.SetIterationTime(run.Wall);
        total += run.Wall;
        cpu += run.Cpu;
        worstCpuPerSecond = std::max(worstCpuPerSecond, run.FinalCpu / run.FinalWall);
    }
    const double mean = total / static_cast<double>(bench.iterations());
    if (OneDriveSeconds > 0) bench.counters["ratio_to_one_drive"] = mean / OneDriveSeconds;
    bench.counters["cpu_per_wall_s_final"] = worstCpuPerSecond;
    bench.counters["cpu_s_whole_run"] = cpu / static_cast<double>(bench.iterations());
}

BENCHMARK(BM_OneDrive)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_TowerOfEight)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace teskaro
