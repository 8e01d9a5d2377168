// The real pass-through over libsgutils2. Its objects are not for two threads at once: a held
// descriptor has one object, made when it is opened and cleared before each command, that one
// command at a time uses; any other command makes its own and destroys it before returning.
#include <scsi/sg_lib.h>
#include <scsi/sg_pt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "SgPassThrough.h"

namespace teskaro {
namespace {

// Sends one SCSI command through libsgutils2 and turns its answer into an SgOutcome. Run wraps the
// descriptor in a PtCommand, hands the sg_pt object the CDB, sense buffer and data, sends it, and
// copies the results out before the object is destroyed. A failed open, construction or send
// returns early with the later fields at their defaults. Open and Close let a caller keep one
// descriptor across several commands by passing it in SgCommand::Fd.
inline constexpr int SenseBytes = 32;

// libsgutils2 hands out the host byte but the driver byte only inside its description text.
std::uint8_t DriverStatusOf(const sg_pt_base* object) {
    std::array<char, 256> text{};
    get_scsi_pt_transport_err_str(object, static_cast<int>(text.size()), text.data());
    const char* at = std::strstr(text.data(), "Driver_status=");
    if (at == nullptr) return 0;
    // Base 16 takes the number with or without a 0x prefix and stops at the first non-hex
    // character, so "Driver_status=0x06 [" gives 6.
    return static_cast<std::uint8_t>(std::strtoul(at + std::strlen("Driver_status="), nullptr, 16));
}

SgResultKind KindOf(int category) {
    switch (category) {
        case SCSI_PT_RESULT_GOOD:
            return SgResultKind::Good;
        case SCSI_PT_RESULT_STATUS:
            return SgResultKind::ScsiStatus;
        case SCSI_PT_RESULT_SENSE:
            return SgResultKind::Sense;
        case SCSI_PT_RESULT_TRANSPORT_ERR:
            return SgResultKind::TransportError;
        // Takes in the library's OS error category and any value not listed, so an unknown result
        // is never reported as Good.
        default:
            return SgResultKind::OsError;
    }
}

// The object a held descriptor keeps for its commands. Making one asks the kernel what the
// descriptor is (an fstat), and a download sends hundreds of commands through the same one.
struct HeldObject {
    std::mutex InUse;
    sg_pt_base* Object = nullptr;
    ~HeldObject() {
        if (Object != nullptr) destruct_scsi_pt_obj(Object);
    }
};

// One sg_pt object for the length of a command, over the descriptor the command goes through:
// the held descriptor's own when it is free, cleared of the last command's settings and results;
// otherwise one made for this command. The node is opened (and closed afterwards) here only when
// no descriptor is held.
class PtCommand {
public:
    PtCommand(const SgCommand& command, std::shared_ptr<HeldObject> held)
        : owned_(command.Fd < 0),
          fd_(owned_ ? scsi_pt_open_device(command.NodePath.c_str(), false /* read-write */, 0)
                     : command.Fd) {
        if (fd_ < 0) return;
        if (held != nullptr && held->Object != nullptr && held->InUse.try_lock()) {
            held_ = std::move(held);
            object_ = held_->Object;
            clear_scsi_pt_obj(object_);
            return;
        }
        object_ = construct_scsi_pt_obj_with_fd(fd_, 0);
    }
    ~PtCommand() {
        if (held_ != nullptr)
            held_->InUse.unlock();
        else if (object_ != nullptr)
            destruct_scsi_pt_obj(object_);
        if (owned_ && fd_ >= 0) scsi_pt_close_device(fd_);
    }
    PtCommand(const PtCommand&) = delete;
    PtCommand& operator=(const PtCommand&) = delete;

    [[nodiscard]] int Fd() const { return fd_; }
    [[nodiscard]] sg_pt_base* Object() const { return object_; }

private:
    bool owned_;
    int fd_;
    std::shared_ptr<HeldObject> held_;  // the held descriptor's object, locked while in use
    sg_pt_base* object_ = nullptr;
};

class SgPtPassThrough : public SgPassThrough {
public:
    SgOutcome Run(const SgCommand& command) override {
        SgOutcome outcome;
        PtCommand pt(command, HeldObjectOf(command.Fd));
        if (pt.Fd() < 0) {
            outcome.OsError = -pt.Fd();
            return outcome;
        }
        outcome.Opened = true;
        sg_pt_base* object = pt.Object();
        if (object == nullptr) {
            outcome.OsError = ENOMEM;
            return outcome;
        }

        std::array<std::uint8_t, SenseBytes> sense{};
        set_scsi_pt_cdb(object, command.Cdb.data(), static_cast<int>(command.Cdb.size()));
        set_scsi_pt_sense(object, sense.data(), SenseBytes);
        if (command.Direction == SgDirection::In)
            set_scsi_pt_data_in(object, command.Data, command.DataLength);
        else if (command.Direction == SgDirection::Out)
            set_scsi_pt_data_out(object, command.Data, command.DataLength);

        const int done = do_scsi_pt(object, pt.Fd(), command.TimeoutSeconds, 0);
        if (done < 0) {
            outcome.OsError = -done;
            return outcome;
        }
        if (done > 0) {
            outcome.LibraryError = done;
            return outcome;
        }
        outcome.Kind = KindOf(get_scsi_pt_result_category(object));
        if (outcome.Kind == SgResultKind::OsError) outcome.OsError = get_scsi_pt_os_err(object);
        outcome.ScsiStatus = static_cast<std::uint8_t>(get_scsi_pt_status_response(object));
        outcome.HostStatus = static_cast<std::uint8_t>(get_scsi_pt_transport_err(object));
        // The driver byte is read out of a description text: a good command has none to read.
        if (outcome.Kind != SgResultKind::Good) outcome.DriverStatus = DriverStatusOf(object);
        const int senseLength = get_scsi_pt_sense_len(object);
        if (senseLength > 0)
            outcome.Sense.assign(sense.begin(), sense.begin() + std::min(senseLength, SenseBytes));
        outcome.Residual = get_scsi_pt_resid(object);
        return outcome;
    }

    int Open(const std::string& path, int flags) override {
        const int fd = scsi_pt_open_flags(path.c_str(), flags, 0);
        if (fd < 0) return fd;
        auto held = std::make_shared<HeldObject>();
        held->Object = construct_scsi_pt_obj_with_fd(fd, 0);  // none: each command makes its own
        std::lock_guard lock(heldMutex_);
        held_[fd] = std::move(held);
        return fd;
    }

    // The object goes with its last user; the descriptor is no longer found for a new command.
    void Close(int fd) override {
        {
            std::lock_guard lock(heldMutex_);
            held_.erase(fd);
        }
        scsi_pt_close_device(fd);
    }

private:
    std::shared_ptr<HeldObject> HeldObjectOf(int fd) {
        if (fd < 0) return nullptr;
        std::lock_guard lock(heldMutex_);
        const auto found = held_.find(fd);
        return found == held_.end() ? nullptr : found->second;
    }

    std::mutex heldMutex_;
    std::map<int, std::shared_ptr<HeldObject>> held_;
};

}  // namespace

std::unique_ptr<SgPassThrough> MakeSgPtPassThrough() {
    return std::make_unique<SgPtPassThrough>();
}

}  // namespace teskaro
