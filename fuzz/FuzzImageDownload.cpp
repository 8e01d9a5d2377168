// The fuzz target over everything an untrusted image file reaches: reading its identification
// record, the sizes derived from it, the block plan, and the whole Download command through to the
// final command's outcome. The input is the image file's contents; some of its bytes also say
// whether, and where, the file is changed in place while the blocks are being sent. It aborts
// unless an image let through reaches the drive exactly as it was accepted, whole, in order and
// within the 65536-byte transfers, or the outcome is a failure having sent only the accepted
// image's own blocks, stopped before the command that followed the change, with no final
// command.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DownHandler.h"
#include "BlockPlan.h"
#include "FakeTransport.h"
#include "OutcomeBox.h"
#include "FlashState.h"
#include "ImageRecord.h"
#include "OpenCommand.h"
#include "RecordingPort.h"

namespace {

using teskaro::testing::FakeTransport;
using teskaro::testing::RecordingPort;
using teskaro::testing::SentCommand;

constexpr std::int64_t Transfer = teskaro::DownloadTransferLength;
constexpr std::uint8_t Adapter = 1;
constexpr std::uint8_t Target = 3;
// What an earlier command (an INQUIRY, an earlier download) may have left in the buffer.
constexpr std::uint8_t StaleByte = 0xA5;

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

// The image lives in memory: one memfd, refilled for every input and reopened by its /proc path
// as the program would open a file by name.
class ImageFile {
public:
    ImageFile() {
        fd_ = memfd_create("teskaro-fuzz-image", MFD_CLOEXEC);
        Check(fd_ >= 0, "memfd_create failed");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    // Overwrites in place and then cuts to size, so that the pages are not given back and taken
    // anew for every input.
    void Fill(std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote =
                pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            Check(wrote > 0, "pwrite failed");
            done += static_cast<std::size_t>(wrote);
        }
        Check(ftruncate(fd_, static_cast<off_t>(bytes.size())) == 0, "ftruncate failed");
    }
    // Changes one byte of the file in place, as another program writing to it would.
    void FlipByte(std::size_t offset) {
        std::uint8_t byte = 0;
        Check(pread(fd_, &byte, 1, static_cast<off_t>(offset)) == 1, "pread failed");
        byte = static_cast<std::uint8_t>(byte ^ 0xFF);
        Check(pwrite(fd_, &byte, 1, static_cast<off_t>(offset)) == 1, "pwrite failed");
    }
    [[nodiscard]] const std::string& Path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

using Record = std::array<std::uint8_t, teskaro::ImageRecordLength>;

// The record as the image format places it, worked out here on its own so that the reader is
// checked against it rather than against itself.
std::optional<Record> RecordOf(std::span<const std::uint8_t> image) {
    const std::size_t size = image.size();
    if (size < 48) return std::nullopt;
    std::size_t at = size - 48;
    if (image[at] == 0xFF) {
        if (size < 65584) return std::nullopt;
        at = size - 65584;
    }
    Record record{};
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), record.size(), record.begin());
    return record;
}

// The derived sizes and the size test against their definitions, in 64-bit arithmetic so that an
// overflow in the 32-bit code shows as a difference (and to UBSan as an overflow).
void CheckSizes(std::int32_t size, std::int32_t blockKiB, std::int32_t commandCount) {
    const teskaro::ImageSizes sizes = teskaro::DeriveImageSizes(size, blockKiB, commandCount);
    const std::int64_t s = size;
    const std::int64_t b = blockKiB;
    const std::int64_t full = commandCount - 1;
    Check(sizes.BlockBytes == b * 1024, "BlockBytes");
    Check(sizes.FullBlockCount == full, "FullBlockCount");
    // 32-bit two's complement: wraps for a size just under 2 GiB with no command.
    const auto finalBytes =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(s - full * b * 1024));
    Check(sizes.FinalBytes == finalBytes, "FinalBytes");
    Check(sizes.FinalKiB == ((s / 1024 - full * b) & 0xFF), "FinalKiB");
    Check(sizes.NominalFinalKiB == (((64 - b) * full) & 0xFF), "NominalFinalKiB");
    const bool passes = b * 1024 * full + sizes.NominalFinalKiB * std::int64_t{1024} == s;
    Check(teskaro::PassesNominalSizeTest(size, blockKiB, commandCount) == passes,
          "nominal size test");
}

