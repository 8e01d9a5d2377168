// A transport that answers from a recording (SessionRecording.h) instead of drives: each command
// gets the recorded answer, at once, when it is the command recorded in its place; any other is
// refused with a failed status and one line naming its number and the first difference. A
// drive's commands are matched in their own order, so several drives written at once replay
// whatever order their commands arrive in.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "SessionRecording.h"
#include "Transport.h"

namespace teskaro {

// The first difference between a request and the command recorded in its place, as a line's
// words ("CDB byte 5 is 0x01, recorded 0x00"); empty when there is none.
[[nodiscard]] std::string RecordedDifference(const ScsiRequest& request,
                                             const RecordedCommand& recorded);

class ReplayTransport : public Transport {
public:
    explicit ReplayTransport(Recording recording);

    [[nodiscard]] std::uint32_t GetSupportInfo() override;
    void Submit(ScsiRequest& request) override;
    [[nodiscard]] std::string NotReadyReason() const override;
    [[nodiscard]] std::string NoDriveReason() const override;
    [[nodiscard]] std::string NodeName(std::uint8_t adapter, std::uint8_t target) const override;
    [[nodiscard]] ExclusiveHold BeginExclusive(std::uint8_t adapter, std::uint8_t target) override;

    // How many recorded commands have not been asked for yet.
    [[nodiscard]] std::size_t Unplayed() const;

private:
    Recording recording_;
    mutable std::mutex mutex_;
    // Each drive's recorded commands, as places in recording_.Commands, and how far it has got.
    std::map<std::pair<int, int>, std::vector<std::size_t>> byDrive_;
    std::map<std::pair<int, int>, std::size_t> played_;
    std::map<std::pair<int, int>, std::size_t> holds_;
    std::size_t sent_ = 0;  // commands received, for the number a refusal names
    bool diverged_ = false;
};

}  // namespace teskaro
