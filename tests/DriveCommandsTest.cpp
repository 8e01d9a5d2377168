// The drive commands as a drive receives them: each wrapper's command block, length, direction
// and data, against the bytes a drive expects rather than the constants the wrappers are built
// from; and a download command marked for the other kind of block, which never leaves.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "DriveCommands.h"
#include "FakeTransport.h"

namespace teskaro {
namespace {

using testing::FakeTransport;

// One whole transfer with a pattern a drive would notice being dropped or shifted.
std::array<std::uint8_t, DownloadTransferLength> Transfer() {
    std::array<std::uint8_t, DownloadTransferLength> data{};
    std::iota(data.begin(), data.end(), std::uint8_t{7});
    return data;
}

DownloadCommandBlock Marked(std::uint8_t mark) {
    DownloadCommandBlock command = DownloadCommandTemplate;
    command[DownloadBlockByte] = mark;
    return command;
}

using Send = std::function<int(FakeTransport&, CommandDetail&)>;

struct WireCase {
    const char* Name;
    Send Sender;
    std::vector<std::uint8_t> Cdb;  // as the drive must see it
    std::uint8_t Flags;
    std::uint32_t DataLength;
    CommandShape Shape;  // what the wrapper says of itself
    bool DataOut;
};

void PrintTo(const WireCase& row, std::ostream* out) {
    *out << row.Name;
}

class DriveCommandWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(DriveCommandWire, ReachesTheDriveAsItExpectsIt) {
    const WireCase& row = GetParam();
    FakeTransport drives;
    drives.AddDrive(0, 3, 0x05, "ACME", "TESTDRIVE-52X", "1.00");
    CommandDetail detail;
    EXPECT_EQ(row.Sender(drives, detail), SS_COMP);

    ASSERT_EQ(drives.Sent.size(), 1u);
    const auto& sent = drives.Sent[0];
    EXPECT_EQ(sent.Adapter, 0);
    EXPECT_EQ(sent.Target, 3);
    EXPECT_EQ(sent.CdbLength, row.Cdb.size());
    std::array<std::uint8_t, 16> cdb{};
    std::copy(row.Cdb.begin(), row.Cdb.end(), cdb.begin());
    EXPECT_EQ(sent.Cdb, cdb);
    EXPECT_EQ(sent.Flags, row.Flags);
    EXPECT_EQ(sent.BufferLength, row.DataLength);
    // The shape the wrapper declares is the one that went.
    EXPECT_EQ(row.Shape.Opcode, row.Cdb[0]);
    EXPECT_EQ(row.Shape.Length, row.Cdb.size());
    EXPECT_EQ(RequestFlags(row.Shape.Direction), row.Flags);
    EXPECT_EQ(row.Shape.DataLength, row.DataLength);
    if (row.DataOut) {
        const auto data = Transfer();
        EXPECT_EQ(sent.DataOut, std::vector<std::uint8_t>(data.begin(), data.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    DriveCommands, DriveCommandWire,
    ::testing::Values(
        WireCase{"Inquiry",
                 [](FakeTransport& drives, CommandDetail& detail) {
                     std::array<std::uint8_t, InquiryDataLength> data{};
                     const int status = Inquiry(drives, 0, 3, data, &detail);
                     EXPECT_EQ(IdentityFromInquiry(data).ProductBytes(), "TESTDRIVE-52X   ")
                         << "the answer lands in the caller's bytes";
                     return status;
                 },
                 {0x12, 0x00, 0x00, 0x00, 0x24, 0x00},
                 0x08,
                 36,
                 InquiryShape,
                 false},
        WireCase{"SerialPage",
                 [](FakeTransport& drives, CommandDetail& detail) {
                     std::array<std::uint8_t, VitalProductDataLength> data{};
                     return VitalProductData(drives, 0, 3, 0x80, data, &detail);
                 },
                 {0x12, 0x01, 0x80, 0x00, 0xFF, 0x00},
                 0x08,
                 255,
                 VitalProductDataShape,
                 false},
        WireCase{"FirstBlock",
                 [](FakeTransport& drives, CommandDetail& detail) {
                     auto data = Transfer();
                     return DownloadBlock(drives, 0, 3, Marked(0x00), data, &detail);
                 },
                 {0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                 0x02,
                 65536,
                 DownloadShape,
                 true},
        WireCase{"FurtherBlock",
                 [](FakeTransport& drives, CommandDetail& detail) {
                     auto data = Transfer();
                     return DownloadBlock(drives, 0, 3, Marked(0xFF), data, &detail);
                 },
                 {0xFF, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                 0x02,
                 65536,
                 DownloadShape,
                 true},
        WireCase{"FinalOf37KiB",
                 [](FakeTransport& drives, CommandDetail& detail) {
                     auto data = Transfer();
                     return FinalDownload(drives, 0, 3, Marked(0x25), data, &detail);
                 },
                 {0xFF, 0x00, 0x01, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                 0x02,
                 65536,
                 DownloadShape,
                 true}),
    [](const auto& row) { return std::string(row.param.Name); });

// A download command goes only as the block its byte 5 marks: a final mark sent as a full
// block would have the drive program a partial image.
TEST(DriveCommands, ADownloadCommandMarkedForTheOtherBlockIsNeverSent) {
    DownloadCommandBlock notDownload = Marked(0x00);
    notDownload[DownloadModeByte] = 0x04;
    struct Row {
        const char* Name;
        bool Final;
        DownloadCommandBlock Command;
    };
    const Row rows[] = {
        {"final mark as a full block", false, Marked(0x40)},
        {"smallest final mark as a full block", false, Marked(0x01)},
        {"first mark as the final command", true, Marked(0x00)},
        {"further mark as the final command", true, Marked(0xFF)},
        {"not a download command as a full block", false, notDownload},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        FakeTransport drives;
        auto data = Transfer();
        CommandDetail detail;
        detail.Errno = 5;  // left from an earlier command: the refusal is all it says
        const int status = row.Final ? FinalDownload(drives, 0, 1, row.Command, data, &detail)
                                     : DownloadBlock(drives, 0, 1, row.Command, data, &detail);
        EXPECT_EQ(status, SS_ERR);
        EXPECT_TRUE(drives.Sent.empty());
        EXPECT_EQ(detail.Line, WrongDownloadCommandText);
        EXPECT_EQ(detail.Errno, 0);
    }
}

}  // namespace
}  // namespace teskaro
