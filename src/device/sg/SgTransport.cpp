#include "SgTransport.h"

#include <fcntl.h>
#include <grp.h>
#include <scsi/sg_lib.h>
#include <scsi/sg_pt.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "DownloadCommand.h"
#include "Echo.h"
#include "Hex.h"
#include "InquiryIdentity.h"
#include "SysfsScsiDevices.h"

namespace teskaro {
namespace {

// The lines the transport gives with a command's result. Each names the node or device and what
// to do.
// Why the command path is not ready: the front end says it, once.
constexpr std::string_view NoDeviceFolderText =
    "real drives: cannot read {folder} ({reason}); run with TESKARO_DRIVES=sim for simulated "
    "drives";
constexpr std::string_view NoDevicesText =
    "real drives: the kernel lists no SCSI devices in {folder}; attach a drive, or run with "
    "TESKARO_DRIVES=sim for simulated drives";
constexpr std::string_view NoSgModuleText =
    "real drives: no SCSI device in {folder} has an sg node; load the sg module (sudo modprobe "
    "sg)";
constexpr std::string_view NoCdRomDriveText =
    "real drives: attach and power the drive, then try again; TESKARO_DRIVES=sim gives "
    "simulated drives";
constexpr std::string_view NoSgNodeText =
    "no sg node for {address}: load the sg module (sudo modprobe sg)";
constexpr std::string_view PermissionDeniedText =
    "permission denied on {node}: add yourself to the group that owns it ({group}), e.g. sudo "
    "usermod -aG {group} $USER, then log in again";
constexpr std::string_view PermissionDeniedNoGroupText =
    "permission denied on {node}: no group may read and write it (see ls -l {node}); a udev rule "
    "must give it to a group you are in, then log in again";
constexpr std::string_view BusyText =
    "another program is using {node}: nothing was sent; let it finish (fuser -v {node} shows "
    "which), then try again";
constexpr std::string_view MountedText =
    "{block} (the block node of {node}) is in use: a disc in the drive is mounted, or another "
    "program has it open; nothing was sent; unmount it (umount {block}) or close that program, "
    "then try again";
constexpr std::string_view BlockNotHeldText =
    "{block} (the block node of {node}) can't be held ({reason}): the download goes on, but "
    "the kernel may poll the drive between its commands and a disc put in could be mounted";
constexpr std::string_view NoBlockNodeText =
    "{node} has no block node to hold (the sr module is not loaded, or the device is no CD-ROM "
    "drive): the download goes on, but a disc put in the drive meanwhile is not kept out";
constexpr std::string_view NodeMovedText =
    "{node} is no longer the device at {address} (it was unplugged, or another took its place): "
    "nothing was sent; scan again";
constexpr std::string_view ShortTransferText =
    "{node} took {moved} of the {length} bytes of download command {opcode}: the block did not "
    "reach the drive whole";
constexpr std::string_view OpenFailedText =
    "cannot open {node}: {reason}; check that the drive is still attached";
constexpr std::string_view TimedOutText =
    "command {opcode} on {node} timed out after {seconds} s: the drive did not finish it";
constexpr std::string_view CheckConditionText = "check condition on {node}: {key}, {asc}";
constexpr std::string_view AscPrefix = "Additional sense: ";  // libsgutils2's own words
constexpr std::string_view NoSenseText = "check condition on {node} without sense data";
constexpr std::string_view ScsiStatusText =
    "{node} answered SCSI status {status}: the command was not carried out";
constexpr std::string_view TransportErrorText =
    "transport error on {node} (host status {host}, driver status {driver}): check the drive's "
    "cable and power";
constexpr std::string_view SgIoFailedText = "SG_IO on {node} failed: {reason}";
constexpr std::string_view NotSentText =
    "the command for {node} was not sent: libsgutils2 refused it (code {code})";
constexpr std::string_view OneDownloadText =
    "this program is already writing {node}: one download at a time to a drive";
constexpr std::string_view BadRequestText =
    "request for {node} refused: command length {cdb}, data length {data}";

// Long enough for a drive that is slow to answer, yet a hung one is given up in the end. Writing
// the flash takes the download command far longer than anything else.
constexpr int CommandTimeoutSeconds = 60;
constexpr int DownloadTimeoutSeconds = 600;

// Only CD-ROM-class devices (or ones whose type can't be read) are the program's business: a
// disk that refuses INQUIRY is passed over without advice, for joining the group that owns a
// disk's node would give raw access to that disk.

// The kernel's host and driver bytes that mean the command ran out of time.
constexpr std::uint8_t HostTimedOut = 0x03;    // DID_TIME_OUT
constexpr std::uint8_t DriverTimedOut = 0x06;  // DRIVER_TIMEOUT
constexpr std::uint8_t DriverByteMask = 0x0F;

using Fields = std::initializer_list<std::pair<std::string_view, std::string>>;

// Puts each {name} of the text in its place, shown as a line can show it.
std::string Fill(std::string_view text, Fields fields) {
    std::string line(text);
    for (const auto& [name, raw] : fields) {
        const std::string value = PrintableText(raw, PathEchoLimit);
        const std::string mark = "{" + std::string(name) + "}";
        for (std::size_t at = line.find(mark); at != std::string::npos;
             at = line.find(mark, at + value.size()))
            line.replace(at, mark.size(), value);
    }
    return line;
}

std::string GroupName(gid_t gid) {
    std::vector<char> scratch(4096);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, scratch.data(), scratch.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(gid);  // usermod takes the number too
}

std::string PermissionDeniedLine(const std::string& node) {
    struct stat info {};
    constexpr mode_t GroupReadWrite = S_IRGRP | S_IWGRP;
    if (stat(node.c_str(), &info) == 0 && (info.st_mode & GroupReadWrite) == GroupReadWrite) {
        return Fill(PermissionDeniedText, {{"node", node}, {"group", GroupName(info.st_gid)}});
    }
    return Fill(PermissionDeniedNoGroupText, {{"node", node}});
}

// The sense key and additional sense, in libsgutils2's words: "Not Ready, Medium not present".
// Empty when there is no sense to decode.
std::string DecodedSense(const std::vector<std::uint8_t>& sense) {
    sg_scsi_sense_hdr header{};
    if (sense.empty() ||
        !sg_scsi_normalize_sense(sense.data(), static_cast<int>(sense.size()), &header))
        return {};
    std::array<char, 128> key{};
    std::array<char, 256> asc{};
    sg_get_sense_key_str(header.sense_key, static_cast<int>(key.size()), key.data());
    sg_get_asc_ascq_str(header.asc, header.ascq, static_cast<int>(asc.size()), asc.data());
    std::string_view ascText(asc.data());
    if (ascText.starts_with(AscPrefix)) ascText.remove_prefix(AscPrefix.size());
    return std::string(key.data()) + ", " + std::string(ascText);
}

std::string SenseLine(const std::string& node, const std::string& decoded) {
    if (decoded.empty()) return Fill(NoSenseText, {{"node", node}});
    const auto comma = decoded.find(", ");
    return Fill(
        CheckConditionText,
        {{"node", node}, {"key", decoded.substr(0, comma)}, {"asc", decoded.substr(comma + 2)}});
}

std::string ScsiStatusLine(const std::string& node, std::uint8_t status) {
    std::array<char, 128> name{};
    sg_get_scsi_status_str(status, static_cast<int>(name.size()), name.data());
    return Fill(
        ScsiStatusText,
        {{"node", node}, {"status", std::string(name.data()) + " (" + HexByte(status) + ")"}});
}

bool TimedOut(const SgOutcome& outcome) {
    return outcome.OsError == ETIMEDOUT || outcome.LibraryError == SCSI_PT_DO_TIMEOUT ||
           outcome.HostStatus == HostTimedOut ||
           (outcome.DriverStatus & DriverByteMask) == DriverTimedOut;
}

struct Verdict {
    std::uint8_t Status = SS_ERR;
    CommandDetail Detail;  // Line empty when there is nothing to say
};

// Why the node could not be opened, and what to do about it.
std::string OpenFailedLine(const std::string& node, int error) {
    if (error == EACCES || error == EPERM) return PermissionDeniedLine(node);
    if (error == EBUSY) return Fill(BusyText, {{"node", node}});
    return Fill(OpenFailedText, {{"node", node}, {"reason", std::strerror(error)}});
}

// The status value for what the kernel reported, and the detail that explains a failure.
// outLength is the number of bytes a command sending data to the drive had to move, 0 for any
// other command.
Verdict Judge(const SgOutcome& outcome, const std::string& node, std::uint8_t opcode,
              int timeoutSeconds, int outLength) {
    Verdict verdict;
    CommandDetail& detail = verdict.Detail;
    detail.Node = node;
    detail.HostStatus = outcome.HostStatus;
    detail.DriverStatus = outcome.DriverStatus;
    detail.Errno = outcome.OsError;
    if (!outcome.Opened) {
        detail.Line = OpenFailedLine(node, outcome.OsError);
        return verdict;
    }
    if (TimedOut(outcome)) {
        verdict.Status = SS_ABORTED;
        detail.Line = Fill(TimedOutText, {{"opcode", HexByte(opcode)},
                                          {"node", node},
                                          {"seconds", std::to_string(timeoutSeconds)}});
        return verdict;
    }
    if (outcome.OsError != 0) {
        detail.Line =
            Fill(SgIoFailedText, {{"node", node}, {"reason", std::strerror(outcome.OsError)}});
        return verdict;
    }
    if (outcome.LibraryError != 0) {
        detail.Line =
            Fill(NotSentText, {{"node", node}, {"code", std::to_string(outcome.LibraryError)}});
        return verdict;
    }
    switch (outcome.Kind) {
        case SgResultKind::Good:
            // A download block that did not go whole is not a good download command, whatever
            // the drive answered.
            if (outLength > 0 && outcome.Residual != 0) {
                detail.Line = Fill(ShortTransferText,
                                   {{"node", node},
                                    {"moved", std::to_string(outLength - outcome.Residual)},
                                    {"length", std::to_string(outLength)},
                                    {"opcode", HexByte(opcode)}});
                return verdict;
            }
            verdict.Status = SS_COMP;
            verdict.Detail = {};
            return verdict;
        case SgResultKind::Sense:
            detail.Sense = DecodedSense(outcome.Sense);
            detail.SenseRaw = outcome.Sense;
            detail.Line = SenseLine(node, detail.Sense);
            return verdict;
        case SgResultKind::ScsiStatus:
            detail.Line = ScsiStatusLine(node, outcome.ScsiStatus);
            return verdict;
        case SgResultKind::TransportError:
            detail.Line = Fill(TransportErrorText, {{"node", node},
                                                    {"host", HexByte(outcome.HostStatus)},
                                                    {"driver", HexByte(outcome.DriverStatus)}});
            return verdict;
        case SgResultKind::OsError:
            break;
    }
    detail.Line = Fill(SgIoFailedText, {{"node", node}, {"reason", "unknown error"}});
    return verdict;
}

class SgTransport : public Transport {
public:
    explicit SgTransport(SgTransportSetup setup)
        : sysfsRoot_(setup.SysfsRoot),
          devFolder_(std::move(setup.DevFolder)),
          passThrough_(setup.PassThrough ? std::move(setup.PassThrough) : MakeSgPtPassThrough()),
          notices_(std::move(setup.Notices)) {
        Discover(ReadScsiDevices(setup.SysfsRoot));
    }

