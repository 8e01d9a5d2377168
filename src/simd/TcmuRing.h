// The command ring that target_core_user shares with its handler: walks the entries the kernel
// queued between the tail and the head, hands each SCSI command to a handler and writes the
// answer back in place. Works on memory only, so a test can lay out a ring of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace teskaro::simd {

inline constexpr std::uint8_t ScsiStatusGood = 0x00;
inline constexpr std::uint8_t ScsiStatusCheckCondition = 0x02;

// One SCSI command as the kernel queued it.
struct TcmuCommand {
    // The command block: as many bytes as the kernel copies for the opcode's group (10 for
    // group 7, whatever the sender's command was).
    std::span<const std::uint8_t> Cdb;
    // The data buffers, in order: what a data-out command sent, or where a data-in answer goes.
    std::vector<std::span<std::uint8_t>> Data;
};

// The handler's answer.
struct TcmuReply {
    std::uint8_t ScsiStatus = ScsiStatusGood;
    std::vector<std::uint8_t> Sense;  // with CHECK CONDITION: fixed-format sense data
};

using TcmuHandler = std::function<TcmuReply(const TcmuCommand&)>;

// The data buffers of a command as one block.
std::vector<std::uint8_t> GatherData(const TcmuCommand& command);
// Copies data into the command's buffers, in order, as far as they reach; returns what fitted.
std::size_t ScatterData(const TcmuCommand& command, std::span<const std::uint8_t> data);

// The length of the command block the kernel copies for this opcode.
std::size_t CommandBlockLength(std::span<const std::uint8_t> cdbStart);

class TcmuRing {
public:
    // area: the whole shared mapping (mailbox, command ring, data area), aligned for the
    // mailbox's 32-bit fields.
    explicit TcmuRing(std::span<std::uint8_t> area) : area_(area) {}

    // Empty when the mailbox is one this program understands and the ring lies inside the
    // area; otherwise what is wrong.
    [[nodiscard]] std::string Check() const;

    // Answers every entry queued between the tail and the head, moving the tail past each.
    // Returns the number of entries consumed; an entry that breaks the ring's rules stops the
    // walk and sets Error.
    std::size_t Serve(const TcmuHandler& handler);

    [[nodiscard]] const std::string& Error() const { return error_; }

private:
    [[nodiscard]] std::uint32_t Field(std::size_t offset) const;
    void Answer(std::size_t entryAt, std::size_t length, const TcmuHandler& handler);

    std::span<std::uint8_t> area_;
    std::string error_;
};

}  // namespace teskaro::simd
