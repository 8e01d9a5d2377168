#include "SimTransport.h"

#include <chrono>
#include <thread>

#include "DriveCommands.h"
#include "Echo.h"
#include "SimPowerCycle.h"
#include "SimSense.h"
#include "StateFolder.h"

namespace teskaro {
namespace {

// A line about the trace or the state folder names a path from the environment: shown as a line
// can show it, whatever its bytes.
std::string Printable(const std::string& line) {
    return PrintableText(line, PathEchoLimit + EchoLimit);
}

// Where a simulated drive is, as a node names a real one.
std::string SimDrivePlace(std::uint8_t adapter, std::uint8_t target) {
    return "simulated drive at adapter " + std::to_string(adapter) + " target " +
           std::to_string(target);
}

}  // namespace

SimTransportOptions SimTransportOptionsFrom(const Settings& settings) {
    SimTransportOptions options;
    if (auto folder = StateFolder(TransportKind::SimulatedDrives, settings))
        options.StateFolder = std::move(folder).Value();
    if (settings.SimTrace) options.TraceFile = std::filesystem::path(*settings.SimTrace);
    return options;
}

SimTransport::SimTransport(const SimDriveSet& set, SimTransportOptions options)
    : supportWord_(SimSupportWord(set)), notices_(std::move(options.Notices)) {
    if (const std::string reason = SimSetNotReadyReason(set); !reason.empty())
        notReady_ = options.SetName + ": " + reason;
    if (const std::string reason = SimSetNoDriveReason(set); !reason.empty())
        noDrive_ = options.SetName + ": " + reason;
    if (options.StateFolder) store_.emplace(*options.StateFolder);
    if (options.TraceFile) {
        trace_ = std::make_unique<SimTrace>(*options.TraceFile);
        if (!trace_->Error().empty()) Notify(Error(trace_->Error()));
    }
    drives_.reserve(set.Drives.size());
    for (const auto& description : set.Drives) {
        SimDrive& drive = drives_.emplace_back(description);
        if (store_)
            if (auto revision = KeptRevision(drive)) drive.TakeRevision(*revision);
    }
}

SimTransport::~SimTransport() {
    for (auto& [drive, lock] : held_) SimFirmwareStore::Unlock(lock);
}

std::string SimTransport::NodeName(std::uint8_t adapter, std::uint8_t target) const {
    return "simulated adapter " + std::to_string(adapter) + " target " + std::to_string(target);
}

std::uint32_t SimTransport::GetSupportInfo() {
    return supportWord_;
}

SimDrive* SimTransport::Find(std::uint8_t adapter, std::uint8_t target) {
    for (auto& drive : drives_)
        if (drive.Description().Adapter == adapter && drive.Description().Target == target)
            return &drive;
    return nullptr;
}

std::optional<std::string> SimTransport::DriveRevision(std::uint8_t adapter, std::uint8_t target) {
    std::lock_guard lock(mutex_);
    const SimDrive* drive = Find(adapter, target);
    if (drive == nullptr) return {};
    return drive->Revision();
}

std::uint8_t SimTransport::Carry(ScsiRequest& request) {
    SimReply reply;
    SimDrive* drive = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (request.Adapter >= SupportAdapterCount(supportWord_)) return SS_INVALID_HA;
        drive = Find(request.Adapter, request.Target);
        if (drive == nullptr) return SS_NO_DEVICE;
        // A drive says the revision it runs now: one another program sharing the state folder
        // has flashed since is the one it gives, as a real drive written by someone else would.
        if (store_ && request.Cdb[0] == InquiryOpcode)
            if (auto kept = KeptRevision(*drive)) drive->TakeRevision(*kept);
        reply = drive->Receive(request);
    }
    // The wait happens outside the lock, so the other thread's commands are not held up by it;
    // the drive itself stays busy through a flash.
    if (reply.DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.DelayMs));
    SenseCode sense = reply.Sense.value_or(SenseForDriveStatus(reply.Status));
    if (reply.Flashed) {
        // The firmware is the drive's only once it is kept: a drive that could not store it
        // fails the final command, as a drive whose flash write failed would, and keeps the
        // firmware it had.
        MaybeError failure;
        {
            std::lock_guard lock(mutex_);
            if (store_) failure = Keep(*drive, *reply.Flashed);
            if (failure)
                drive->Abandon();
            else
                drive->Install(*reply.Flashed);
        }
        if (failure) {
            Notify(*failure);
            reply.Status = SS_ERR;
            sense = DriveNotStoredSense;
        }
    }
    if (reply.Status != SS_COMP) {
        // What a real drive gives back with its failure: its place, and the sense it answered.
        CommandDetail& detail = request.Detail;
        detail.Node = SimDrivePlace(request.Adapter, request.Target);
        detail.Sense = DecodedSimSense(sense);
        detail.SenseKey = sense.Key;
        detail.Asc = sense.Asc;
        detail.Ascq = sense.Ascq;
        detail.SenseRaw = FixedFormatSense(sense);
        detail.Line = "check condition on " + detail.Node + ": " + detail.Sense;
    }
    return reply.Status;
}

