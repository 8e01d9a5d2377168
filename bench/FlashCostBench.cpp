// What one flash costs as a whole program: teskaro-cli flash --yes writing the largest image a
// download can carry (255 commands of 64 KiB) to a simulated drive with no latency, against
// `openssl dgst -sha256` of the same image, run in turns in the same iterations so that the
// machine's load falls on both alike. Counters:
// - cpu_ratio: the flash's CPU time (user and system, every thread) over openssl's;
// - peak_mib: the flash's peak resident memory; image_mib: the image's size;
// - over_image: (peak - the drives' own memory) / image, where every simulated drive lives in the
//   flashing process and its memory is not the program's: a held drive of this build keeps its
//   download in a spool, with a 1 MiB stage in memory; builds before it kept one copy of the
//   image in memory (TESKARO_BENCH_OTHER_DRIVE_MIB gives the other build's, the image's size
//   unless set);
// - goal_ratio: (peak - the drives' memory) / (8 MiB + allowed x image), with allowed 1.2 for one
//   drive and 1.3 for a tower of 8 (--all): at or under 1 the goal is met;
// - peak_over_image: the whole peak over the image, nothing taken off.
// TESKARO_BENCH_OTHER_CLI may name a second teskaro-cli (another build, say the one before a
// change), run alongside in the same turns: its figures carry the prefix other_.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"
#include "SampleImage.h"
#include "TempDir.h"

namespace teskaro {
namespace {

constexpr std::int64_t ImageBytes = 255 * 65536;
constexpr double MiB = 1024.0 * 1024.0;
const std::string Openssl = "/usr/bin/openssl";

struct Costs {
    double FlashCpu = 0;
    double OpensslCpu = 0;
    double PeakMiB = 0;  // the highest of the flashes'
};

// What one simulated drive of this build keeps in memory while it takes a download: its spool's
// stage.
constexpr double DriveMiB = 1;

void Report(benchmark::State& bench, const std::string& prefix, const Costs& costs, int count,
            double allowed, double driveMiB) {
    const double imageMiB = static_cast<double>(ImageBytes) / MiB;
    const double program = costs.PeakMiB - count * driveMiB;
    bench.counters[prefix + "cpu_ratio"] =
        costs.OpensslCpu > 0 ? costs.FlashCpu / costs.OpensslCpu : 0;
    bench.counters[prefix + "peak_mib"] = costs.PeakMiB;
    bench.counters[prefix + "over_image"] = program / imageMiB;
    bench.counters[prefix + "goal_ratio"] = program / (8 + allowed * imageMiB);
    bench.counters[prefix + "peak_over_image"] = costs.PeakMiB / imageMiB;
}

// count drives flashed by one teskaro-cli flash (--all for more than one), in turns with openssl
// over the same image, once per iteration.
void FlashAgainstOpenssl(benchmark::State& bench, int count, double allowed) {
    if (!std::filesystem::exists(Openssl))
        return bench.SkipWithError("no openssl program (scripts/setup installs it)");
    const testing::TempDir dir;
    std::string set;
    for (int target = 0; target < count; ++target)
        set += "drive adapter=0 target=" + std::to_string(target) +
               " vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=64\n";
    const std::string setFile = dir.WriteBytes("set.drives", set);
    SampleImageSpec spec;
    spec.Size = ImageBytes;
    spec.BlockKiB = 64;
    spec.CommandCount = 255;
    const std::string image = dir.WriteImage("fw.bin", spec);
    // An image is a file that has been lying there a while, not one still being written.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    std::vector<std::string> words{"flash", image, "--yes"};
    if (count > 1) words.emplace_back("--all");
    const char* other = std::getenv("TESKARO_BENCH_OTHER_CLI");
    int run = 0;
    // A fresh drive each time, and a history of its own: every flash writes the whole image.
    auto flash = [&](const std::string& program, Costs& costs) {
        const std::string state = dir.File("state-" + std::to_string(run));
        const std::string history = dir.File("history-" + std::to_string(run++));
        const testing::ProgramCost cost =
            testing::TimeProgram(program, words,
                                 {"TESKARO_DRIVES=sim:" + setFile, "TESKARO_SIM_STATE=" + state,
                                  "XDG_STATE_HOME=" + history});
        std::filesystem::remove_all(state);
        std::filesystem::remove_all(history);
        costs.FlashCpu += cost.CpuSeconds;
        costs.PeakMiB = std::max(costs.PeakMiB, cost.PeakMiB);
        return cost;
    };
    Costs costs;
    Costs others;
    for (auto _ : bench) {
        const testing::ProgramCost measured = flash(TESKARO_CLI_PATH, costs);
        if (measured.Exit != 0) return bench.SkipWithError("the flash failed");
        const testing::ProgramCost digest =
            testing::TimeProgram(Openssl, {"dgst", "-sha256", image}, {});
        if (digest.Exit != 0) return bench.SkipWithError("openssl failed");
        costs.OpensslCpu += digest.CpuSeconds;
        others.OpensslCpu += digest.CpuSeconds;
        if (other != nullptr && flash(other, others).Exit != 0)
            return bench.SkipWithError("the other teskaro-cli's flash failed");
        bench.SetIterationTime(measured.CpuSeconds);
    }
    bench.counters["image_mib"] = static_cast<double>(ImageBytes) / MiB;
    Report(bench, "", costs, count, allowed, DriveMiB);
    const char* otherDrive = std::getenv("TESKARO_BENCH_OTHER_DRIVE_MIB");
    const double otherDriveMiB = otherDrive != nullptr ? std::strtod(otherDrive, nullptr)
                                                       : static_cast<double>(ImageBytes) / MiB;
    if (other != nullptr) Report(bench, "other_", others, count, allowed, otherDriveMiB);
}

void BM_OneDriveAgainstOpenssl(benchmark::State& bench) {
    FlashAgainstOpenssl(bench, 1, 1.2);
}
void BM_TowerOfEightAgainstOpenssl(benchmark::State& bench) {
    FlashAgainstOpenssl(bench, 8, 1.3);
}

BENCHMARK(BM_OneDriveAgainstOpenssl)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TowerOfEightAgainstOpenssl)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace teskaro