    std::uint32_t GetSupportInfo() override {
        const auto count = static_cast<std::uint8_t>(adapters_.size());
        return MakeSupportWord(count, count != 0);
    }

    void Submit(ScsiRequest& request) override { request.Complete(Carry(request)); }

    [[nodiscard]] std::string NotReadyReason() const override { return notReady_; }
    [[nodiscard]] std::string NoDriveReason() const override {
        return std::string(NoCdRomDriveText);
    }

    [[nodiscard]] std::string NodeName(std::uint8_t adapter, std::uint8_t target) const override {
        const ScsiDeviceEntry* device = Device(adapter, target);
        return device == nullptr || device->SgNode.empty() ? std::string() : NodeOf(*device);
    }

    ExclusiveHold BeginExclusive(std::uint8_t adapter, std::uint8_t target) override {
        std::lock_guard lock(holdMutex_);
        // Nothing to hold: the first command fails as it would have, and says why.
        const ScsiDeviceEntry* device = Device(adapter, target);
        if (device == nullptr || device->SgNode.empty()) return {};
        const std::string node = NodeOf(*device);
        if (holds_.contains({adapter, target}))
            return {Error(Fill(OneDownloadText, {{"node", node}}))};
        // O_EXCL on an sg node: no other open of it succeeds while this one lasts, and this one
        // fails while another is open. O_NONBLOCK makes "busy" an answer rather than a wait.
        const int fd = passThrough_->Open(node, O_RDWR | O_NONBLOCK | O_EXCL | O_CLOEXEC);
        if (fd < 0) return {Error(OpenFailedLine(node, -fd), -fd)};
        // The nodes were named by the scan at start: now that one is open, the kernel must
        // still give it to the same address, and the block node is the one it gives now.
        const ScsiDeviceEntry now = DeviceNow(*device);
        if (now.SgNode != device->SgNode) {
            passThrough_->Close(fd);
            return {Error(Fill(NodeMovedText, {{"node", node}, {"address", device->Address()}}))};
        }
        // The block node too, for the same span: an exclusive writer keeps any disc from being
        // mounted, and the kernel stops polling the drive for media events while it is held.
        int blockFd = -1;
        if (now.BlockNode.empty()) {
            SayOnce(Fill(NoBlockNodeText, {{"node", node}}));
        } else {
            const std::string block = devFolder_ + "/" + now.BlockNode;
            blockFd = passThrough_->Open(block, O_RDWR | O_NONBLOCK | O_EXCL | O_CLOEXEC);
            if (blockFd == -EBUSY) {
                passThrough_->Close(fd);
                return {Error(Fill(MountedText, {{"block", block}, {"node", node}}), EBUSY)};
            }
            if (blockFd < 0) {
                SayOnce(
                    Fill(BlockNotHeldText,
                         {{"block", block}, {"node", node}, {"reason", std::strerror(-blockFd)}}));
                blockFd = -1;
            }
        }
        holds_.emplace(std::pair{adapter, target}, HeldNodes{fd, blockFd});
        return {};
    }