void SimTransport::Notify(const Error& problem) const {
    if (notices_) notices_(Error(Printable(problem.Message()), problem.Code()));
}

std::optional<std::string> SimTransport::KeptRevision(const SimDrive& drive) const {
    const SimDriveDescription& d = drive.Description();
    auto kept = store_->LoadRevision(d.Adapter, d.Target, drive.Model());
    if (!kept || !d.ActivatesAtPowerCycle) return kept;
    const auto pending = LoadPendingActivation(store_->Folder(), d.Adapter, d.Target);
    if (!pending) return kept;
    const bool poweredUpSince = SimBootCount(store_->Folder()) > pending->Boot;
    if (poweredUpSince && !d.RefusesActivation) return kept;
    return pending->Before;
}

MaybeError SimTransport::Keep(const SimDrive& drive, const SimFirmware& firmware) {
    const std::uint8_t adapter = drive.Description().Adapter;
    const std::uint8_t target = drive.Description().Target;
    // A drive that takes the image at its next power-up notes the boot it took it in and what it
    // runs until then; any other drive's note, left from another set, is dropped.
    std::optional<SimPendingActivation> pending;
    if (drive.Description().ActivatesAtPowerCycle)
        pending = SimPendingActivation{SimBootCount(store_->Folder()), drive.Revision()};
    // The note first: an image kept without it would run at once.
    auto save = [&](const SimDriveLock& lock) -> MaybeError {
        if (MaybeError failure =
                KeepPendingActivation(lock.Fd, store_->Folder(), adapter, target, pending))
            return failure;
        return store_->Save(lock, adapter, target, firmware);
    };
    if (const auto held = held_.find({adapter, target});
        held != held_.end() && held->second.Fd >= 0)
        return save(held->second);
    // Sent without a hold (a test, a tool): the state is still written under the drive's lock.
    SimDriveLock lock = store_->Lock(adapter, target, true);
    if (lock.Fd < 0) return Error("simulated drives: " + lock.Problem + "; firmware not kept");
    MaybeError failure = save(lock);
    SimFirmwareStore::Unlock(lock);
    return failure;
}

ExclusiveHold SimTransport::BeginExclusive(std::uint8_t adapter, std::uint8_t target) {
    std::lock_guard lock(mutex_);
    if (held_.contains({adapter, target}))
        return {Error("simulated drives: this program is already writing the drive at adapter " +
                      std::to_string(adapter) + " target " + std::to_string(target) +
                      ": one download at a time to a drive")};
    if (!store_) {
        held_.emplace(std::pair{adapter, target}, SimDriveLock{});
        return {};
    }
    SimDriveLock taken = store_->Lock(adapter, target, false);
    if (taken.Busy) {
        return {Error(Printable("simulated drives: another program is using the drive at adapter " +
                                std::to_string(adapter) + " target " + std::to_string(target) +
                                " (its state is in " + store_->Folder().string() +
                                "): nothing was sent; let it finish, then try again"))};
    }
    if (taken.Fd < 0) {
        // A lock that can't be taken keeps nobody else out: nothing is sent, as a real drive
        // that can't be held is sent nothing.
        return {Error(Printable("simulated drives: " + taken.Problem +
                                ": nothing was sent; remove it or use another state folder "
                                "(TESKARO_SIM_STATE), then try again"))};
    }
    held_.emplace(std::pair{adapter, target}, taken);
    if (SimDrive* drive = Find(adapter, target)) drive->SpoolDownloads(true);
    return {};
}

void SimTransport::EndExclusive(std::uint8_t adapter, std::uint8_t target) {
    std::lock_guard lock(mutex_);
    const auto held = held_.find({adapter, target});
    if (held == held_.end()) return;
    if (SimDrive* drive = Find(adapter, target)) drive->SpoolDownloads(false);
    SimFirmwareStore::Unlock(held->second);
    held_.erase(held);
}

void SimTransport::Submit(ScsiRequest& request) {
    // The digest is taken before the command is carried out: the data as it was sent.
    const auto digest = trace_ ? TraceDigest(request) : std::nullopt;
    const std::uint8_t status = Carry(request);
    if (trace_) trace_->Write(TraceLine(request, digest, status));
    request.Complete(status);
}

}  // namespace teskaro
