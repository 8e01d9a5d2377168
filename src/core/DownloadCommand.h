// The drive maker's download command: twelve bytes, of which a drive reads three. Byte 0 is the
// opcode, byte 2 says that data goes to the drive, byte 5 says which block the data is: the
// first, a later full one, or (any other value) the last, whose size in whole KiB it gives.
// Every part of the program that builds, recognises or answers the command takes its bytes
// from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace teskaro {

inline constexpr std::size_t DownloadCommandLength = 12;

inline constexpr std::size_t DownloadOpcodeByte = 0;
inline constexpr std::uint8_t DownloadOpcode = 0xFF;

inline constexpr std::size_t DownloadModeByte = 2;
inline constexpr std::uint8_t DownloadMode = 0x01;  // the block goes to the drive

inline constexpr std::size_t DownloadBlockByte = 5;
inline constexpr std::uint8_t FirstBlockMark = 0x00;    // the first full block of a download
inline constexpr std::uint8_t FurtherBlockMark = 0xFF;  // a later full block
// A final command's byte 5 is its block's size in whole KiB: 0x40 for a full 64 KiB transfer.
inline constexpr std::uint8_t WholeTransferFinalKiB = 0x40;

// Every download command carries one whole transfer of data, the last block's included: what
// the block does not fill is zeros.
inline constexpr std::uint32_t DownloadTransferLength = 65536;

// The command with byte 5 still to be set for each block.
inline constexpr std::array<std::uint8_t, DownloadCommandLength> DownloadCommandTemplate{
    DownloadOpcode, 0x00, DownloadMode, 0x00, 0x00, FirstBlockMark,
    0x00,           0x00, 0x00,         0x00, 0x00, 0x00};

// The command a drive takes a block of data with: the opcode and the mode byte, nothing else.
[[nodiscard]] constexpr bool IsDownloadCommand(const std::uint8_t* command) {
    return command[DownloadOpcodeByte] == DownloadOpcode &&
           command[DownloadModeByte] == DownloadMode;
}

// Byte 5 of a command that carries the last block of a download.
[[nodiscard]] constexpr bool IsFinalBlockMark(std::uint8_t mark) {
    return mark != FirstBlockMark && mark != FurtherBlockMark;
}

}  // namespace teskaro
