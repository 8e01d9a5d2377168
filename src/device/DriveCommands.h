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

// An INQUIRY for one vital product data page: the EVPD bit in byte 1, the page in byte 2, and room
// for the longest page header and list this program reads (one byte of allocation length says it).
inline constexpr std::uint8_t VitalProductDataBit = 0x01;
inline constexpr std::uint8_t SupportedPagesPage = 0x00;  // the list of pages the drive has
inline constexpr std::uint8_t UnitSerialPage = 0x80;      // the unit serial number
inline constexpr std::uint32_t VitalProductDataLength = 0xFF;
inline constexpr CommandShape VitalProductDataShape{InquiryOpcode, 6, DataDirection::In,
                                                    VitalProductDataLength};
// A page's header: the page code in byte 1, the length of what follows it in bytes 2 and 3.
inline constexpr std::size_t PageCodeByte = 1;
inline constexpr std::size_t PageHeaderLength = 4;
[[nodiscard]] constexpr std::array<std::uint8_t, VitalProductDataShape.Length>
VitalProductDataCommand(std::uint8_t page) {
    return {InquiryOpcode,
            VitalProductDataBit,
            page,
            0x00,
            static_cast<std::uint8_t>(VitalProductDataLength),
            0x00};
}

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

// One INQUIRY for the vital product data page to (adapter, target), its answer into data. A drive
// without such pages answers CHECK CONDITION (ILLEGAL REQUEST), which is its status here.
int VitalProductData(Transport& drives, std::uint8_t adapter, std::uint8_t target,
                     std::uint8_t page, std::span<std::uint8_t, VitalProductDataLength> data,
                     CommandDetail* detail = nullptr);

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
