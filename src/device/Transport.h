// What a way of reaching drives must provide: the support word and the execution of one request.
// Status values follow ASPI's, which the rest of the program reads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Error.h"

namespace teskaro {

// Each adapter has eight targets, 0 to 7.
inline constexpr unsigned TargetsPerAdapter = 8;
// The support word gives the adapter count in 8 bits.
inline constexpr unsigned MaxAdapters = 255;
// The most drives a scan can find: one at every target of every adapter.
inline constexpr unsigned MostDrives = MaxAdapters * TargetsPerAdapter;

inline constexpr std::uint8_t SS_PENDING = 0x00;
inline constexpr std::uint8_t SS_COMP = 0x01;        // done without error
inline constexpr std::uint8_t SS_ABORTED = 0x02;     // aborted or timed out
inline constexpr std::uint8_t SS_ERR = 0x04;         // done with an error
inline constexpr std::uint8_t SS_INVALID_HA = 0x81;  // no such adapter
inline constexpr std::uint8_t SS_NO_DEVICE = 0x82;   // nothing at that target

inline constexpr std::uint8_t SRB_DIR_IN = 0x08;    // data from the drive
inline constexpr std::uint8_t SRB_DOWNLOAD = 0x02;  // the vendor download command's value

inline constexpr std::uint8_t SC_EXEC_SCSI_CMD = 0x02;
inline constexpr std::uint8_t SenseLength = 14;

// What the transport knows about a command beyond its status: which node it went to, what the
// kernel and the drive said, and one line saying what went wrong and what to do about it. The
// transport only fills it in; each front end decides where it goes. Empty when all went well.
struct CommandDetail {
    std::string Node;    // the device node, or the simulated drive's place
    int HostStatus = 0;  // the kernel's host and driver bytes, 0 when none
    int DriverStatus = 0;
    std::string Sense;  // the drive's sense, decoded: "Illegal Request, Invalid field in CDB"
    int Errno = 0;      // the system call's error, 0 when none
    std::string Line;   // one line for the user; empty when there is nothing to say
    // The sense key, additional sense code and qualifier the drive gave, all 0 when none.
    std::uint8_t SenseKey = 0;
    std::uint8_t Asc = 0;
    std::uint8_t Ascq = 0;
    // The sense bytes as the drive sent them, empty when none came.
    std::vector<std::uint8_t> SenseRaw{};

    [[nodiscard]] bool Empty() const { return Line.empty() && Sense.empty(); }
};

// One request, made afresh for every command and zeroed before its fields are set.
struct ScsiRequest {
    std::uint8_t Command = 0;
    std::uint8_t Adapter = 0;
    std::uint8_t Flags = 0;
    std::uint8_t Target = 0;
    std::uint8_t Lun = 0;
    std::uint32_t BufferLength = 0;
    std::uint8_t* Buffer = nullptr;
    std::uint8_t SenseLength = 0;
    std::uint8_t CdbLength = 0;
    std::array<std::uint8_t, 16> Cdb{};

    // Written by the transport before it completes the request; read by the sender once the
    // status is set.
    CommandDetail Detail;

    // Written once by the transport when the command is over, and waited on by the sender.
    std::atomic<std::uint32_t> Status{SS_PENDING};

    // The transport's last touch of the request: stores the final status and wakes the sender.
    void Complete(std::uint8_t status) {
        Status.store(status == SS_PENDING ? SS_ERR : status, std::memory_order_release);
        Status.notify_all();
    }
};

// The answer to a request to hold a drive for one download: held, or the error that keeps it
// from being held, nothing having been sent. The error's line names the drive and says what to
// do; its code is the system's error number when opening the drive failed, 0 otherwise.
struct ExclusiveHold {
    MaybeError Refusal;  // nothing: held