// A plan, when there is one, cuts the whole image into blocks that follow each other from offset
// 0 to its end, each within one transfer and the transfer buffer, with byte 5 as the drive expects.
void CheckPlan(std::int32_t size, std::int32_t blockKiB, std::int32_t commandCount,
               const std::optional<teskaro::BlockPlan>& plan, const std::string& refusal) {
    if (!plan) {
        Check(!refusal.empty(), "a refused plan gives its reason");
        return;
    }
    const std::int64_t full = commandCount - 1;
    Check(full >= 0 && plan->FullBlocks.size() == static_cast<std::size_t>(full),
          "one full block per command but the final one");
    std::int64_t offset = 0;
    for (std::size_t k = 0; k < plan->FullBlocks.size(); ++k) {
        const teskaro::PlannedBlock& block = plan->FullBlocks[k];
        Check(block.Offset == offset, "full blocks follow each other");
        Check(block.Length == std::int64_t{blockKiB} * 1024, "a full block is BlockBytes long");
        Check(block.Length > 0 && block.Length <= Transfer, "a full block fits one transfer");
        Check(block.Byte5 == (k == 0 ? 0x00 : 0xFF), "byte 5 of a full block");
        offset += block.Length;
    }
    const teskaro::PlannedBlock& last = plan->FinalBlock;
    Check(last.Offset == offset, "the last block follows the full blocks");
    Check(last.Length > 0 && last.Length <= Transfer, "the last block fits one transfer");
    Check(last.Byte5 != 0x00, "the final command never carries the first block's mark");
    Check(static_cast<std::size_t>(last.Length) <= teskaro::TransferBufferSize,
          "the last block fits the transfer buffer");
    Check(offset + last.Length == size, "the blocks end at the image's end");
    const teskaro::ImageSizes sizes = teskaro::DeriveImageSizes(size, blockKiB, commandCount);
    Check(last.Byte5 == sizes.FinalKiB, "byte 5 of the final command is FinalKiB");
}

void CheckPlanFor(std::int32_t size, std::int32_t blockKiB, std::int32_t commandCount) {
    CheckSizes(size, blockKiB, commandCount);
    const auto planned = teskaro::PlanDownload(size, blockKiB, commandCount);
    const auto plan = planned ? std::optional<teskaro::BlockPlan>(*planned) : std::nullopt;
    CheckPlan(size, blockKiB, commandCount, plan, planned ? "" : planned.Problem().Message());
}

