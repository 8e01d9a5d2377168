/*
 * Walks a command ring laid out in shared memory and answers its entries in place. Check has to
 * pass before Serve is called: Serve reads the ring's offset and size again but does not test
 * them. For each entry Serve tests position and length, then passes commands to Answer, which
 * builds spans over the same memory, runs the handler and writes status and sense into the entry.
 * Answer returns nothing and reports trouble through error_, which Serve reads before it moves the
 * tail.
 */
#include "TcmuRing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "TcmuAbi.h"

namespace teskaro::simd {
namespace {

// This opcode would fall into group 3 of the table below and count as 12 bytes, so it is handled
// apart: byte 7 holds how many bytes follow the first 8. With 24 there, the block is 8 + 24 = 32
// bytes long.
constexpr std::uint8_t VariableLengthOpcode = 0x7F;
constexpr std::size_t VariableLengthAt = 7;
constexpr std::size_t VariableLengthBase = 8;
// By the opcode's top three bits, as the kernel's scsi_command_size has it.
constexpr std::array<std::size_t, 8> GroupLengths{6, 10, 10, 12, 16, 12, 10, 10};

// Copies the bytes out, so the offset need not be aligned for T. There is no bounds check here:
// the caller must know that offset + sizeof(T) lies in the area.
template <typename T>
T ReadAt(std::span<const std::uint8_t> area, std::size_t offset) {
    T value{};
    std::memcpy(&value, area.data() + offset, sizeof value);
    return value;
}

// Offset and length of a piece of the area, checked to lie inside it.
bool Inside(std::span<const std::uint8_t> area, std::uint64_t offset, std::uint64_t length) {
    // Subtracts instead of adding, because offset + length could wrap round in 64 bits; the first
    // test keeps the subtraction from going below zero. In an area of 4096 bytes, offset 4000 with
    // length 100 fails, as only 96 bytes are left.
    return offset <= area.size() && length <= area.size() - offset;
}

}  // namespace

std::size_t CommandBlockLength(std::span<const std::uint8_t> cdbStart) {
    if (cdbStart.empty()) return 0;
    if (cdbStart[0] == VariableLengthOpcode) {
        // Too few bytes to hold the length byte. The 8 returned is more than the span has, so
        // Answer's second Inside test turns the command down.
        if (cdbStart.size() <= VariableLengthAt) return VariableLengthBase;
        return VariableLengthBase + cdbStart[VariableLengthAt];
    }
    // 0x28 >> 5 is 1, giving 10 bytes; 0x88 >> 5 is 4, giving 16.
    return GroupLengths[cdbStart[0] >> 5];
}

std::vector<std::uint8_t> GatherData(const TcmuCommand& command) {
    std::vector<std::uint8_t> data;
    for (const auto& piece : command.Data) data.insert(data.end(), piece.begin(), piece.end());
    return data;
}

std::size_t ScatterData(const TcmuCommand& command, std::span<const std::uint8_t> data) {
    std::size_t copied = 0;
    for (const auto& piece : command.Data) {
        // copied can't pass data.size(), so the difference stays at zero or above. Once the data
        // is used up, count is 0 and the remaining buffers keep their contents. Ten bytes into two
        // buffers of 4 return 8.
        const std::size_t count = std::min(piece.size(), data.size() - copied);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(copied), count, piece.begin());
        copied += count;
    }
    return copied;
}

std::uint32_t TcmuRing::Field(std::size_t offset) const {
    return ReadAt<std::uint32_t>(area_, offset);
}

std::string TcmuRing::Check() const {
    // Comes first because the reads below are not bounds-checked.
    if (area_.size() < TcmuAbi.MailboxSize) return "the mapping is smaller than the mailbox";
    const auto version = ReadAt<std::uint16_t>(area_, TcmuAbi.VersionAt);
    if (version != TcmuAbi.MailboxVersion)
        return "mailbox version " + std::to_string(version) + ", this program knows " +
               std::to_string(TcmuAbi.MailboxVersion);
    const std::uint32_t ringAt = Field(TcmuAbi.RingOffsetAt);
    const std::uint32_t ringSize = Field(TcmuAbi.RingSizeAt);
    // A ring size of 0 would also make Serve's wrap-round divide by zero.
    if (ringSize == 0 || ringAt < TcmuAbi.MailboxSize || !Inside(area_, ringAt, ringSize))
        return "the command ring (offset " + std::to_string(ringAt) + ", size " +
               std::to_string(ringSize) + ") is not inside the mapping";
    return {};
}