    [[nodiscard]] bool Held() const { return !Refusal; }
    explicit operator bool() const { return Held(); }
};

class Transport {
public:
    virtual ~Transport() = default;
    // Bits 0-7: the number of host adapters; bits 8-15: 1 when the command path is ready.
    [[nodiscard]] virtual std::uint32_t GetSupportInfo() = 0;
    // Carries out the request and ends with request.Complete(status), on this thread or another.
    virtual void Submit(ScsiRequest& request) = 0;

    // Why the support word says the command path is not ready, with what to do about it, in
    // one line fitting this kind of drive; empty when it is ready or there is nothing to add.
    [[nodiscard]] virtual std::string NotReadyReason() const { return {}; }
    // Why a scan may find no CD-ROM-class drive, with what to do about it, in one line fitting
    // this kind of drive.
    [[nodiscard]] virtual std::string NoDriveReason() const { return {}; }
    // The node or place of the drive at (adapter, target) as a line names it ("/dev/sg1"); empty
    // when there is none.
    [[nodiscard]] virtual std::string NodeName(std::uint8_t /*adapter*/,
                                               std::uint8_t /*target*/) const {
        return {};
    }
    // Keeps the drive at (adapter, target) for this program alone from the first command of a
    // download to its outcome, so that no other program's commands reach it in between; every
    // command to that drive goes the way the hold was taken. Each drive is held on its own:
    // several drives may be held at once, each by one download. False when the drive can't be
    // held (another program or another download of this one has it, or it can't be opened): the
    // answer says why, and nothing was sent. Held without holding anything when there is nothing
    // to hold: no drive there (its commands then fail as they always have), or drives nobody
    // else can reach. DriveHold below is the way to take it.
    [[nodiscard]] virtual ExclusiveHold BeginExclusive(std::uint8_t /*adapter*/,
                                                       std::uint8_t /*target*/) {
        return {};
    }
    // Gives the drive at (adapter, target) back; does nothing when it is not held. Called from
    // the thread that sent its last command.
    virtual void EndExclusive(std::uint8_t /*adapter*/, std::uint8_t /*target*/) {}
};

// One download's hold on one drive: taken when made, given back when it goes out of scope or
// is released. It can be moved, so the thread that sends the last command gives it back.
class DriveHold {
public:
    DriveHold(Transport& transport, std::uint8_t adapter, std::uint8_t target)
        : transport_(&transport),
          adapter_(adapter),
          target_(target),
          answer_(transport.BeginExclusive(adapter, target)) {}
    ~DriveHold() { Release(); }
    DriveHold(DriveHold&& other) noexcept
        : transport_(std::exchange(other.transport_, nullptr)),
          adapter_(other.adapter_),
          target_(other.target_),
          answer_(std::move(other.answer_)) {}
    DriveHold& operator=(DriveHold&&) = delete;
    DriveHold(const DriveHold&) = delete;
    DriveHold& operator=(const DriveHold&) = delete;

    [[nodiscard]] bool Held() const { return transport_ != nullptr && answer_.Held(); }
    // Why the drive could not be had; nothing when it was.
    [[nodiscard]] const MaybeError& Refusal() const { return answer_.Refusal; }
    // Gives the drive back now; nothing more happens at the end of the scope.
    void Release() {
        if (transport_ != nullptr && answer_.Held()) transport_->EndExclusive(adapter_, target_);
        transport_ = nullptr;
    }

private:
    Transport* transport_;
    std::uint8_t adapter_;
    std::uint8_t target_;
    ExclusiveHold answer_;
};

// Splits a support word.
[[nodiscard]] constexpr std::uint8_t SupportAdapterCount(std::uint32_t word) {
    return static_cast<std::uint8_t>(word & 0xFFu);
}
[[nodiscard]] constexpr bool SupportReady(std::uint32_t word) {
    return SupportAdapterCount(word) != 0 && ((word >> 8) & 0xFFu) == 1;
}
[[nodiscard]] constexpr std::uint32_t MakeSupportWord(std::uint8_t adapters, bool ready) {
    return adapters | (ready ? 0x100u : 0u);
}

}  // namespace teskaro
