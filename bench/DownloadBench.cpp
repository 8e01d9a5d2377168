// What the program adds to a download: a whole download through the Download command to a
// simulated drive with no latency, against the bare transport calls for the same blocks, for a
// 1 MiB image and for the largest a download can carry (255 commands of 64 KiB), with the bytes
// the process read for each download; and the process's CPU time while a 5-second final command
// runs; and the image read alone against a plain read of the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "BlockPlan.h"
#include "DownHandler.h"
#include "DriveList.h"
#include "ExecuteScsiCommand.h"
#include "FlashState.h"
#include "OpenCommand.h"
#include "OutcomeBox.h"
#include "RecordingPort.h"
#include "SampleImage.h"
#include "SimTransport.h"

namespace teskaro {
namespace {

// The images measured: one a benchmark's argument picks.
struct BenchImage {
    std::int64_t Size;
    int BlockKiB;
    int CommandCount;
};
constexpr std::array<BenchImage, 2> Images{{
    {1048576, 60, 17},       // 1 MiB
    {255 * 65536, 64, 255},  // the largest: 255 commands of 64 KiB
}};
// The 1 MiB image, for the final command's measure.
constexpr std::int64_t ImageSize = 1048576;

// The image installs the revision the drive already runs: the drive is asked who it is before
// every download, and a drive whose revision had changed since it was found would be refused.
SampleImageSpec SpecOf(const BenchImage& image) {
    SampleImageSpec spec;
    spec.Revision = "1.00";
    spec.Size = image.Size;
    spec.BlockKiB = image.BlockKiB;
    spec.CommandCount = image.CommandCount;
    return spec;
}

// The bytes this process has read from files and pipes so far (rchar in /proc/self/io).
double BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string name;
    double value = 0;
    while (io >> name >> value)
        if (name == "rchar:") return value;
    return 0;
}

// The simulated drive assembles every image it is sent in a fresh 1 MiB buffer. With glibc's
// default each such buffer comes from mmap as fresh pages, and the page faults would swamp both
// measurements, in whichever order they run; kept on the heap, both see the same steady state.
const int HeapKept =
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024) & mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);

std::unique_ptr<SimTransport> MakeDrive(int finalMs, int blockKiB = 60) {
    const auto parsed = ParseSimDriveSet(
        "drive adapter=0 target=1 vendor=\"TESKARO\" product=\"CDR-S2\" revision=\"1.00\" "
        "block_kib=" +
        std::to_string(blockKiB) + " final_ms=" + std::to_string(finalMs) + "\n");
    return std::make_unique<SimTransport>(*parsed, SimTransportOptions{});
}

