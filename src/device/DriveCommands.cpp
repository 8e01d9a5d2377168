#include "DriveCommands.h"

#include "ExecuteScsiCommand.h"

namespace teskaro {
namespace {

// A download command goes out only as the kind of block its byte 5 says it carries: a final
// mark sent as a full block would have the drive program a partial image, and a full block's
// mark sent as the final command would leave it waiting for more.
int SendDownload(Transport& drives, std::uint8_t adapter, std::uint8_t target,
                 const DownloadCommandBlock& command,
                 std::span<std::uint8_t, DownloadTransferLength> data, bool final,
                 CommandDetail* detail) {
    if (!IsDownloadCommand(command.data()) ||
        IsFinalBlockMark(command[DownloadBlockByte]) != final) {
        if (detail != nullptr) {
            *detail = {};
            detail->Line = std::string(WrongDownloadCommandText);
        }
        return SS_ERR;
    }
    return ExecuteScsiCommand(drives, adapter, target, command.data(), DownloadShape.Length,
                              data.data(), DownloadShape.DataLength, detail);
}

}  // namespace

int Inquiry(Transport& drives, std::uint8_t adapter, std::uint8_t target,
            std::span<std::uint8_t, InquiryDataLength> data, CommandDetail* detail) {
    return ExecuteScsiCommand(drives, adapter, target, InquiryCommand.data(), InquiryShape.Length,
                              data.data(), InquiryShape.DataLength, detail);
}

int VitalProductData(Transport& drives, std::uint8_t adapter, std::uint8_t target,
                     std::uint8_t page, std::span<std::uint8_t, VitalProductDataLength> data,
                     CommandDetail* detail) {
    const auto command = VitalProductDataCommand(page);
    return ExecuteScsiCommand(drives, adapter, target, command.data(), VitalProductDataShape.Length,
                              data.data(), VitalProductDataShape.DataLength, detail);
}

int DownloadBlock(Transport& drives, std::uint8_t adapter, std::uint8_t target,
                  const DownloadCommandBlock& command,
                  std::span<std::uint8_t, DownloadTransferLength> data, CommandDetail* detail) {
    return SendDownload(drives, adapter, target, command, data, false, detail);
}

int FinalDownload(Transport& drives, std::uint8_t adapter, std::uint8_t target,
                  const DownloadCommandBlock& command,
                  std::span<std::uint8_t, DownloadTransferLength> data, CommandDetail* detail) {
    return SendDownload(drives, adapter, target, command, data, true, detail);
}

}  // namespace teskaro
