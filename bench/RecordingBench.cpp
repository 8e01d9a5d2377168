// What --record costs, the recorded and the plain run in turns within one run so that both meet
// the same machine; the goal for each ratio is at most 1.05:
// - teskaro-cli flash as a whole process, the largest image (255 commands of 64 KiB) to a
//   simulated drive with no latency, with --record FILE and without: "recorded_over_plain".
//   TESKARO_BENCH_OTHER_CLI may name a second teskaro-cli (another build, say the one before a
//   change), run alike in the same turns: "other_recorded_over_plain" is its ratio;
// - the same download alone, through the Download command in this process: "recorded_over_plain"
//   again, and "between_commands_ratio", which leaves out the recording's opening and closing
//   (measured on their own as "open_write_close_ms"), for what the drive sees between its
//   commands: there the drive copies each block at memory speed, and the recording's digest reads
//   every byte sent once more.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "CliRun.h"
#include "DownHandler.h"
#include "DriveList.h"
#include "FlashState.h"
#include "OpenCommand.h"
#include "ProgramRun.h"
#include "RecordingPort.h"
#include "RecordingTransport.h"
#include "SampleImage.h"
#include "SessionRecording.h"
#include "SimTransport.h"
#include "TempDir.h"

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

void BM_FlashWithAndWithoutRecord(benchmark::State& bench) {
    const testing::TempDir dir;
    SampleImageSpec spec;
    spec.Revision = "1.00";  // the drive's own, so that every run writes it again
    spec.Size = ImageSize;
    spec.BlockKiB = BlockKiB;
    spec.CommandCount = CommandCount;
    const std::string image = dir.WriteImage("fw.bin", spec);
    const std::string set =
        dir.WriteBytes("drives",
                       "drive adapter=0 target=1 vendor=\"TESKARO\" product=\"CDR-S2\" "
                       "revision=\"1.00\" block_kib=64 final_ms=0\n");
    const std::string recording = dir.File("flash.jsonl");
    const std::vector<std::string> environment{"TESKARO_DRIVES=sim:" + set,
                                               "TESKARO_SIM_STATE=" + dir.File("state"),
                                               "XDG_STATE_HOME=" + dir.File("xdg")};
    const std::vector<std::string> plainWords{"flash", image, "--yes"};
    std::vector<std::string> recordedWords = plainWords;
    recordedWords.insert(recordedWords.end(), {"--record", recording});
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the image has settled

    const char* other = std::getenv("TESKARO_BENCH_OTHER_CLI");
    double plain = 0;
    double recorded = 0;
    double otherPlain = 0;
    double otherRecorded = 0;
    for (auto _ : bench) {
        const auto bare = testing::TimeProgram(TESKARO_CLI_PATH, plainWords, environment);
        const auto with = testing::TimeProgram(TESKARO_CLI_PATH, recordedWords, environment);
        if (bare.Exit != 0 || with.Exit != 0) return bench.SkipWithError("a flash failed");
        plain += bare.Seconds;
        recorded += with.Seconds;
        if (other == nullptr) continue;
        const auto otherBare = testing::TimeProgram(other, plainWords, environment);
        const auto otherWith = testing::TimeProgram(other, recordedWords, environment);
        if (otherBare.Exit != 0 || otherWith.Exit != 0)
            return bench.SkipWithError("a flash of the other teskaro-cli failed");
        otherPlain += otherBare.Seconds;
        otherRecorded += otherWith.Seconds;
    }
    // The recorded runs did record: the last one is whole, every command in it.
    const auto parsed = ParseRecording(testing::ReadText(recording));
    if (!parsed || parsed->Commands.size() < CommandCount || parsed->Header.ImageSha256.empty())
        return bench.SkipWithError("the recording is not whole");
    const auto iterations = static_cast<double>(bench.iterations());
    bench.counters["plain_ms"] = plain * 1000 / iterations;
    bench.counters["recorded_ms"] = recorded * 1000 / iterations;
    bench.counters["recorded_over_plain"] = recorded / plain;
    if (other != nullptr) bench.counters["other_recorded_over_plain"] = otherRecorded / otherPlain;
}
BENCHMARK(BM_FlashWithAndWithoutRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(8.0);

}  // namespace
}  // namespace teskaro
