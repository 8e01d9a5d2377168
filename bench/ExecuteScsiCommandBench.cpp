// What the one command path costs: an INQUIRY through ExecuteScsiCommand against the bare
// transport call, and the CPU time of a long final command (which must be next to nothing).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "ExecuteScsiCommand.h"
#include "SampleImage.h"
#include "SimTransport.h"

namespace teskaro {
namespace {

constexpr std::uint8_t Inquiry[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
constexpr int FinalCommandMs = 5000;

void BareSubmitInquiry(benchmark::State& state) {
    SimTransport transport(BuiltInSimDriveSet(), {});
    std::vector<std::uint8_t> buffer(36);
    ScsiRequest request;
    BuildScsiRequest(request, 0, 1, Inquiry, 6, buffer.data(), 36);
    for (auto _ : state) {
        transport.Submit(request);
        benchmark::DoNotOptimize(request.Status.load(std::memory_order_acquire));
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BareSubmitInquiry);

void ExecuteScsiCommandInquiry(benchmark::State& state) {
    SimTransport transport(BuiltInSimDriveSet(), {});
    std::vector<std::uint8_t> buffer(36);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ExecuteScsiCommand(transport, 0, 1, Inquiry, 6, buffer.data(), 36));
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(ExecuteScsiCommandInquiry);

// Hands each request to a thread of its own, as a pass-through that completes asynchronously
// would: the sender then really waits on the status.
class OtherThreadTransport : public Transport {
public:
    explicit OtherThreadTransport(Transport& inner) : inner_(inner) {}
    ~OtherThreadTransport() override {
        for (auto& worker : workers_) worker.join();
    }
    std::uint32_t GetSupportInfo() override { return inner_.GetSupportInfo(); }
    void Submit(ScsiRequest& request) override {
        workers_.emplace_back([this, &request] { inner_.Submit(request); });
    }

private:
    Transport& inner_;
    std::vector<std::thread> workers_;
};

// One final command that programs the flash for five seconds: a one-command download of a
// 32 KiB image. Real time is the five seconds; CPU time is that of the whole process.
void FinalCommandCpuTime(benchmark::State& state) {
    SimDriveDescription drive = BuiltInSimDriveSet().Drives[1];
    drive.FinalMs = FinalCommandMs;
    SimDriveSet set;
    set.Drives.push_back(drive);
    SimTransport sim(set, {});
    OtherThreadTransport async(sim);
    Transport& transport = state.range(0) == 0 ? static_cast<Transport&>(sim) : async;

    SampleImageSpec sample;
    sample.Size = 32 * 1024;
    sample.CommandCount = 1;
    std::vector<std::uint8_t> buffer = MakeSampleImage(sample);
    buffer.resize(65536);
    const std::uint8_t finalCommand[12] = {0xFF, 0x00, 0x01, 0x00, 0x00, 32};
    for (auto _ : state) {
        const int status = ExecuteScsiCommand(transport, 0, 1, finalCommand, 12, buffer.data(),
                                              static_cast<std::uint32_t>(buffer.size()));
        if (status != SS_COMP) state.SkipWithError("the final command failed");
    }
}
BENCHMARK(FinalCommandCpuTime)
    ->ArgName("completed_on_another_thread")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace teskaro
