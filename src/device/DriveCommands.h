// The commands this program sends a drive, one function each: every command's operation code,
// command length, data direction and data length are said here once, and its function builds its
// command block and sends it through ExecuteScsiCommand, the one path to a drive (recording and
// replay see every command there). The simulated drives and teskaro-simd recognise the commands
// by the same constants.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "DownloadCommand.h"
#include "InquiryIdentity.h"
#include "Transport.h"

namespace teskaro {

enum class DataDirection {
    In,   // from the drive
    Out,  // to the drive
};

// What a drive is told of a command by its form alone.
struct CommandShape {
    std::uint8_t Opcode = 0;
    std::uint8_t Length = 0;  // of the command block
    DataDirection Direction = DataDirection::In;
    std::uint32_t DataLength = 0;
};

// The request's flags for data going that way: 0x08 in, and the download command's own value.
[[nodiscard]] constexpr std::uint8_t RequestFlags(DataDirection direction) {
    return direction == DataDirection::Out ? SRB_DOWNLOAD : SRB_DIR_IN;
}

// The standard INQUIRY: no vital product data page, asking for exactly the bytes the identity is
// taken from.
inline constexpr std::uint8_t InquiryOpcode = 0x12;
inline constexpr std::size_t InquiryAllocationByte = 4;
inline constexpr std::uint32_t InquiryDataLength = InquiryIdentityLength;
inline constexpr CommandShape InquiryShape{InquiryOpcode, 6, DataDirection::In, InquiryDataLength};
inline constexpr std::array<std::uint8_t, InquiryShape.Length> InquiryCommand{
    InquiryOpcode, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(InquiryDataLength), 0x00};

// The download command, for a full block and for the final one alike: it differs only in the
// mark in byte 5 (see DownloadCommand.h). Its data is always one whole transfer.
inline constexpr CommandShape DownloadShape{DownloadOpcode,
                                            static_cast<std::uint8_t>(DownloadCommandLength),
                                            DataDirection::Out, DownloadTransferLength};
using DownloadCommandBlock = std::array<std::uint8_t, DownloadCommandLength>;

// The line a download command carries back when its wrapper would not send it: a command that is
// not a download command, or whose byte 5 marks the other kind of block. Nothing reached the drive.
inline constexpr std::string_view WrongDownloadCommandText =
    "the download command was not sent: its byte 5 marks another kind of block";

// One standard INQUIRY to (adapter, target), its answer into data. Returns the command's status,
// with what the transport said of it in detail when given.
int Inquiry(Transport& drives, std::uint8_t adapter, std::uint8_t target,
            std::span<std::uint8_t, InquiryDataLength> data, CommandDetail* detail = nullptr);

// One full block of a download: command is the download command with the first or a later
// block's mark in byte 5, data the whole transfer that carries the block. A command marked as
// the final one (or not a download command at all) is not sent: the answer is SS_ERR, with
// WrongDownloadCommandText in detail.
int DownloadBlock(Transport& drives, std::uint8_t adapter, std::uint8_t target,
                  const DownloadCommandBlock& command,
                  std::span<std::uint8_t, DownloadTransferLength> data,
                  CommandDetail* detail = nullptr);

// The final download command, the one after which the drive programs what it received: byte 5
// gives the last block's size in KiB. A command marked as a full block is not sent, as above.
int FinalDownload(Transport& drives, std::uint8_t adapter, std::uint8_t target,
                  const DownloadCommandBlock& command,
                  std::span<std::uint8_t, DownloadTransferLength> data,
                  CommandDetail* detail = nullptr);

}  // namespace teskaro
