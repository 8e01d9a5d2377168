// Writes the fuzz target's seed corpus into a folder: images the Download command sends (the
// usual place, the fallback place, one command, 64 KiB blocks, odd sizes) and images it must turn
// away, so the fuzzer starts from records at both of their places rather than from nothing.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SampleImage.h"

namespace {

struct Seed {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
};

teskaro::SampleImageSpec Spec(std::int64_t size, int blockKiB, int commandCount,
                              bool fallback = false) {
    teskaro::SampleImageSpec spec;
    spec.Size = size;
    spec.BlockKiB = blockKiB;
    spec.CommandCount = commandCount;
    spec.FallbackPlace = fallback;
    return spec;
}

std::vector<Seed> Seeds() {
    using teskaro::MakeSampleImage;
    std::vector<Seed> seeds{
        // Sent.
        {"good-60k-9cmd", MakeSampleImage(Spec(524288, 60, 9))},
        {"good-fallback-place", MakeSampleImage(Spec(524288, 60, 9, true))},
        {"good-one-command", MakeSampleImage(Spec(40000, 60, 1))},
        {"good-one-command-no-block-size", MakeSampleImage(Spec(48, 0, 1))},
        {"good-64k-blocks", MakeSampleImage(Spec(262144, 64, 4))},
        {"good-odd-size-2cmd", MakeSampleImage(Spec(100000, 60, 2))},
        {"good-one-mib-less-one", MakeSampleImage(Spec(1048575, 60, 17))},
        {"good-1k-blocks", MakeSampleImage(Spec(5000, 1, 5))},
        {"good-fallback-small", MakeSampleImage(Spec(65584 + 2048, 1, 65, true))},
        // Turned away.
        {"bad-block-over-64k", MakeSampleImage(Spec(524288, 65, 9))},
        {"bad-no-command", MakeSampleImage(Spec(524288, 60, 0))},
        {"bad-zero-block-size", MakeSampleImage(Spec(524288, 0, 9))},
        {"bad-last-block-too-long", MakeSampleImage(Spec(524288, 32, 9))},
        {"bad-last-block-empty", MakeSampleImage(Spec(262144, 32, 9))},
        {"bad-last-block-negative", MakeSampleImage(Spec(100000, 60, 3))},
        {"bad-shorter-than-record", std::vector<std::uint8_t>(20, 0x41)},
    };

    // 0xFF at the usual place of a file too short to hold the record 64 KiB earlier.
    std::vector<std::uint8_t> shortFallback(1000, 0x20);
    shortFallback[shortFallback.size() - 48] = 0xFF;
    seeds.push_back({"bad-fallback-too-short", shortFallback});

    // The record at the fallback place starts with 0xFF too: it is still the record.
    std::vector<std::uint8_t> fallbackTwice = MakeSampleImage(Spec(524288, 60, 9, true));
    fallbackTwice[fallbackTwice.size() - 65584] = 0xFF;
    seeds.push_back({"fallback-record-starts-ff", fallbackTwice});
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const Seed& seed : Seeds()) {
        std::ofstream out(folder / seed.Name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.Bytes.data()),
                  static_cast<std::streamsize>(seed.Bytes.size()));
        if (!out) {
            std::fprintf(stderr, "%s: can't write %s\n", argv[0], (folder / seed.Name).c_str());
            return 1;
        }
    }
    return 0;
}
