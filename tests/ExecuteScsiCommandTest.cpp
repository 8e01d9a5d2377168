// The one command path: the request it builds, the status it returns, and a wait that costs no
// CPU time.
#include <gtest/gtest.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CommandLog.h"
#include "ExecuteScsiCommand.h"
#include "FakeTransport.h"
#include "SimDriveSet.h"
#include "SimTransport.h"

namespace teskaro {
namespace {

using testing::FakeTransport;

// One row of the request table: the command bytes and data length handed to the call, and in Flags
// the direction the request must carry, 0x08 for data in and 0x02 for data out.
struct RequestCase {
    const char* Name;
    std::vector<std::uint8_t> Command;
    std::uint32_t DataLength;
    std::uint8_t Flags;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the row type's
// namespace. Without it a failing row is printed as raw bytes.
void PrintTo(const RequestCase& row, std::ostream* out) {
    *out << row.Name;
}

class RequestCases : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestCases, BuildsTheRequestFromTheCommandAlone) {
    const RequestCase& row = GetParam();
    FakeTransport transport;
    std::uint8_t commandCode = 0;
    std::uint8_t* bufferSeen = nullptr;
    // Starts at a value other than SS_PENDING, so a hook that never ran can't pass for a request
    // submitted as pending.
    std::uint32_t statusAtSubmit = 0xFFFF;
    // The status has to be read inside the hook, at submission, because completing the request
    // overwrites it.
    transport.OnSubmit = [&](const ScsiRequest& request) {
        commandCode = request.Command;
        bufferSeen = request.Buffer;
        statusAtSubmit = request.Status.load();
    };
    // The call gets only a pointer and a length, never this size, so it has no means of checking
    // one against the other. The 0xFFFFFFFF row claims far more than these 524288 bytes and must
    // still reach the transport unchanged.
    std::vector<std::uint8_t> buffer(524288, 0);

    ExecuteScsiCommand(transport, 1, 3, row.Command.data(), static_cast<int>(row.Command.size()),
                       buffer.data(), row.DataLength);