    void EndExclusive(std::uint8_t adapter, std::uint8_t target) override {
        std::lock_guard lock(holdMutex_);
        const auto held = holds_.find({adapter, target});
        if (held == holds_.end()) return;
        if (held->second.Block >= 0) passThrough_->Close(held->second.Block);
        passThrough_->Close(held->second.Sg);
        holds_.erase(held);
    }

private:
    // Each adapter is one (host, channel) bus; its slots hold the LUN 0 device at each target.
    using Slots = std::array<const ScsiDeviceEntry*, TargetsPerAdapter>;

    void Discover(ScsiDeviceList list) {
        if (!list.Readable) {
            notReady_ =
                Fill(NoDeviceFolderText, {{"folder", list.Folder}, {"reason", list.Problem}});
            return;
        }
        devices_ = std::move(list.Devices);
        const ScsiDeviceEntry* previous = nullptr;
        for (const ScsiDeviceEntry& device : devices_) {  // sorted by host, then channel
            const bool newBus = previous == nullptr || previous->Host != device.Host ||
                                previous->Channel != device.Channel;
            previous = &device;
            if (newBus) {
                if (adapters_.size() == MaxAdapters) break;
                adapters_.push_back(Slots{});
            }
            if (device.Target < TargetsPerAdapter && device.Lun == 0)
                adapters_.back()[device.Target] = &device;
        }
        if (adapters_.empty()) {
            notReady_ = Fill(NoDevicesText, {{"folder", list.Folder}});
            return;
        }
        // Devices but not one sg node: the module is not loaded. One line says so, rather than
        // one per device and an empty list.
        const bool anyNode =
            std::any_of(devices_.begin(), devices_.end(),
                        [](const ScsiDeviceEntry& d) { return !d.SgNode.empty(); });
        if (!anyNode) {
            adapters_.clear();
            notReady_ = Fill(NoSgModuleText, {{"folder", list.Folder}});
        }
    }