// Every command the drive got was a download command for the selected drive carrying the
// accepted image's own blocks in order; a whole download carried the image and nothing else.
void CheckSent(std::span<const std::uint8_t> image, const Record& record,
               const std::vector<SentCommand>& sent, bool whole) {
    const std::int64_t size = static_cast<std::int64_t>(image.size());
    const std::int64_t blockBytes = std::int64_t{record[28]} * 1024;
    const std::int64_t commandCount = record[29];
    Check(whole ? static_cast<std::int64_t>(sent.size()) == commandCount
                : static_cast<std::int64_t>(sent.size()) < commandCount,
          "a whole download sends one command per command of the record, a stopped one fewer");

    std::int64_t offset = 0;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const SentCommand& command = sent[k];
        const bool final = whole && k + 1 == sent.size();
        const std::int64_t length = final ? size - offset : blockBytes;
        Check(length > 0 && length <= Transfer, "a block fits one transfer");
        Check(static_cast<std::size_t>(length) <= teskaro::TransferBufferSize,
              "a block fits the transfer buffer");
        Check(offset + length <= size, "a block lies within the image");

        Check(command.Adapter == Adapter && command.Target == Target && command.Lun == 0,
              "sent to the selected drive");
        Check(command.CdbLength == 12, "a 12-byte command block");
        Check(command.Flags == teskaro::SRB_DOWNLOAD, "data goes out to the drive");
        Check(command.BufferLength == Transfer, "every transfer is 65536 bytes");
        Check(command.DataOut.size() == static_cast<std::size_t>(Transfer),
              "the whole transfer was captured");

        std::uint8_t byte5 = k == 0 ? 0x00 : 0xFF;
        if (final)
            byte5 =
                static_cast<std::uint8_t>((size / 1024 - (commandCount - 1) * record[28]) & 0xFF);
        const std::array<std::uint8_t, 16> cdb{0xFF, 0x00, 0x01, 0x00, 0x00, byte5, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  0x00, 0x00};
        Check(command.Cdb == cdb, final ? "the final command's block" : "a full block's command");

        // memcmp rather than a loop: libFuzzer would trace every byte compared in a loop.
        static const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(Transfer), 0);
        const std::uint8_t* data = command.DataOut.data();
        const auto n = static_cast<std::size_t>(length);
        Check(std::memcmp(data, image.data() + offset, n) == 0,
              "a block carries the image's own bytes in order");
        Check(std::memcmp(data + n, zeros.data(), static_cast<std::size_t>(Transfer) - n) == 0,
              "the transfer beyond a block's data is zero");
        offset += length;
    }
    if (whole) Check(offset == size, "the image was sent whole");
}