    ASSERT_EQ(transport.Sent.size(), 1u);
    const auto& sent = transport.Sent[0];
    EXPECT_EQ(commandCode, SC_EXEC_SCSI_CMD);
    EXPECT_EQ(statusAtSubmit, SS_PENDING);
    EXPECT_EQ(sent.Adapter, 1);
    EXPECT_EQ(sent.Target, 3);
    EXPECT_EQ(sent.Lun, 0);
    EXPECT_EQ(sent.Flags, row.Flags);
    EXPECT_EQ(sent.SenseLength, 14);
    EXPECT_EQ(sent.CdbLength, row.Command.size());
    EXPECT_EQ(sent.BufferLength, row.DataLength);
    EXPECT_EQ(bufferSeen, buffer.data());
    // All 16 bytes start at zero and only the command's own are copied in, so the comparison also
    // requires a zero tail: bytes 6 to 15 for a six-byte command, 12 to 15 for a twelve-byte one.
    std::array<std::uint8_t, 16> expected{};
    std::copy(row.Command.begin(), row.Command.end(), expected.begin());
    EXPECT_EQ(sent.Cdb, expected);
}

// Data goes out only when byte 0 is 0xFF and byte 2 is 0x01 together. One row breaks byte 2
// (0x04), another breaks byte 0 (0x12), and both must turn to data in; the row filled with 0x01
// shows that the remaining bytes have no say.
INSTANTIATE_TEST_SUITE_P(
    ExecuteScsiCommand, RequestCases,
    ::testing::Values(
        RequestCase{"SixByteInquiryLeavesBytes6To15Zero", {0x12, 0, 0, 0, 0x24, 0}, 36, 0x08},
        RequestCase{"DownloadCommandSendsDataOut",
                    {0xFF, 0, 0x01, 0, 0, 0x00, 0, 0, 0, 0, 0, 0},
                    65536,
                    0x02},
        RequestCase{"FinalDownloadCommandSendsDataOut",
                    {0xFF, 0, 0x01, 0, 0, 0x25, 0, 0, 0, 0, 0, 0},
                    65536,
                    0x02},
        RequestCase{
            "FFWithByte2Of04IsDataIn", {0xFF, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 65536, 0x08},
        RequestCase{"Byte2Of01WithoutFFIsDataIn", {0x12, 0, 0x01, 0, 0x24, 0}, 36, 0x08},
        RequestCase{"OtherBytesDoNotDecideTheDirection",
                    {0xFF, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
                    65536,
                    0x02},
        RequestCase{"DataLengthBeyondTheBufferPassesUnchanged",
                    {0x12, 0, 0, 0, 0x24, 0},
                    0xFFFFFFFFu,
                    0x08},
        RequestCase{"ZeroDataLengthPassesUnchanged", {0x12, 0, 0, 0, 0x24, 0}, 0, 0x08}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(ExecuteScsiCommand, ReturnsTheTransportsFinalStatus) {
    // A braced list in a range-for needs elements of one type, hence the spelled-out uint8_t on
    // the last value. That 0xFF must come back as it is too, not be replaced by a known status.
    for (const std::uint8_t status :
         {SS_COMP, SS_ABORTED, SS_ERR, SS_INVALID_HA, SS_NO_DEVICE, std::uint8_t{0xFF}}) {
        FakeTransport transport;
        transport.DownloadStatuses = {status};
        std::vector<std::uint8_t> buffer(65536, 0);
        const std::uint8_t command[12] = {0xFF, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(ExecuteScsiCommand(transport, 0, 1, command, 12, buffer.data(), 65536), status);
    }
}

// A transport that ends a request with status 0 must not make the call return 0.
class PendingAnsweringTransport : public Transport {
public:
    std::uint32_t GetSupportInfo() override { return 0x0101; }
    // Completes within Submit, on the sender's own thread, so the request is already over when the
    // sender begins to wait.
    void Submit(ScsiRequest& request) override { request.Complete(SS_PENDING); }
};

// Zero is what a request holds while it is still pending, so a caller given 0 couldn't tell a
// finished command from an unfinished one. The call must both return here, not wait on, and turn
// the 0 into SS_ERR.
TEST(ExecuteScsiCommand, NeverReturnsZero) {
    PendingAnsweringTransport transport;
    std::uint8_t buffer[36] = {};
    const std::uint8_t command[6] = {0x12, 0, 0, 0, 0x24, 0};
    EXPECT_EQ(ExecuteScsiCommand(transport, 0, 0, command, 6, buffer, 36), SS_ERR);
}

// The first command is the longer one, sends data out and fails; the second is shorter, reads and
// succeeds. In that order, anything carried over shows up in the second request's status, flags,
// lengths or command bytes.
TEST(ExecuteScsiCommand, TwoCallsShareNothing) {
    FakeTransport transport;
    transport.AddDrive(0, 1, 0x05, "TESKARO", "CDR-S2", "1.00");
    transport.DownloadStatuses = {SS_ERR};
    std::vector<std::uint32_t> statusAtSubmit;
    std::vector<const ScsiRequest*> requests;
    transport.OnSubmit = [&](const ScsiRequest& request) {
        statusAtSubmit.push_back(request.Status.load());
        requests.push_back(&request);
    };
    std::vector<std::uint8_t> buffer(65536, 0);
    // The filler bytes are nonzero so that a leftover is visible: were the command area reused
    // without clearing, the second request would hold 0x55 to 0xAA in bytes 6 to 11, where zeros
    // are expected.
    const std::uint8_t first[12] = {0xFF, 0x11, 0x01, 0x22, 0x33, 0x44,
                                    0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
    const std::uint8_t second[6] = {0x12, 0, 0, 0, 0x24, 0};

    EXPECT_EQ(ExecuteScsiCommand(transport, 0, 1, first, 12, buffer.data(), 65536), SS_ERR);
    EXPECT_EQ(ExecuteScsiCommand(transport, 0, 1, second, 6, buffer.data(), 36), SS_COMP);

    ASSERT_EQ(transport.Sent.size(), 2u);
    EXPECT_EQ(statusAtSubmit, (std::vector<std::uint32_t>{SS_PENDING, SS_PENDING}));
    const auto& later = transport.Sent[1];
    EXPECT_EQ(later.Flags, SRB_DIR_IN);
    EXPECT_EQ(later.CdbLength, 6);
    EXPECT_EQ(later.BufferLength, 36u);
    const std::array<std::uint8_t, 16> expected{0x12, 0, 0, 0, 0x24, 0};
    EXPECT_EQ(later.Cdb, expected);
}

TEST(ExecuteScsiCommand, TargetWithNoDeviceFailsSilently) {
    FakeTransport fake;
    SimTransport sim(BuiltInSimDriveSet(), {});
    std::uint8_t buffer[36] = {};
    const std::uint8_t command[6] = {0x12, 0, 0, 0, 0x24, 0};

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The fake has had no drive added, and the simulated set is asked first for an empty target
    // and then for an adapter it lacks. The last must give SS_INVALID_HA, so a missing adapter
    // stays distinct from a missing device.
    const int fakeStatus = ExecuteScsiCommand(fake, 0, 4, command, 6, buffer, 36);
    const int simStatus = ExecuteScsiCommand(sim, 0, 4, command, 6, buffer, 36);
    const int simNoAdapter = ExecuteScsiCommand(sim, 1, 1, command, 6, buffer, 36);
    // Both captures end before the first expectation, so that a failure message reaches the
    // terminal and isn't swallowed with the output under test.
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string output = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(fakeStatus, SS_NO_DEVICE);
    EXPECT_EQ(simStatus, SS_NO_DEVICE);
    EXPECT_EQ(simNoAdapter, SS_INVALID_HA);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(output, "");
    EXPECT_EQ(buffer[0], 0) << "nothing is written for a target with no device";
}

// Word packs the adapter count in bits 0 to 7 and a status in bits 8 to 15. Ready needs a status
// of exactly 1 and at least one adapter: 0x0102 is two adapters and ready, 0x0202 is two adapters
// but not ready.
struct SupportCase {
    const char* Name;
    std::uint32_t Word;
    std::uint8_t Adapters;
    bool Ready;
};

void PrintTo(const SupportCase& row, std::ostream* out) {
    *out << row.Name;
}

class SupportWords : public ::testing::TestWithParam<SupportCase> {};

TEST_P(SupportWords, SplitIntoAdaptersAndReadiness) {
    const SupportCase& row = GetParam();
    EXPECT_EQ(SupportAdapterCount(row.Word), row.Adapters);
    EXPECT_EQ(SupportReady(row.Word), row.Ready);
}

INSTANTIATE_TEST_SUITE_P(
    ExecuteScsiCommand, SupportWords,
    ::testing::Values(SupportCase{"TwoAdaptersReady", 0x0102, 2, true},
                      SupportCase{"NoAdapterIsNotReadyWhateverTheStatus", 0x0100, 0, false},
                      SupportCase{"StatusNotOneIsNotReadyWhateverTheCount", 0x0202, 2, false},
                      SupportCase{"StatusZeroIsNotReady", 0x0003, 3, false},
                      SupportCase{"BitsAbove15AreIgnored", 0xABCD0101u, 1, true}),
    [](const auto& row) { return std::string(row.param.Name); });

// Ready puts 1 in the status byte and not ready leaves it 0; the adapter count stays in the low
// byte either way.
TEST(ExecuteScsiCommand, MakeSupportWordRoundTrips) {
    EXPECT_EQ(MakeSupportWord(2, true), 0x0102u);
    EXPECT_EQ(MakeSupportWord(2, false), 0x0002u);
}

// Completes each request from its own thread after a delay, as a real pass-through would.
class LateTransport : public Transport {
public:
    explicit LateTransport(std::chrono::milliseconds delay) : delay_(delay) {}
    // The workers use this object's members, so they must finish before those go. Destroying a
    // std::thread that is still joinable would also end the program.
    ~LateTransport() override {
        for (auto& worker : workers_) worker.join();
    }
    std::uint32_t GetSupportInfo() override { return 0x0101; }
    void Submit(ScsiRequest& request) override {
        // The request is held by reference and belongs to the sender, so it is valid only while
        // the sender waits. Complete has to be the worker's last use of it.
        workers_.emplace_back([this, &request] {
            std::this_thread::sleep_for(delay_);
            request.Buffer[0] = 0x05;  // the data must be seen by the caller once it returns
            // Stored before Complete, which lets the sender go on; the other way round, the sender
            // could return and still find Completed() false.
            completed_.store(true);
            request.Complete(SS_COMP);
        });
    }
    [[nodiscard]] bool Completed() const { return completed_.load(); }

private:
    std::chrono::milliseconds delay_;
    std::vector<std::thread> workers_;
    std::atomic<bool> completed_{false};
};

// Counts the calling thread alone, so the CPU time of a transport's worker thread doesn't blur the
// measure of how the sender waits.
std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST(ExecuteScsiCommand, WaitsForACompletionFromAnotherThreadWithoutSpinning) {
    // Long enough to tell the two kinds of wait apart: the limit below is a sixth of it, 100 ms of
    // CPU time in a wait of at least 600 ms.
    constexpr auto delay = std::chrono::milliseconds(600);
    LateTransport transport(delay);
    std::uint8_t buffer[36] = {};
    const std::uint8_t command[6] = {0x12, 0, 0, 0, 0x24, 0};

    // Taken before the command is submitted, so the worker's whole sleep falls inside the measured
    // span and the lower bound on it holds.
    const auto wallStart = std::chrono::steady_clock::now();
    const auto cpuStart = ThreadCpuTime();
    const int status = ExecuteScsiCommand(transport, 0, 1, command, 6, buffer, 36);
    const auto cpuUsed = ThreadCpuTime() - cpuStart;
    const auto wallUsed = std::chrono::steady_clock::now() - wallStart;

    EXPECT_EQ(status, SS_COMP);
    EXPECT_TRUE(transport.Completed());
    EXPECT_EQ(buffer[0], 0x05);
    EXPECT_GE(wallUsed, delay);
    // A busy wait would burn most of the delay; a sleeping one next to nothing.
    EXPECT_LT(cpuUsed, delay / 6);
}

}  // namespace
}  // namespace teskaro

namespace teskaro {
namespace {

// A drive reached as the kernel's SCSI generic driver reaches it: the answer comes from another
// thread, later, with what the kernel and the drive said of a failure.
class FailingLateTransport : public Transport {
public:
    ~FailingLateTransport() override {
        if (worker_.joinable()) worker_.join();
    }
    std::uint32_t GetSupportInfo() override { return 0x0101; }
    std::string NotReadyReason() const override { return "not ready: load sg"; }
    std::string NoDriveReason() const override { return "no drive: attach one"; }
    std::string NodeName(std::uint8_t adapter, std::uint8_t target) const override {
        return "/dev/sg" + std::to_string(adapter + target);
    }
    ExclusiveHold BeginExclusive(std::uint8_t /*adapter*/, std::uint8_t target) override {
        if (target == 5) return {Error("held by another program")};
        return {};
    }
    void EndExclusive(std::uint8_t /*adapter*/, std::uint8_t target) override { released = target; }
    int released = -1;
    void Submit(ScsiRequest& request) override {
        worker_ = std::thread([&request] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            request.Detail.Node = "/dev/sg3";
            request.Detail.Sense = "Medium Error, Unrecovered read error";
            request.Detail.HostStatus = 0x07;
            request.Detail.DriverStatus = 0x08;
            request.Detail.Errno = EIO;
            request.Detail.Line = "check condition on /dev/sg3";
            request.Complete(SS_ERR);
        });
    }

private:
    std::thread worker_;
};

// The command log tells of each command once it is over, with the answer as the sender gets it,
// whichever thread completed it, and the sender gets that answer unchanged.
TEST(CommandLog, TellsEachCommandWithTheDrivesAnswerAndChangesNothing) {
    FailingLateTransport drive;
    std::vector<std::string> lines;
    CommandLog log(drive, [&lines](const std::string& line) { lines.push_back(line); });
    const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    std::uint8_t buffer[36] = {};
    CommandDetail detail;
    EXPECT_EQ(ExecuteScsiCommand(log, 0, 3, inquiry, 6, buffer, 36, &detail), SS_ERR);
    EXPECT_EQ(detail.Sense, "Medium Error, Unrecovered read error");
    EXPECT_EQ(detail.Line, "check condition on /dev/sg3");
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines.front();
    EXPECT_TRUE(
        line.starts_with("adapter 0 target 3: CDB 12 00 00 00 24 00, 36 bytes in: "
                         "status 0x04 (error) after "))
        << line;
    EXPECT_TRUE(
        line.ends_with(" ms; sense: Medium Error, Unrecovered read error; host status "
                       "0x07, driver status 0x08; error 5 (Input/output error); node: "
                       "/dev/sg3"))
        << line;
    // The time is the command's, the 30 ms the drive took included.
    const auto at = line.find(" after ") + 7;
    EXPECT_GE(std::stod(line.substr(at)), 30.0) << line;

    // Everything else is the inner transport's answer, told nothing.
    EXPECT_EQ(log.GetSupportInfo(), 0x0101u);
    EXPECT_EQ(log.NotReadyReason(), "not ready: load sg");
    EXPECT_EQ(log.NoDriveReason(), "no drive: attach one");
    EXPECT_EQ(log.NodeName(0, 3), "/dev/sg3");
    EXPECT_TRUE(log.BeginExclusive(0, 3));
    EXPECT_EQ(log.BeginExclusive(0, 5).Refusal, Error("held by another program"));
    log.EndExclusive(0, 3);
    EXPECT_EQ(drive.released, 3);
    EXPECT_EQ(lines.size(), 1u);
}

TEST(CommandLog, SaysTheDataDirectionAndSizeOfADownloadCommand) {
    ScsiRequest request;
    // Only six of the twelve bytes are given; the rest are zero, and the log line must still print
    // them, because the command's length is 12.
    std::array<std::uint8_t, 12> command{0xFF, 0x00, 0x01, 0x00, 0x00, 0x20};
    std::vector<std::uint8_t> data(65536);
    BuildScsiRequest(request, 1, 2, command.data(), 12, data.data(), 65536);
    request.Complete(SS_COMP);
    // No transport takes part: the request is built and completed by hand and the duration passed
    // in, so the whole line can be compared. 1250 microseconds is 1.25 ms, expected as 1.2 and not
    // 1.3.
    EXPECT_EQ(CommandLogLine(request, std::chrono::microseconds(1250)),
              "adapter 1 target 2: CDB ff 00 01 00 00 20 00 00 00 00 00 00, 65536 bytes out: "
              "status 0x01 (done) after 1.2 ms");
    ScsiRequest empty;
    // The same bytes with length 6 must print as six. With no data to move the line says "no
    // data", although 0xFF with 0x01 in byte 2 would otherwise make it data out.
    BuildScsiRequest(empty, 0, 0, command.data(), 6, nullptr, 0);
    empty.Complete(SS_NO_DEVICE);
    EXPECT_EQ(CommandLogLine(empty, std::chrono::microseconds(0)),
              "adapter 0 target 0: CDB ff 00 01 00 00 20, no data: status 0x82 (no device at that "
              "target) after 0.0 ms");
}

}  // namespace
}  // namespace teskaro