    // The device at the same address as the kernel lists it now; no nodes when it is gone.
    [[nodiscard]] ScsiDeviceEntry DeviceNow(const ScsiDeviceEntry& device) const {
        for (ScsiDeviceEntry& entry : ReadScsiDevices(sysfsRoot_).Devices)
            if (entry.Host == device.Host && entry.Channel == device.Channel &&
                entry.Target == device.Target && entry.Lun == device.Lun)
                return entry;
        ScsiDeviceEntry gone = device;
        gone.SgNode.clear();
        gone.BlockNode.clear();
        return gone;
    }

    // The LUN 0 device at (adapter, target), if there is one.
    [[nodiscard]] const ScsiDeviceEntry* Device(std::uint8_t adapter, std::uint8_t target) const {
        if (adapter >= adapters_.size() || target >= TargetsPerAdapter) return nullptr;
        return adapters_[adapter][target];
    }

    [[nodiscard]] std::string NodeOf(const ScsiDeviceEntry& device) const {
        return devFolder_ + "/" + device.SgNode;
    }

    // The descriptor held for (adapter, target), or -1.
    int HeldFd(std::uint8_t adapter, std::uint8_t target) {
        std::lock_guard lock(holdMutex_);
        const auto held = holds_.find({adapter, target});
        return held == holds_.end() ? -1 : held->second.Sg;
    }