std::size_t TcmuRing::Serve(const TcmuHandler& handler) {
    // The head is the kernel's and the tail ours; both are aligned 32-bit words of the mailbox.
    std::atomic_ref head(*reinterpret_cast<std::uint32_t*>(area_.data() + TcmuAbi.HeadAt));
    std::atomic_ref tail(*reinterpret_cast<std::uint32_t*>(area_.data() + TcmuAbi.TailAt));
    const std::uint32_t ringAt = Field(TcmuAbi.RingOffsetAt);
    const std::uint32_t ringSize = Field(TcmuAbi.RingSizeAt);

    std::size_t consumed = 0;
    // Relaxed is enough, since only this side writes the tail.
    std::uint32_t at = tail.load(std::memory_order_relaxed);
    // Acquire makes the entry's bytes visible along with the head that announces them. The head is
    // loaded anew each round, so entries queued while a handler runs are served in the same call.
    while (at != head.load(std::memory_order_acquire)) {
        // The tests build on each other: at < ringSize keeps the subtraction from wrapping, and
        // room for a header is needed before the entry's first word is read.
        if (at >= ringSize || at % TcmuAbi.EntryAlign != 0 ||
            ringSize - at < TcmuAbi.EntryHeaderSize) {
            error_ = "the ring's tail " + std::to_string(at) + " is not at an entry";
            break;
        }
        const std::size_t entryAt = ringAt + at;
        const auto lengthAndOp = ReadAt<std::uint32_t>(area_, entryAt);
        // One word carries both values: the OpMask bits are the kind, the rest is the length.
        const std::uint32_t length = lengthAndOp & ~TcmuAbi.OpMask;
        // The kernel never lets an entry run past the ring's end: it pads up to the end instead.
        if (length == 0 || length > ringSize - at) {
            error_ = "the entry at " + std::to_string(at) + " has length " +
                     std::to_string(length) + " in a ring of " + std::to_string(ringSize);
            break;
        }
        const std::uint32_t kind = lengthAndOp & TcmuAbi.OpMask;
        if (kind == TcmuAbi.OpCommand) {
            Answer(entryAt, length, handler);
        } else if (kind != TcmuAbi.OpPad && kind != TcmuAbi.OpTaskManagement) {
            // A task management entry is a notice only: the kernel ends aborted commands itself.
            area_[entryAt + TcmuAbi.UserFlagsAt] |=
                static_cast<std::uint8_t>(TcmuAbi.UnknownOpFlag);
        }
        // Leaves before the tail moves, so an entry that failed is not reported to the kernel as
        // answered.
        if (!error_.empty()) break;
        // In a ring of 1024 bytes, an entry of 64 at 960 brings the tail back to 0.
        at = (at + length) % ringSize;
        // Release puts the answer's bytes before the new tail; from here on the kernel may reuse
        // the entry.
        tail.store(at, std::memory_order_release);
        ++consumed;
    }
    return consumed;
}

// Every refusal sets error_ and returns before the handler runs and before anything is written to
// the entry.
void TcmuRing::Answer(std::size_t entryAt, std::size_t length, const TcmuHandler& handler) {
    const std::string where = "the command at ring offset " + std::to_string(entryAt);
    if (length < TcmuAbi.EntrySize) {
        error_ = where + " is shorter than an entry";
        return;
    }
    const auto iovCount = ReadAt<std::uint32_t>(area_, entryAt + TcmuAbi.IovCountAt);
    // Bounds the count by the room in this entry, so the loop below reads no descriptor beyond it.
    if (iovCount > (length - TcmuAbi.IovAt) / TcmuAbi.IovSize) {
        error_ = where + " names more buffers than it holds";
        return;
    }
    TcmuCommand command;
    for (std::size_t k = 0; k < iovCount; ++k) {
        const std::size_t iovAt = entryAt + TcmuAbi.IovAt + k * TcmuAbi.IovSize;
        // The kernel writes offsets into the shared area where iovec has its pointer.
        const auto offset = ReadAt<std::uint64_t>(area_, iovAt + TcmuAbi.IovBaseAt);
        const auto size = ReadAt<std::uint64_t>(area_, iovAt + TcmuAbi.IovLengthAt);
        if (!Inside(area_, offset, size)) {
            error_ = where + " has a buffer outside the mapping";
            return;
        }
        // A view, not a copy: what the handler writes here lands directly in the shared area.
        command.Data.push_back(area_.subspan(offset, size));
    }
    const auto cdbAt = ReadAt<std::uint64_t>(area_, entryAt + TcmuAbi.CdbOffsetAt);
    // The opcode byte must be inside the area before it can tell how long the block is; the whole
    // block is tested after that.
    if (!Inside(area_, cdbAt, 1)) {
        error_ = where + " has its command block outside the mapping";
        return;
    }
    const std::size_t cdbLength = CommandBlockLength(area_.subspan(cdbAt));
    if (!Inside(area_, cdbAt, cdbLength)) {
        error_ = where + " has its command block outside the mapping";
        return;
    }
    command.Cdb = area_.subspan(cdbAt, cdbLength);

    // The spans are for use during this call only, because the kernel may reuse the memory once
    // Serve has moved the tail.
    const TcmuReply reply = handler(command);
    // The answer takes the place of the request's fields; nothing of them is read after this.
    area_[entryAt + TcmuAbi.StatusAt] = reply.ScsiStatus;
    const std::size_t senseLength = std::min(reply.Sense.size(), TcmuAbi.SenseSize);
    // Cleared in full first, so that short or empty sense data is not followed by bytes left from
    // the request.
    std::fill_n(area_.begin() + static_cast<std::ptrdiff_t>(entryAt + TcmuAbi.SenseAt),
                TcmuAbi.SenseSize, 0);
    std::copy_n(reply.Sense.begin(), senseLength,
                area_.begin() + static_cast<std::ptrdiff_t>(entryAt + TcmuAbi.SenseAt));
}

}  // namespace teskaro::simd