void FuzzOne(std::span<const std::uint8_t> image) {
    static ImageFile file;
    file.Fill(image);
    const auto size = static_cast<std::int32_t>(image.size());
    const auto record = RecordOf(image);

    // Open, as the Open command reads an image.
    teskaro::FlashState state;
    const bool opened = teskaro::OpenAndReadImage(state, file.Path());
    Check(!state.FlashFile.IsOpen(), "reading the record closes the stream");
    Check(opened == record.has_value(), "an image has a record exactly when it is long enough");
    const teskaro::DriveIdentity& identity = state.Identity;
    if (opened) {
        Check(state.FlashFileSize == size, "FlashFileSize is the file's size");
        Check(identity.ImageRecord == *record, "the record read is the one at its place");
        Check(
            std::memcmp(identity.FileModel.Raw().data(), record->data(), teskaro::ModelLength) == 0,
            "FileModel is record bytes 0-23");
        Check(identity.FileModel.Chars[teskaro::ModelLength] == '\0', "FileModel stays terminated");
        Check(std::memcmp(identity.FileRevision.Raw().data(), record->data() + teskaro::ModelLength,
                          teskaro::RevisionLength) == 0,
              "FileRevision is record bytes 24-27");
        Check(identity.FileRevision.Chars[teskaro::RevisionLength] == '\0',
              "FileRevision stays terminated");
        Check(identity.BlockKiB == (*record)[28] && identity.CommandCount == (*record)[29],
              "BlockKiB and CommandCount are record bytes 28 and 29");
        CheckPlanFor(size, identity.BlockKiB, identity.CommandCount);
    } else {
        Check(state.FlashFileSize == 0, "an image without a record is no usable image");
    }

    // The sizes and the plan also for sizes no file here can reach (up to 2 GiB less one byte,
    // the largest the reader takes): the first bytes taken as a size, a block size and a count.
    if (image.size() >= 6) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, image.data(), sizeof bits);
        CheckPlanFor(static_cast<std::int32_t>(bits & 0x7FFFFFFFu), image[4], image[5]);
    }

    // Download, onto the drive the image is made for, as the window would run it.
    state.Identity.DriveModel = state.Identity.FileModel;
    state.SelectedAdapterId = Adapter;
    state.SelectedTargetId = Target;
    // One buffer for every input, as the program allocates it once at start.
    static auto buffer = teskaro::AllocateTransferBuffer();
    state.TransferBuffer = std::move(buffer);
    std::memset(state.TransferBuffer.get(), StaleByte, teskaro::TransferBufferSize);
    state.FlashFileName = file.Path();
    RecordingPort port;
    FakeTransport drive;
    // The drive as the scan found it: once held, it is asked again and gives the same answer.
    teskaro::testing::PutSelectedDrive(drive, state, Adapter, Target,
                                       "TESKARO CDR-S2          1.00");
    state.Identity.DriveModel = state.Identity.FileModel;

    // Some inputs have their file changed in place once the drive has been given a number of
    // download commands (byte 6, 0 for never), at an offset taken from the first four bytes.
    std::size_t changeAfter = 0;
    std::size_t changeOffset = 0;
    if (image.size() >= 8) {
        changeAfter = image[6] % 8;
        std::uint32_t bits = 0;
        std::memcpy(&bits, image.data(), sizeof bits);
        changeOffset = bits % image.size();
    }
    std::size_t downloadsSent = 0;
    drive.OnSubmit = [&](const teskaro::ScsiRequest& request) {
        if (request.Cdb[0] != 0xFF) return;
        ++downloadsSent;
        if (changeAfter > 0 && downloadsSent == changeAfter) file.FlipByte(changeOffset);
    };
    teskaro::ToolButton2Click(state, port, port, drive);
    port.RunThreads();
    port.RunQueued();

    buffer = std::move(state.TransferBuffer);
    Check(buffer != nullptr, "the transfer buffer stays allocated");
    Check(!state.FlashFile.IsOpen(), "the Download command closes the image");
    Check(!state.DownloadInProgress, "every download ends");
    const bool planned =
        opened && teskaro::PlanDownload(size, identity.BlockKiB, identity.CommandCount).HasValue();
    std::vector<SentCommand> downloads;
    std::copy_if(drive.Sent.begin(), drive.Sent.end(), std::back_inserter(downloads),
                 [](const SentCommand& command) { return command.Cdb[0] == 0xFF; });
    Check(downloads.empty() != planned, "a download is sent exactly when it can be sent whole");
    if (downloads.empty()) {
        Check(drive.Sent.empty(), "nothing is sent to a drive that gets no download");
        return;
    }
    // Before the first download: the held drive's identity INQUIRY, then at most the two vital
    // product data INQUIRYs that ask its serial (the page list, then the serial page).
    const std::size_t asked = drive.Sent.size() - downloads.size();
    Check(asked >= 1 && asked <= 3 && drive.Sent[0].Cdb[0] == 0x12 && drive.Sent[0].Cdb[1] == 0,
          "the held drive's identity INQUIRY comes first");
    for (std::size_t k = 1; k < asked; ++k)
        Check(drive.Sent[k].Cdb[0] == 0x12 && drive.Sent[k].Cdb[1] == 0x01 &&
                  drive.Sent[k].Cdb[2] == (k == 1 ? 0x00 : 0x80),
              "nothing but the serial's INQUIRYs after it, then download commands");
    for (std::size_t k = asked; k < drive.Sent.size(); ++k)
        Check(drive.Sent[k].Cdb[0] == 0xFF, "only download commands once they have begun");
    const bool succeeded = port.StaticText(teskaro::StatusField::Status) == teskaro::OkStatusText;
    Check(succeeded || port.StaticText(teskaro::StatusField::Status) == teskaro::FailStatusText,
          "the outcome is shown");
    CheckSent(image, *record, downloads, succeeded);
    // A download stopped before its final command never reached the busy state.
    if (succeeded) Check(state.DownloadBusy == 0, "the outcome ends the busy state");

    // A byte changed anywhere in the file before the final command stops the download before
    // its next command; a change once the final command has gone changes nothing sent.
    const auto commandCount = static_cast<std::size_t>(identity.CommandCount);
    const bool changedBeforeFinal = changeAfter > 0 && changeAfter < commandCount;
    Check(succeeded != changedBeforeFinal,
          "a change before the final command, and only that, fails");
    if (changedBeforeFinal)
        Check(downloads.size() == changeAfter, "the download stops before its next command");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The program holds an image's size as a signed 32-bit number; libFuzzer never comes near.
    if (size > 0x7FFFFFFF) return -1;
    FuzzOne(std::span(data, size));
    return 0;
}
