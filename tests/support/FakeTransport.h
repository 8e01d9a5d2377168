// A transport for tests: answers from a script and keeps a copy of every request it was given,
// with the bytes sent to the drive, so a test can assert each command exactly.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FlashState.h"
#include "Transport.h"

namespace teskaro::testing {

struct SentCommand {
    std::uint8_t Adapter = 0;
    std::uint8_t Target = 0;
    std::uint8_t Lun = 0;
    std::uint8_t Flags = 0;
    std::uint8_t CdbLength = 0;
    std::uint8_t SenseLength = 0;
    std::uint32_t BufferLength = 0;
    std::array<std::uint8_t, 16> Cdb{};
    std::vector<std::uint8_t> DataOut;  // the BufferLength bytes sent, for data going out
};

class FakeTransport : public Transport {
public:
    std::uint32_t SupportWord = 0x0101;  // one adapter, ready
    int SupportQueries = 0;
    // INQUIRY data (36 bytes) per (adapter, target); a target not named answers 0x82.
    std::map<std::pair<int, int>, std::vector<std::uint8_t>> InquiryData;
    // Status per (adapter, target) for INQUIRY, overriding the default 1 for a named target.
    std::map<std::pair<int, int>, std::uint8_t> InquiryStatus;
    // What an INQUIRY that fails comes back with, beside its status, per (adapter, target).
    std::map<std::pair<int, int>, CommandDetail> InquiryDetail;
    // The unit serial number per (adapter, target): its vital product data pages list the serial
    // page and answer it. A target not named answers those INQUIRYs with its standard data,
    // which names no serial page.
    std::map<std::pair<int, int>, std::string> Serials;
    // Statuses for the download commands in the order they arrive; 1 when the queue is empty.
    std::deque<std::uint8_t> DownloadStatuses;
    // What a download command that fails comes back with, beside its status.
    CommandDetail FailureDetail;
    // Runs inside Submit, before the status is set.
    std::function<void(const ScsiRequest&)> OnSubmit;
    std::vector<SentCommand> Sent;

    // What BeginExclusive answers (false: another program holds the drive), and how often the
    // drive was held and given back.
    bool HoldAnswer = true;
    std::string HoldRefusal;  // the answer's reason when HoldAnswer is false
    int Holds = 0;
    int Releases = 0;

    std::uint32_t GetSupportInfo() override;
    void Submit(ScsiRequest& request) override;
    ExclusiveHold BeginExclusive(std::uint8_t /*adapter*/, std::uint8_t /*target*/) override {
        ++Holds;
        if (HoldAnswer) return {};
        return {Error(HoldRefusal)};
    }
    void EndExclusive(std::uint8_t /*adapter*/, std::uint8_t /*target*/) override { ++Releases; }

    // Puts a CD-ROM-class (or other) drive at (adapter, target).
    void AddDrive(int adapter, int target, std::uint8_t peripheral, const std::string& vendor,
                  const std::string& product, const std::string& revision);
    [[nodiscard]] std::vector<SentCommand> DownloadCommands() const;
};

// INQUIRY data as a drive returns it: the peripheral byte, then vendor, product and revision
// padded with spaces to 8, 16 and 4 characters at bytes 8 to 35.
std::vector<std::uint8_t> InquiryReply(std::uint8_t peripheral, const std::string& vendor,
                                       const std::string& product, const std::string& revision);

// A CD-ROM-class drive at (adapter, target) whose INQUIRY gives entry (vendor 8, product 16,
// revision 4 characters) as its bytes 8 to 35, recorded in state as the selected drive, as
// discovery and the drive list leave it: the model and revision, the address and the identity a
// download checks the drive against.
void PutSelectedDrive(FakeTransport& transport, FlashState& state, int adapter, int target,
                      const std::string& entry);

}  // namespace teskaro::testing