    std::uint8_t Carry(ScsiRequest& request) {
        if (request.Adapter >= adapters_.size()) return SS_INVALID_HA;
        if (request.Target >= TargetsPerAdapter || request.Lun != 0) return SS_NO_DEVICE;
        const ScsiDeviceEntry* device = Device(request.Adapter, request.Target);
        if (device == nullptr) return SS_NO_DEVICE;
        const bool ours = device->PeripheralType == CdRomDeviceType || device->PeripheralType < 0;
        if (device->SgNode.empty()) {
            if (ours) request.Detail.Line = Fill(NoSgNodeText, {{"address", device->Address()}});
            return SS_NO_DEVICE;
        }
        const std::string node = NodeOf(*device);

        SgCommand command;
        command.NodePath = node;
        // A held drive is reached through the descriptor that holds it, and no other way.
        command.Fd = HeldFd(request.Adapter, request.Target);
        if (request.Flags == SRB_DIR_IN)
            command.Direction = SgDirection::In;
        else if (request.Flags == SRB_DOWNLOAD)
            command.Direction = SgDirection::Out;
        const bool moves = command.Direction != SgDirection::None && request.BufferLength != 0;
        if (request.CdbLength == 0 || request.CdbLength > request.Cdb.size() ||
            (moves && (request.Buffer == nullptr || request.BufferLength > INT_MAX))) {
            request.Detail.Node = node;
            request.Detail.Line =
                Fill(BadRequestText, {{"node", node},
                                      {"cdb", std::to_string(request.CdbLength)},
                                      {"data", std::to_string(request.BufferLength)}});
            return SS_ERR;
        }
        command.Cdb = std::span<const std::uint8_t>(request.Cdb.data(), request.CdbLength);
        if (moves) {
            command.Data = request.Buffer;
            command.DataLength = static_cast<int>(request.BufferLength);
        } else {
            command.Direction = SgDirection::None;
        }
        const std::uint8_t opcode = request.Cdb[0];
        command.TimeoutSeconds =
            opcode == DownloadOpcode ? DownloadTimeoutSeconds : CommandTimeoutSeconds;

        const int outLength = command.Direction == SgDirection::Out ? command.DataLength : 0;
        Verdict verdict =
            Judge(passThrough_->Run(command), node, opcode, command.TimeoutSeconds, outLength);
        // A disk that refuses a command gets no advice: joining the group that owns its node
        // would give raw access to it.
        if (!ours) verdict.Detail.Line.clear();
        request.Detail = std::move(verdict.Detail);
        return verdict.Status;
    }

    std::string sysfsRoot_;
    std::string devFolder_;
    std::unique_ptr<SgPassThrough> passThrough_;
    std::vector<ScsiDeviceEntry> devices_;
    std::vector<Slots> adapters_;
    std::string notReady_;  // why the support word says not ready; empty when it is ready

    // The descriptor of each drive held for a download; several downloads and their final
    // commands' workers send at once.
    std::mutex holdMutex_;
    struct HeldNodes {
        int Sg = -1;
        int Block = -1;  // -1: the block node could not be held
    };
    std::map<std::pair<std::uint8_t, std::uint8_t>, HeldNodes> holds_;
    // A block node that can't be held is told once a run, to the front end's notice sink: the
    // download goes on, and there is nothing the front end has to decide.
    NoticeSink notices_;
    std::once_flag blockNoteSaid_;
    void SayOnce(const std::string& line) {
        std::call_once(blockNoteSaid_, [this, &line] {
            if (notices_) notices_(Error(line));
        });
    }
};

}  // namespace

std::unique_ptr<Transport> MakeSgTransport() {
    return MakeSgTransport(SgTransportSetup{});
}

std::unique_ptr<Transport> MakeSgTransport(SgTransportSetup setup) {
    return std::make_unique<SgTransport>(std::move(setup));
}

}  // namespace teskaro
