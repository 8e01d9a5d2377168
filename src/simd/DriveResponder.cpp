#include "DriveResponder.h"

#include <algorithm>
#include <span>
#include <utility>

#include "DownloadCommand.h"
#include "DriveCommands.h"
#include "ExecuteScsiCommand.h"
#include "Hex.h"
#include "Sha256.h"

namespace teskaro::simd {
namespace {

constexpr std::uint8_t TestUnitReadyOpcode = 0x00;
constexpr std::uint8_t RequestSenseOpcode = 0x03;

constexpr std::size_t FixedSenseLength = 18;
constexpr std::uint8_t CurrentFixedSense = 0x70;
constexpr std::size_t SenseKeyAt = 2;
constexpr std::size_t AdditionalLengthAt = 7;
constexpr std::size_t AscAt = 12;
constexpr std::size_t AscqAt = 13;

TcmuReply CheckCondition(SenseCode code) {
    return TcmuReply{ScsiStatusCheckCondition, FixedSense(code)};
}

std::uint32_t DataLength(const TcmuCommand& command) {
    std::size_t total = 0;
    for (const auto& piece : command.Data) total += piece.size();
    return static_cast<std::uint32_t>(std::min<std::size_t>(total, UINT32_MAX));
}

// Puts a data-in answer in the command's buffers and zeroes what it does not fill: the buffers
// are reused, and whatever an earlier command left there must not reach the initiator.
void AnswerData(const TcmuCommand& command, std::span<const std::uint8_t> answer) {
    std::vector<std::uint8_t> data(DataLength(command), 0);
    std::copy_n(answer.begin(), std::min(answer.size(), data.size()), data.begin());
    ScatterData(command, data);
}

}  // namespace

std::vector<std::uint8_t> FixedSense(SenseCode code) {
    std::vector<std::uint8_t> sense(FixedSenseLength, 0);
    sense[0] = CurrentFixedSense;
    sense[SenseKeyAt] = code.Key;
    sense[AdditionalLengthAt] = FixedSenseLength - (AdditionalLengthAt + 1);
    sense[AscAt] = code.Asc;
    sense[AscqAt] = code.Ascq;
    return sense;
}

DriveResponder::DriveResponder(Transport& drives, std::uint8_t adapter, std::uint8_t target,
                               Log log)
    : drives_(drives), adapter_(adapter), target_(target), log_(std::move(log)) {}

TcmuReply DriveResponder::Answer(const TcmuCommand& command) {
    if (command.Cdb.empty()) return CheckCondition(InvalidOpcodeSense);
    switch (command.Cdb[0]) {
        case TestUnitReadyOpcode:
            Trace(command);
            return {};
        case RequestSenseOpcode:
            // Sense goes back with each CHECK CONDITION, so nothing is left to report here.
            AnswerData(command, FixedSense({}));
            return {};
        case InquiryOpcode:
            return Inquiry(command);
        case DownloadOpcode:
            return Download(command);
        default:
            Trace(command);
            return CheckCondition(InvalidOpcodeSense);
    }
}

void DriveResponder::Trace(const TcmuCommand& command) {
    // The kernel's own commands (its media polling among them) pass the drive on their way, so
    // that its trace shows everything that reached it and when; its answer is not theirs.
    std::vector<std::uint8_t> cdb(command.Cdb.begin(), command.Cdb.end());
    cdb.resize(std::min<std::size_t>(cdb.size(), 16));
    ExecuteScsiCommand(drives_, adapter_, target_, cdb.data(), static_cast<int>(cdb.size()),
                       nullptr, 0);
}

TcmuReply DriveResponder::Inquiry(const TcmuCommand& command) {
    // A page code belongs with the vital product data bit alone; which pages there are is the
    // drive's to say, and a page it lacks is its to refuse.
    if (command.Cdb.size() < InquiryShape.Length ||
        ((command.Cdb[1] & VitalProductDataBit) == 0 && command.Cdb[2] != 0))
        return CheckCondition(InvalidCdbFieldSense);
    const std::vector<std::uint8_t> cdb(command.Cdb.begin(), command.Cdb.end());
    const auto allocation = static_cast<std::uint32_t>(command.Cdb[3] << 8 | command.Cdb[4]);
    std::vector<std::uint8_t> data(std::min(allocation, DataLength(command)), 0);
    CommandDetail detail;
    const int status =
        ExecuteScsiCommand(drives_, adapter_, target_, cdb.data(), static_cast<int>(cdb.size()),
                           data.data(), static_cast<std::uint32_t>(data.size()), &detail);
    if (status == SS_COMP) AnswerData(command, data);
    return FromDrive(cdb, status, &detail);
}

TcmuReply DriveResponder::Download(const TcmuCommand& command) {
    // The download command is 12 bytes long, but the kernel hands a handler only the first 10 of
    // any group-7 command: bytes 10 and 11 reach the drive as zero, which is what the program
    // sends there. The drive reads bytes 0, 2 and 5.
    std::vector<std::uint8_t> cdb(DownloadCommandLength, 0);
    std::copy_n(command.Cdb.begin(), std::min(command.Cdb.size(), cdb.size()), cdb.begin());
    std::vector<std::uint8_t> data = GatherData(command);
    CommandDetail detail;
    const int status = ExecuteScsiCommand(
        drives_, adapter_, target_, cdb.data(), static_cast<int>(cdb.size()),
        data.empty() ? nullptr : data.data(), static_cast<std::uint32_t>(data.size()), &detail);
    return FromDrive(cdb, status, &detail);
}

TcmuReply DriveResponder::FromDrive(const std::vector<std::uint8_t>& cdb, int status,
                                    const CommandDetail* detail) {
    if (status == SS_COMP) return {};
    // The sense the drive gave, when it gave one; otherwise the one its status stands for.
    const SenseCode sense = detail != nullptr && detail->SenseKey != 0
                                ? SenseCode{detail->SenseKey, detail->Asc, detail->Ascq}
                                : SenseForDriveStatus(status);
    TcmuReply reply = CheckCondition(sense);
    if (log_)
        log_("command " + HexBytes(cdb) + ": drive status " + std::to_string(status) +
             ", CHECK CONDITION with sense " + HexBytes(reply.Sense));
    return reply;
}

}  // namespace teskaro::simd
