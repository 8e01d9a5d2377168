// What --record costs a download: the largest download (255 commands of 64 KiB) through the
// Download command to a simulated drive with no latency, without a recording and with one, in
// turns within one run, so that both meet the same machine. The ratio of their times is the
// counter "recorded_over_plain" (the goal is at most 1.05); "between_commands_ratio" leaves out
// the recording's opening and closing, measured on their own as "open_write_close_ms".
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "BlockDownload.h"
#include "Discovery.h"
#include "FlashState.h"
#include "OpenCommand.h"
#include "RecordingPort.h"
#include "RecordingTransport.h"
#include "SampleImage.h"
#include "SimTransport.h"

namespace teskaro {
namespace {

constexpr int BlockKiB = 64;
constexpr int CommandCount = 255;
constexpr std::int64_t ImageSize = std::int64_t{CommandCount} * BlockKiB * 1024;

// Fresh pages for every image the simulated drive assembles would swamp both measures alike.
const int HeapKept =
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024) & mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);

std::unique_ptr<Transport> MakeDrive() {
    const auto parsed = ParseSimDriveSet(
        "drive adapter=0 target=1 vendor=\"TESKARO\" product=\"CDR-S2\" revision=\"1.00\" "
        "block_kib=64 final_ms=0\n");
    return std::make_unique<SimTransport>(*parsed, SimTransportOptions{});
}

// The long-lived drive, lent to a recorder that owns its inner transport: both measures then
// write into the same drive, whose buffers are warm.
class Lent : public Transport {
public:
    explicit Lent(Transport& drive) : drive_(drive) {}
    std::uint32_t GetSupportInfo() override { return drive_.GetSupportInfo(); }
    void Submit(ScsiRequest& request) override { drive_.Submit(request); }

private:
    Transport& drive_;
};

// One download through the program on drive; its time.
std::chrono::duration<double> Download(FlashState& state, testing::RecordingPort& port,
                                       Transport& drive, benchmark::State& bench) {
    const auto started = std::chrono::steady_clock::now();
    ToolButton2Click(state, port, port, drive);
    port.RunThreads();
    port.RunQueued();
    const auto took = std::chrono::steady_clock::now() - started;
    if (port.StaticText(StatusField::Status) != "OK") bench.SkipWithError("the download failed");
    port.Log.clear();
    port.Boxes.clear();
    return took;
}

void BM_DownloadWithAndWithoutARecording(benchmark::State& bench) {
    if (HeapKept != 1) bench.SkipWithError("mallopt refused");
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::string pid = std::to_string(::getpid());
    const std::filesystem::path imagePath = folder / ("teskaro-bench-record-" + pid + ".bin");
    const std::filesystem::path recordingPath = folder / ("teskaro-bench-record-" + pid + ".jsonl");
    SampleImageSpec spec;
    spec.Revision = "1.00";  // the drive's own: it is asked who it is before every download
    spec.Size = ImageSize;
    spec.BlockKiB = BlockKiB;
    spec.CommandCount = CommandCount;
    WriteSampleImage(spec, imagePath.string());
    // An image is a file that has been lying there a while, not one still being written.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    auto plainDrive = MakeDrive();
    FlashState state;
    testing::RecordingPort port;
    state.TransferBuffer = AllocateTransferBuffer();
    RunDriveDiscovery(state, port, port, *plainDrive);
    port.DialogAnswers.push_back(imagePath.string());
    ToolButton1Click(state, port, port);

    std::chrono::duration<double> plain{};
    std::chrono::duration<double> recorded{};
    std::chrono::duration<double> fixed{};
    for (auto _ : bench) {
        plain += Download(state, port, *plainDrive, bench);
        auto inner = std::make_unique<Lent>(*plainDrive);
        const auto started = std::chrono::steady_clock::now();
        {
            // Opened, written and closed as a flash with --record does it.
            RecordingTransport recorder(
                std::move(inner), recordingPath.string(), RecordingHeader{},
                [&bench](const Error& problem) { bench.SkipWithError(problem.Message().c_str()); });
            Download(state, port, recorder, bench);
        }
        recorded += std::chrono::steady_clock::now() - started;
        // The recording's fixed part alone: opened, its header and end written, closed.
        const auto opened = std::chrono::steady_clock::now();
        {
            RecordingTransport recorder(std::make_unique<Lent>(*plainDrive), recordingPath.string(),
                                        RecordingHeader{}, {});
        }
        fixed += std::chrono::steady_clock::now() - opened;
    }
    bench.counters["plain_ms"] = plain.count() * 1000 / static_cast<double>(bench.iterations());
    bench.counters["recorded_ms"] =
        recorded.count() * 1000 / static_cast<double>(bench.iterations());
    bench.counters["open_write_close_ms"] =
        fixed.count() * 1000 / static_cast<double>(bench.iterations());
    bench.counters["recorded_over_plain"] = recorded.count() / plain.count();
    // The same without the opening and closing, which come before the first command and after
    // the last: what the drive sees between its commands.
    bench.counters["between_commands_ratio"] = (recorded - fixed).count() / plain.count();
    std::filesystem::remove(imagePath);
    std::filesystem::remove(recordingPath);
}
BENCHMARK(BM_DownloadWithAndWithoutARecording)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace teskaro
