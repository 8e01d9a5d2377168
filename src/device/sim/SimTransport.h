// The simulated drives as a transport: commands are carried out on the sending thread by the
// drives of a set. It has no way to reach a real device node.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Error.h"
#include "Settings.h"
#include "SimDrive.h"
#include "SimDriveSet.h"
#include "SimFirmwareStore.h"
#include "SimTrace.h"
#include "Transport.h"

namespace teskaro {

struct SimTransportOptions {
    // Where flashed firmware is kept; nothing keeps it in memory only.
    std::optional<std::filesystem::path> StateFolder{};
    // Where every command is traced; nothing traces nothing.
    std::optional<std::filesystem::path> TraceFile{};
    // The set as the user knows it, for the lines that say what is wrong with it.
    std::string SetName = "the built-in simulated drive set";
    // Where a trace or store that can't be used is told; nothing tells no one.
    NoticeSink Notices{};
};

// The state folder the settings give the simulated drives (StateFolder's rule), and the trace
// file TESKARO_SIM_TRACE names.
SimTransportOptions SimTransportOptionsFrom(const Settings& settings);

class SimTransport : public Transport {
public:
    // Takes each drive's flashed firmware from the state folder. A trace or store that can't be
    // used is handed to the options' notice sink, once each time it fails; the drives work all
    // the same.
    SimTransport(const SimDriveSet& set, SimTransportOptions options);
    ~SimTransport() override;
    SimTransport(const SimTransport&) = delete;
    SimTransport& operator=(const SimTransport&) = delete;

    std::uint32_t GetSupportInfo() override;
    // Completes on the calling thread, after sleeping for the drive's latency (and its flash
    // time on a good final command). A drive's failure comes with its place and decoded sense.
    void Submit(ScsiRequest& request) override;

    // Holds the drive for a download: a second download of this program is refused at once,
    // and the drive's lock in the state folder refuses a second program sharing the folder as a
    // real drive's second writer is, with the answer saying why. Each drive is held on its own.
    ExclusiveHold BeginExclusive(std::uint8_t adapter, std::uint8_t target) override;
    void EndExclusive(std::uint8_t adapter, std::uint8_t target) override;

    // The revision the drive at (adapter, target) reports, if there is one.
    [[nodiscard]] std::optional<std::string> DriveRevision(std::uint8_t adapter,
                                                           std::uint8_t target);

    [[nodiscard]] std::string NodeName(std::uint8_t adapter, std::uint8_t target) const override;
    [[nodiscard]] std::string NotReadyReason() const override { return notReady_; }
    [[nodiscard]] std::string NoDriveReason() const override { return noDrive_; }

private:
    SimDrive* Find(std::uint8_t adapter, std::uint8_t target);
    // The revision the drive runs by what the state folder keeps: the image it took, or, for a
    // drive that takes it only at a power-up, the one it ran before until the boot counter has
    // moved on (and for good when it refuses the new one). Nothing when the folder keeps none.
    std::optional<std::string> KeptRevision(const SimDrive& drive) const;
    std::uint8_t Carry(ScsiRequest& request);
    // Hands a problem to the notice sink, shown as a line can show it.
    void Notify(const Error& problem) const;
    // Writes flashed firmware to the state folder under the drive's lock.
    MaybeError Keep(const SimDrive& drive, const SimFirmware& firmware);

    std::mutex mutex_;  // the window's thread and the final command's worker both send
    std::uint32_t supportWord_;
    std::vector<SimDrive> drives_;
    std::optional<SimFirmwareStore> store_;
    std::unique_ptr<SimTrace> trace_;
    std::string notReady_;
    std::string noDrive_;
    NoticeSink notices_;
    // The drives held for downloads, each with its lock in the state folder (none without one).
    std::map<std::pair<std::uint8_t, std::uint8_t>, SimDriveLock> held_;
};

}  // namespace teskaro