struct LoadedImage {
    std::filesystem::path path;
    explicit LoadedImage(const BenchImage& image = Images[0]) {
        path = std::filesystem::temp_directory_path() /
               ("teskaro-bench-" + std::to_string(::getpid()) + ".bin");
        WriteSampleImage(SpecOf(image), path.string());
        // An image is a file that has been lying there a while, not one still being written.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    ~LoadedImage() { std::filesystem::remove(path); }
};

// The state after discovery and Open of the 1 MiB image.
void Prepare(FlashState& state, testing::RecordingPort& port, Transport& drive,
             const LoadedImage& image) {
    state.TransferBuffer = AllocateTransferBuffer();
    RunDriveDiscovery(state, port, port, drive);
    port.DialogAnswers.push_back(image.path.string());
    ToolButton1Click(state, port, port);
}

void BM_WholeDownloadThroughTheProgram(benchmark::State& bench) {
    if (HeapKept != 1) bench.SkipWithError("mallopt refused");
    const BenchImage& measured = Images.at(static_cast<std::size_t>(bench.range(0)));
    LoadedImage image(measured);
    auto drive = MakeDrive(0, measured.BlockKiB);
    FlashState state;
    testing::RecordingPort port;
    Prepare(state, port, *drive, image);
    const double readBefore = BytesReadSoFar();
    for (auto _ : bench) {
        ToolButton2Click(state, port, port, *drive);
        port.RunThreads();
        port.RunQueued();
        if (port.StaticText(teskaro::StatusField::Status) != "OK")
            bench.SkipWithError("the download failed");
        port.Log.clear();
        port.Boxes.clear();
    }
    bench.SetBytesProcessed(bench.iterations() * measured.Size);
    // The image file read per download, in images: the Download command's own reading of it.
    bench.counters["image_reads_per_download"] = (BytesReadSoFar() - readBefore) /
                                                 static_cast<double>(bench.iterations()) /
                                                 static_cast<double>(measured.Size);
}
BENCHMARK(BM_WholeDownloadThroughTheProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The baseline: the same commands with the same data, copied from memory and handed straight to
// the transport, so the simulated drive does the same work as above.
void BM_BareTransportCallsForTheSameBlocks(benchmark::State& bench) {
    const BenchImage& measured = Images.at(static_cast<std::size_t>(bench.range(0)));
    LoadedImage image(measured);
    auto drive = MakeDrive(0, measured.BlockKiB);
    FlashState state;
    testing::RecordingPort port;
    Prepare(state, port, *drive, image);
    const auto plan = PlanDownload(state.FlashFileSize, measured.BlockKiB, measured.CommandCount);
    const auto bytes = MakeSampleImage(SpecOf(measured));
    auto command = state.DownloadCommand;
    for (auto _ : bench) {
        auto send = [&](const PlannedBlock& block) {
            std::copy_n(bytes.begin() + block.Offset, block.Length, state.TransferBuffer.get());
            command[5] = block.Byte5;
            ScsiRequest request;
            BuildScsiRequest(request, 0, 1, command.data(), 12, state.TransferBuffer.get(),
                             DownloadTransferLength);
            drive->Submit(request);
            if (request.Status.load() != SS_COMP) bench.SkipWithError("a command failed");
        };
        for (const auto& block : plan->FullBlocks) send(block);
        send(plan->FinalBlock);
    }
    bench.SetBytesProcessed(bench.iterations() * measured.Size);
}
BENCHMARK(BM_BareTransportCallsForTheSameBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The image read on its own: the Open command's reading of the largest image (its whole bytes and
// its record), against a plain read of the same file into a buffer that is not filled first, in
// turns ("ratio": the program's time over the plain read's).
void BM_ImageReadAgainstAPlainRead(benchmark::State& bench) {
    const LoadedImage image(Images[1]);
    const std::string path = image.path.string();
    double program = 0;
    double plain = 0;
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        {
            FlashState state;
            if (!OpenAndReadImage(state, path)) return bench.SkipWithError("the image was refused");
            benchmark::DoNotOptimize(state.FlashImage.data());
        }
        const auto middle = std::chrono::steady_clock::now();
        {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const auto size = static_cast<std::size_t>(Images[1].Size);
            const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
            std::size_t got = 0;
            for (ssize_t n = 1; got < size && n > 0; got += static_cast<std::size_t>(n))
                n = ::read(fd, bytes.get() + got, size - got);
            ::close(fd);
            if (got != size) return bench.SkipWithError("the plain read came up short");
            benchmark::DoNotOptimize(bytes.get());
        }
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(middle - start).count();
        program += seconds;
        plain += std::chrono::duration<double>(end - middle).count();
        bench.SetIterationTime(seconds);
    }
    bench.counters["ratio"] = plain > 0 ? program / plain : 0;
    bench.SetBytesProcessed(bench.iterations() * Images[1].Size);
}
BENCHMARK(BM_ImageReadAgainstAPlainRead)->UseManualTime()->Unit(benchmark::kMicrosecond);

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The final command on its own thread, as the Download command starts it, while this thread
// waits for the queued outcome as the window's loop would.
void BM_ProcessCpuWhileAFiveSecondFinalCommandRuns(benchmark::State& bench) {
    LoadedImage image;
    auto drive = MakeDrive(5000);
    for (auto _ : bench) {
        FlashState state;
        testing::RecordingPort port;
        Prepare(state, port, *drive, image);
        ToolButton2Click(state, port, port, *drive);
        const double before = ProcessCpuSeconds();
        std::thread worker([&] { port.RunThreads(); });
        worker.join();
        const double cpu = ProcessCpuSeconds() - before;
        port.RunQueued();
        bench.counters["process_cpu_seconds"] = cpu;
    }
}
BENCHMARK(BM_ProcessCpuWhileAFiveSecondFinalCommandRuns)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace teskaro
