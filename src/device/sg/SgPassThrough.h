// One SCSI command on one sg node, and everything the kernel says about how it went. The real
// drives go through libsgutils2; tests put a scripted double in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace teskaro {

enum class SgDirection { None, In, Out };

struct SgCommand {
    std::string NodePath;  // "/dev/sg1"
    std::span<const std::uint8_t> Cdb;
    SgDirection Direction = SgDirection::None;
    std::uint8_t* Data = nullptr;  // filled for In, read for Out
    int DataLength = 0;
    int TimeoutSeconds = 0;
    // A descriptor the transport holds open for a download: the command goes through it and the
    // node is not opened again. -1: the node is opened for this command alone.
    int Fd = -1;
};

// How the command ended, in the order the checks apply: the node opened, the call went through
// (no OS or library error), then the kind of result the kernel reported.
enum class SgResultKind {
    Good,            // GOOD status, nothing else to say
    ScsiStatus,      // a SCSI status other than GOOD and CHECK CONDITION
    Sense,           // CHECK CONDITION with sense data
    TransportError,  // the host adapter or the driver failed it (a timeout shows up here)
    OsError,         // the SG_IO call itself failed
};

struct SgOutcome {
    bool Opened = false;
    int OsError = 0;       // errno of the open, or of the SG_IO call once opened
    int LibraryError = 0;  // libsgutils2's own refusal (a positive do_scsi_pt result)
    SgResultKind Kind = SgResultKind::OsError;
    std::uint8_t ScsiStatus = 0;
    std::uint8_t HostStatus = 0;    // the kernel's host byte (DID_*)
    std::uint8_t DriverStatus = 0;  // the kernel's driver byte (DRIVER_*)
    std::vector<std::uint8_t> Sense;
    int Residual = 0;  // bytes asked for but not moved
};

class SgPassThrough {
public:
    virtual ~SgPassThrough() = default;
    // Runs the command on this thread: through command.Fd when it is set, otherwise on the node
    // opened read-write for this command and closed again.
    virtual SgOutcome Run(const SgCommand& command) = 0;
    // Opens the node with these open(2) flags and keeps it open for Run: the descriptor, or a
    // negated errno.
    virtual int Open(const std::string& path, int flags) = 0;
    // Closes a descriptor Open returned.
    virtual void Close(int fd) = 0;
};

// The real pass-through: SG_IO through libsgutils2's sg_pt objects, one per command, made over
// the descriptor the command goes through.
std::unique_ptr<SgPassThrough> MakeSgPtPassThrough();

}  // namespace teskaro
