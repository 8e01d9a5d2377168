// What a simulated drive's memory costs while it takes a download: it lives in the same process
// as the program that flashes it, so its buffer counts in the program's own peak. Every
// allocation of a megabyte or more is counted here, in this test program alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "SampleImage.h"
#include "SimDrive.h"

namespace {

constexpr std::size_t Large = 1 << 20;
std::atomic<int> LargeAllocations{0};

}  // namespace

void* operator new(std::size_t size) {
    if (size >= Large) LargeAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
// Image buffers are aligned, and come from the aligned forms.
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (size >= Large) LargeAllocations.fetch_add(1, std::memory_order_relaxed);
    void* p = nullptr;
    if (posix_memalign(&p, static_cast<std::size_t>(alignment), size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace teskaro {
namespace {

// Sends image to drive in commandCount commands of blockKiB, as the program does, and gives the
// statuses' sum (each 1 when all went well) and how many large allocations the drive made.
struct Sent {
    int GoodCommands = 0;
    int LargeAllocations = 0;
    std::string Revision;
};

Sent Send(SimDrive& drive, const std::vector<std::uint8_t>& image, int blockKiB, int commandCount) {
    std::vector<std::uint8_t> transfer(65536);
    const std::size_t blockBytes = static_cast<std::size_t>(blockKiB) * 1024;
    Sent sent;
    const int before = LargeAllocations.load();
    for (int k = 0; k < commandCount; ++k) {
        const bool final = k == commandCount - 1;
        const std::size_t at = static_cast<std::size_t>(k) * blockBytes;
        const std::size_t length = final ? image.size() - at : blockBytes;
        std::fill(transfer.begin(), transfer.end(), 0);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), length, transfer.begin());
        ScsiRequest request;
        request.Buffer = transfer.data();
        request.BufferLength = static_cast<std::uint32_t>(transfer.size());
        request.CdbLength = 12;
        request.Cdb = {
            0xFF, 0x00, 0x01,
            0x00, 0x00, static_cast<std::uint8_t>(k == 0 ? 0x00 : final ? length / 1024 : 0xFF)};
        SimReply reply = drive.Receive(request);
        if (reply.Status == SS_COMP) ++sent.GoodCommands;
        if (reply.Flashed) sent.Revision = reply.Flashed->Revision;
    }
    sent.LargeAllocations = LargeAllocations.load() - before;
    return sent;
}

// The largest download there is, 255 commands of 64 KiB, and a small one: either way the drive
// takes one buffer for the download when it starts and never moves what it assembled (a buffer
// doubling as it grows would hold the old and the new at once, most of an image more).
TEST(SimDriveMemory, OneBufferForAWholeDownload) {
    struct Case {
        std::int64_t Size;
        int BlockKiB;
        int Commands;
    };
    for (const Case& c : {Case{255 * 65536, 64, 255}, Case{4 << 20, 60, 69}}) {
        SCOPED_TRACE(c.Commands);
        SampleImageSpec spec;
        spec.Size = c.Size;
        spec.BlockKiB = c.BlockKiB;
        spec.CommandCount = c.Commands;
        const std::vector<std::uint8_t> image = MakeSampleImage(spec);
        SimDriveDescription description;
        description.Vendor = "TESKARO";
        description.Product = "CDR-S2";
        description.Revision = "1.00";
        description.BlockKiB = c.BlockKiB;
        SimDrive drive(description);
        const Sent sent = Send(drive, image, c.BlockKiB, c.Commands);
        EXPECT_EQ(sent.GoodCommands, c.Commands);
        EXPECT_EQ(sent.Revision, "2.00");
        EXPECT_EQ(sent.LargeAllocations, 1);
    }
}

}  // namespace
}  // namespace teskaro
