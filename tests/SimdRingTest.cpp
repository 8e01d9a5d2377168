// teskaro-simd's side of the target_core_user ring, on a ring laid out in memory as the kernel
// lays it out: entries answered in order, padding at the ring's end, a command ending exactly at
// the end, data in several buffers, a ring that breaks the rules; and the answers the simulated
// drive gives through it, down to a whole download.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "DriveResponder.h"
#include "ExecuteScsiCommand.h"
#include "Hex.h"
#include "SampleImage.h"
#include "Sha256.h"
#include "SimTestSupport.h"
#include "SimTransport.h"
#include "TcmuAbi.h"
#include "TcmuRing.h"
#include "UioDevice.h"

namespace teskaro::simd {
namespace {

using teskaro::testing::ReadLines;
using teskaro::testing::TempDir;

constexpr std::uint32_t RingAt = 128;
constexpr std::uint32_t RingSize = 1024;
constexpr std::size_t DataAt = RingAt + RingSize;
constexpr std::size_t DataSize = 4 * 65536;

struct Piece {
    std::size_t Offset;  // into the data area
    std::size_t Length;
};

template <typename T>
void Put(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

template <typename T>
T Get(const std::uint8_t* at) {
    T value{};
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A mailbox, a 1 KiB command ring and a data area, written as the kernel writes them.
class FakeRing {
public:
    FakeRing() : area_(DataAt + DataSize, 0) {
        Put<std::uint16_t>(Mailbox(TcmuAbi.VersionAt),
                           static_cast<std::uint16_t>(TcmuAbi.MailboxVersion));
        Put<std::uint32_t>(Mailbox(TcmuAbi.RingOffsetAt), RingAt);
        Put<std::uint32_t>(Mailbox(TcmuAbi.RingSizeAt), RingSize);
    }

    std::span<std::uint8_t> Area() { return area_; }
    std::uint8_t* Mailbox(std::size_t field) { return area_.data() + field; }
    std::uint8_t* Data(std::size_t offset) { return area_.data() + DataAt + offset; }
    std::uint8_t* Entry(std::uint32_t at) { return area_.data() + RingAt + at; }

    std::uint32_t Head() { return Get<std::uint32_t>(Mailbox(TcmuAbi.HeadAt)); }
    std::uint32_t Tail() { return Get<std::uint32_t>(Mailbox(TcmuAbi.TailAt)); }
    void SetHead(std::uint32_t head) { Put(Mailbox(TcmuAbi.HeadAt), head); }

    // Starts with both ends of the ring at offset.
    void StartAt(std::uint32_t offset) {
        SetHead(offset);
        Put(Mailbox(TcmuAbi.TailAt), offset);
    }

    // Queues a command at the head with the command block and data buffers given; returns
    // where its entry starts in the ring.
    std::uint32_t Queue(const std::vector<std::uint8_t>& cdb, const std::vector<Piece>& pieces) {
        const std::uint32_t at = Head();
        const std::size_t base =
            std::max(TcmuAbi.IovAt + pieces.size() * TcmuAbi.IovSize, TcmuAbi.EntrySize);
        const std::size_t length = (base + cdb.size() + 7) / 8 * 8;
        EXPECT_LE(at + length, RingSize) << "a test entry must fit before the ring's end";
        std::uint8_t* entry = Entry(at);
        std::fill_n(entry, length, 0xEE);  // what an earlier entry left there
        Put(entry, static_cast<std::uint32_t>(length) | TcmuAbi.OpCommand);
        entry[TcmuAbi.UserFlagsAt] = 0;
        Put(entry + TcmuAbi.IovCountAt, static_cast<std::uint32_t>(pieces.size()));
        Put<std::uint64_t>(entry + TcmuAbi.CdbOffsetAt, RingAt + at + base);
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            std::uint8_t* vector = entry + TcmuAbi.IovAt + k * TcmuAbi.IovSize;
            Put<std::uint64_t>(vector + TcmuAbi.IovBaseAt, DataAt + pieces[k].Offset);
            Put<std::uint64_t>(vector + TcmuAbi.IovLengthAt, pieces[k].Length);
        }
        std::copy(cdb.begin(), cdb.end(), entry + base);
        Advance(static_cast<std::uint32_t>(length));
        return at;
    }

    // Queues an entry of another kind (padding, a task management notice, ...) of length bytes.
    std::uint32_t QueueOther(std::uint32_t kind, std::uint32_t length) {
        const std::uint32_t at = Head();
        Put(Entry(at), length | kind);
        Entry(at)[TcmuAbi.UserFlagsAt] = 0;
        Advance(length);
        return at;
    }

    std::uint8_t StatusOf(std::uint32_t at) { return Entry(at)[TcmuAbi.StatusAt]; }
    std::uint8_t UserFlagsOf(std::uint32_t at) { return Entry(at)[TcmuAbi.UserFlagsAt]; }
    std::vector<std::uint8_t> SenseOf(std::uint32_t at, std::size_t length) {
        const std::uint8_t* sense = Entry(at) + TcmuAbi.SenseAt;
        return {sense, sense + length};
    }

private:
    void Advance(std::uint32_t length) { SetHead((Head() + length) % RingSize); }

    std::vector<std::uint8_t> area_;
};

std::vector<std::uint8_t> Bytes(const std::uint8_t* data, std::size_t length) {
    return {data, data + length};
}

// A handler that keeps what it was given and answers GOOD, or CHECK CONDITION for opcode 0x5A.
struct Recorder {
    std::vector<std::vector<std::uint8_t>> Cdbs;
    std::vector<std::vector<std::uint8_t>> Data;
    std::vector<std::size_t> PieceCounts;

    TcmuHandler Handler() {
        return [this](const TcmuCommand& command) {
            Cdbs.emplace_back(command.Cdb.begin(), command.Cdb.end());
            Data.push_back(GatherData(command));
            PieceCounts.push_back(command.Data.size());
            if (command.Cdb[0] == 0x5A) return TcmuReply{ScsiStatusCheckCondition, {0x70, 0, 5}};
            return TcmuReply{};
        };
    }
};

const std::vector<std::uint8_t> TestUnitReady(6, 0x00);

TEST(TcmuRing, ChecksTheMailbox) {
    FakeRing ring;
    EXPECT_EQ(TcmuRing(ring.Area()).Check(), "");
    Put<std::uint16_t>(ring.Mailbox(TcmuAbi.VersionAt), 1);
    EXPECT_NE(TcmuRing(ring.Area()).Check(), "");
    Put<std::uint16_t>(ring.Mailbox(TcmuAbi.VersionAt),
                       static_cast<std::uint16_t>(TcmuAbi.MailboxVersion));
    Put(ring.Mailbox(TcmuAbi.RingSizeAt), static_cast<std::uint32_t>(ring.Area().size()));
    EXPECT_NE(TcmuRing(ring.Area()).Check(), "") << "a ring reaching past the mapping";
}

TEST(TcmuRing, AnswersEveryQueuedCommandInOrderAndMovesTheTailToTheHead) {
    FakeRing ring;
    ring.StartAt(0);
    const auto first = ring.Queue(TestUnitReady, {});
    const auto second = ring.Queue({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0x20, 0}, {{0, 32}});
    Recorder recorder;
    TcmuRing served(ring.Area());

    EXPECT_EQ(served.Serve(recorder.Handler()), 2u);
    EXPECT_EQ(served.Error(), "");
    EXPECT_EQ(ring.Tail(), ring.Head());
    ASSERT_EQ(recorder.Cdbs.size(), 2u);
    EXPECT_EQ(recorder.Cdbs[0], TestUnitReady);
    EXPECT_EQ(recorder.Cdbs[1].size(), 10u);
    EXPECT_EQ(ring.StatusOf(first), ScsiStatusGood);
    EXPECT_EQ(ring.StatusOf(second), ScsiStatusCheckCondition);
    std::vector<std::uint8_t> wantedSense(TcmuAbi.SenseSize, 0);
    wantedSense[0] = 0x70;
    wantedSense[2] = 5;
    EXPECT_EQ(ring.SenseOf(second, TcmuAbi.SenseSize), wantedSense)
        << "the sense, and nothing of the request's bytes after it";

    EXPECT_EQ(served.Serve(recorder.Handler()), 0u) << "nothing new queued";
    EXPECT_EQ(recorder.Cdbs.size(), 2u);
}

// The kernel pads from the head to the ring's end when the next command does not fit there,
// and queues it at offset 0: the walk skips the padding and wraps.
TEST(TcmuRing, SkipsThePaddingAtTheEndAndWrapsToTheStart) {
    FakeRing ring;
    ring.StartAt(RingSize - 64);
    ring.QueueOther(TcmuAbi.OpPad, 64);
    ASSERT_EQ(ring.Head(), 0u);
    const auto at = ring.Queue(TestUnitReady, {});
    Recorder recorder;
    TcmuRing served(ring.Area());

    EXPECT_EQ(served.Serve(recorder.Handler()), 2u);
    EXPECT_EQ(served.Error(), "");
    EXPECT_EQ(recorder.Cdbs, std::vector<std::vector<std::uint8_t>>{TestUnitReady});
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(ring.Tail(), ring.Head());
    EXPECT_LT(ring.Tail(), RingSize - 64u);
}

// A command whose entry ends exactly at the ring's end: the tail wraps to 0 after it, and the
// next command is read from the start.
TEST(TcmuRing, WrapsTheTailAfterACommandEndingAtTheRingsEnd) {
    FakeRing ring;
    ring.StartAt(RingSize - 128);  // 128: a command entry with one buffer and a 10-byte block
    ring.Queue({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 4, 0}, {{0, 4}});
    ASSERT_EQ(ring.Head(), 0u) << "the test's entry must end at the ring's end";
    ring.Queue(TestUnitReady, {});
    Recorder recorder;
    TcmuRing served(ring.Area());

    EXPECT_EQ(served.Serve(recorder.Handler()), 2u);
    EXPECT_EQ(served.Error(), "");
    ASSERT_EQ(recorder.Cdbs.size(), 2u);
    EXPECT_EQ(recorder.Cdbs[0][0], 0x5A);
    EXPECT_EQ(recorder.Cdbs[1], TestUnitReady);
    EXPECT_EQ(ring.Tail(), ring.Head());
}

// Data out in three buffers, not in order in the data area; data in spread over two.
TEST(TcmuRing, GathersAndScattersDataInSeveralBuffers) {
    FakeRing ring;
    ring.StartAt(0);
    std::iota(ring.Data(0), ring.Data(3 * 4096), std::uint8_t{0});
    const std::vector<Piece> out{{8192, 4096}, {0, 4096}, {4096 + 100, 1000}};
    ring.Queue({0xFF, 0, 1, 0, 0, 0, 0, 0, 0, 0}, out);
    Recorder recorder;
    TcmuRing served(ring.Area());
    EXPECT_EQ(served.Serve(recorder.Handler()), 1u);

    std::vector<std::uint8_t> wanted;
    for (const Piece& piece : out) {
        const auto bytes = Bytes(ring.Data(piece.Offset), piece.Length);
        wanted.insert(wanted.end(), bytes.begin(), bytes.end());
    }
    ASSERT_EQ(recorder.Data.size(), 1u);
    EXPECT_EQ(recorder.PieceCounts[0], 3u);
    EXPECT_EQ(recorder.Data[0], wanted);

    const std::vector<Piece> in{{65536, 20}, {2 * 65536, 16}};
    std::vector<std::uint8_t> answer(36);
    std::iota(answer.begin(), answer.end(), std::uint8_t{100});
    TcmuCommand target;
    for (const Piece& piece : in) target.Data.emplace_back(ring.Data(piece.Offset), piece.Length);
    EXPECT_EQ(ScatterData(target, answer), 36u);
    EXPECT_EQ(Bytes(ring.Data(65536), 20), std::vector(answer.begin(), answer.begin() + 20));
    EXPECT_EQ(Bytes(ring.Data(2 * 65536), 16), std::vector(answer.begin() + 20, answer.end()));
    EXPECT_EQ(ScatterData(target, std::vector<std::uint8_t>(50, 1)), 36u) << "no further";
}

TEST(TcmuRing, MarksAnEntryOfAnUnknownKindAndGoesOn) {
    FakeRing ring;
    ring.StartAt(0);
    const auto unknown = ring.QueueOther(5, 16);
    ring.Queue(TestUnitReady, {});
    Recorder recorder;
    TcmuRing served(ring.Area());

    EXPECT_EQ(served.Serve(recorder.Handler()), 2u);
    EXPECT_EQ(ring.UserFlagsOf(unknown), TcmuAbi.UnknownOpFlag);
    EXPECT_EQ(recorder.Cdbs.size(), 1u);
}

// What breaks the ring's rules stops the walk before the entry, with the reason.
TEST(TcmuRing, StopsAtAnEntryThatBreaksTheRules) {
    struct Case {
        const char* What;
        std::function<void(FakeRing&)> Break;
    };
    const Case cases[] = {
        {"an entry of length 0",
         [](FakeRing& r) {
             r.QueueOther(TcmuAbi.OpPad, 0);
             r.SetHead(8);
         }},
        {"an entry past the ring's end",
         [](FakeRing& r) {
             r.StartAt(RingSize - 64);
             r.QueueOther(TcmuAbi.OpPad, 128);
         }},
        {"a buffer outside the mapping",
         [](FakeRing& r) {
             r.Queue({0xFF, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {{DataSize - 10, 20}});
         }},
        {"more buffers than the entry holds",
         [](FakeRing& r) {
             const auto at = r.Queue(TestUnitReady, {});
             Put<std::uint32_t>(r.Entry(at) + TcmuAbi.IovCountAt, 1000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        FakeRing ring;
        ring.StartAt(0);
        c.Break(ring);
        const std::uint32_t tail = ring.Tail();
        Recorder recorder;
        TcmuRing served(ring.Area());
        EXPECT_EQ(served.Serve(recorder.Handler()), 0u);
        EXPECT_NE(served.Error(), "");
        EXPECT_EQ(ring.Tail(), tail);
        EXPECT_TRUE(recorder.Cdbs.empty());
    }
}

TEST(CommandBlockLength, FollowsTheOpcodesGroup) {
    const std::pair<std::vector<std::uint8_t>, std::size_t> cases[] = {
        {{0x12}, 6},  {{0x28}, 10}, {{0x5A}, 10}, {{0x7F, 0, 0, 0, 0, 0, 0, 24}, 32},
        {{0x88}, 16}, {{0xA8}, 12}, {{0xC0}, 10}, {{0xFF}, 10},
    };
    for (const auto& [cdb, length] : cases) EXPECT_EQ(CommandBlockLength(cdb), length) << +cdb[0];
}

// The answers the drive gives through the responder.
class DriveResponderTest : public ::testing::Test {
protected:
    DriveResponderTest() { fake_.StartAt(0); }

    static SimDriveDescription Drive() {
        SimDriveDescription drive;
        drive.Adapter = 0;
        drive.Target = 1;
        drive.Vendor = "TESKARO";
        drive.Product = "CDR-S2";
        drive.Revision = "1.00";
        drive.BlockKiB = 60;
        return drive;
    }

    void Start(const SimDriveDescription& drive) {
        SimDriveSet set;
        set.Drives.push_back(drive);
        drives_ = std::make_unique<SimTransport>(
            set, SimTransportOptions{folder_.Path() / "state", folder_.Path() / "trace"});
        responder_ = std::make_unique<DriveResponder>(
            *drives_, drive.Adapter, drive.Target,
            [this](const std::string& line) { log_.push_back(line); });
    }

    // Queues one command, serves it, and returns where its entry is.
    std::uint32_t Send(const std::vector<std::uint8_t>& cdb, const std::vector<Piece>& pieces) {
        const auto at = fake_.Queue(cdb, pieces);
        TcmuRing served(fake_.Area());
        EXPECT_EQ(served.Serve([this](const TcmuCommand& c) { return responder_->Answer(c); }), 1u);
        EXPECT_EQ(served.Error(), "");
        return at;
    }

    std::vector<std::string> Trace() { return ReadLines(folder_.Path() / "trace"); }

    FakeRing fake_;
    TempDir folder_;
    std::unique_ptr<SimTransport> drives_;
    std::unique_ptr<DriveResponder> responder_;
    std::vector<std::string> log_;
};

TEST_F(DriveResponderTest, AnswersInquiryFromTheDriveAndZeroesTheRestOfTheBuffer) {
    Start(Drive());
    std::fill_n(fake_.Data(0), 50, 0xAB);  // an earlier command's data
    std::fill_n(fake_.Data(4096), 46, 0xAB);
    // 40 bytes asked for in buffers of 96: the rest of the buffers is cleared all the same.
    const auto entry = Send({0x12, 0, 0, 0, 40, 0}, {{0, 50}, {4096, 46}});
    EXPECT_EQ(fake_.StatusOf(entry), ScsiStatusGood);
    std::vector<std::uint8_t> data = Bytes(fake_.Data(0), 50);
    const auto rest = Bytes(fake_.Data(4096), 46);
    data.insert(data.end(), rest.begin(), rest.end());
    EXPECT_EQ(data[0], 0x05);
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 36), "TESKARO CDR-S2          1.00");
    EXPECT_TRUE(std::all_of(data.begin() + 36, data.end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(Trace().size(), 1u);
}

TEST_F(DriveResponderTest, AnswersOrRefusesWhatTheDriveIsNotAsked) {
    Start(Drive());
    struct Case {
        std::vector<std::uint8_t> Cdb;
        std::uint8_t Status;
        std::vector<std::uint8_t> Sense;
    };
    const std::vector<std::uint8_t> noSense(18, 0);
    const Case cases[] = {
        {TestUnitReady, ScsiStatusGood, noSense},
        // A page code without the vital product data bit is no INQUIRY a drive answers.
        {{0x12, 0x00, 0x80, 0, 0xFF, 0}, ScsiStatusCheckCondition, FixedSense({5, 0x24, 0})},
        {{0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0x20, 0},
         ScsiStatusCheckCondition,
         FixedSense({5, 0x20, 0})},
        {{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ScsiStatusCheckCondition, FixedSense({5, 0x20, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(HexBytes(c.Cdb));
        const auto entry = Send(c.Cdb, {{0, 255}});
        EXPECT_EQ(fake_.StatusOf(entry), c.Status);
        EXPECT_EQ(fake_.SenseOf(entry, 18), c.Sense);
    }
    std::fill_n(fake_.Data(0), 96, 0xAB);  // an earlier command's data
    const auto sense = Send({0x03, 0, 0, 0, 96, 0}, {{0, 96}});
    EXPECT_EQ(fake_.StatusOf(sense), ScsiStatusGood);
    std::vector<std::uint8_t> wanted = FixedSense({});
    wanted.resize(96, 0);
    EXPECT_EQ(Bytes(fake_.Data(0), 96), wanted);
    // What the kernel sends of its own (a poll for media, a command the drive does not know)
    // shows in the drive's trace, answered as above; a refused INQUIRY and REQUEST SENSE don't.
    std::vector<std::string> traced;
    for (const std::string& line : Trace()) {
        const auto at = line.find("\"cdb\":\"");
        traced.push_back(at == std::string::npos ? line : line.substr(at + 7, 4));
    }
    EXPECT_EQ(traced, (std::vector<std::string>{"0000", "5a00", "2500"}));
    EXPECT_TRUE(log_.empty()) << "none of them is the drive's failure";
}

// The vital product data pages are the drive's: the list of pages and the serial number of a
// drive that has one, and the drive's own refusal, traced and logged as its failure, of a page
// it lacks or of every page when it has none.
TEST_F(DriveResponderTest, PassesTheVitalProductDataPagesToTheDrive) {
    const std::vector<std::uint8_t> pages{0x12, 0x01, 0x00, 0, 0xFF, 0};
    const std::vector<std::uint8_t> serial{0x12, 0x01, 0x80, 0, 0xFF, 0};
    const std::vector<std::uint8_t> refused = FixedSense({5, 0x24, 0});
    struct Case {
        const char* Name;
        std::optional<std::string> Serial;
        bool Vpd;
        std::vector<std::uint8_t> Pages;   // the answer to page 0x00; empty: refused
        std::vector<std::uint8_t> Number;  // the answer to page 0x80; empty: refused
    };
    const Case cases[] = {
        {"a serial",
         "TSK0042",
         true,
         {5, 0, 0, 2, 0x00, 0x80},
         {5, 0x80, 0, 7, 'T', 'S', 'K', '0', '0', '4', '2'}},
        {"no serial", std::nullopt, true, {5, 0, 0, 1, 0x00}, {}},
        {"no pages", std::nullopt, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SimDriveDescription drive = Drive();
        drive.Serial = c.Serial;
        drive.VitalProductData = c.Vpd;
        log_.clear();
        Start(drive);
        const std::size_t traced = Trace().size();
        std::size_t failures = 0;
        for (const auto& [cdb, wanted] : {std::pair{pages, c.Pages}, std::pair{serial, c.Number}}) {
            std::fill_n(fake_.Data(0), 255, 0xAB);
            const auto entry = Send(cdb, {{0, 255}});
            if (wanted.empty()) {
                ++failures;
                EXPECT_EQ(fake_.StatusOf(entry), ScsiStatusCheckCondition) << HexBytes(cdb);
                EXPECT_EQ(fake_.SenseOf(entry, 18), refused) << HexBytes(cdb);
                continue;
            }
            EXPECT_EQ(fake_.StatusOf(entry), ScsiStatusGood) << HexBytes(cdb);
            std::vector<std::uint8_t> data = wanted;
            data.resize(255, 0);
            EXPECT_EQ(Bytes(fake_.Data(0), 255), data) << HexBytes(cdb);
        }
        EXPECT_EQ(Trace().size(), traced + 2) << "both pages reach the drive";
        EXPECT_EQ(log_.size(), failures);
    }
}

// The whole download through the ring, each transfer in three buffers and each command block cut
// to the 10 bytes the kernel passes on: the drive takes it and reports the new revision.
TEST_F(DriveResponderTest, TakesAWholeDownloadThroughTheRing) {
    Start(Drive());
    SampleImageSpec sample;
    sample.Size = 1048576;
    sample.CommandCount = 17;
    const std::vector<std::uint8_t> image = MakeSampleImage(sample);
    constexpr std::size_t Block = 60 * 1024;
    constexpr std::size_t Transfer = 65536;
    const std::vector<Piece> pieces{{2 * Transfer, 40000}, {0, 20000}, {Transfer, 5536}};

    std::vector<std::string> digests;
    for (std::size_t k = 0; k < 17; ++k) {
        const bool final = k == 16;
        const std::size_t length = final ? Transfer : Block;
        std::vector<std::uint8_t> transfer(Transfer, 0);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(k * Block), length,
                    transfer.begin());
        digests.push_back(Sha256Hex(transfer));
        std::size_t from = 0;
        for (const Piece& piece : pieces) {
            std::copy_n(transfer.begin() + static_cast<std::ptrdiff_t>(from), piece.Length,
                        fake_.Data(piece.Offset));
            from += piece.Length;
        }
        const std::uint8_t byte5 = final ? 0x40 : (k == 0 ? 0x00 : 0xFF);
        fake_.StartAt(0);  // one command at a time, as the ring is small
        const auto entry = Send({0xFF, 0, 0x01, 0, 0, byte5, 0, 0, 0, 0}, pieces);
        ASSERT_EQ(fake_.StatusOf(entry), ScsiStatusGood) << "command " << k + 1;
    }
    EXPECT_EQ(drives_->DriveRevision(0, 1), "2.00");
    EXPECT_TRUE(log_.empty());
    const auto trace = Trace();
    ASSERT_EQ(trace.size(), 17u);
    for (std::size_t k = 0; k < 17; ++k) {
        SCOPED_TRACE(trace[k]);
        const std::string byte5 = k == 16 ? "40" : (k == 0 ? "00" : "ff");
        EXPECT_NE(trace[k].find("\"cdb\":\"ff0001"
                                "0000" +
                                byte5 + "000000000000\""),
                  std::string::npos);
        EXPECT_NE(trace[k].find("\"data_length\":65536"), std::string::npos);
        EXPECT_NE(trace[k].find(digests[k]), std::string::npos);
    }
}

// A command the drive fails goes back as CHECK CONDITION with the sense for its status, and one
// log line names the command and that sense.
TEST_F(DriveResponderTest, TurnsTheDrivesFailureIntoCheckConditionWithSense) {
    const std::pair<std::uint8_t, SenseCode> cases[] = {
        {SS_ERR, DriveRefusedSense},
        {SS_ABORTED, DriveAbortedSense},
        {SS_NO_DEVICE, DriveGoneSense},
        {0x11, DriveFailedSense},
    };
    for (const auto& [status, sense] : cases) {
        SCOPED_TRACE(+status);
        SimDriveDescription drive = Drive();
        drive.FailAt = 1;
        drive.FailStatus = status;
        Start(drive);
        log_.clear();
        const auto entry = Send({0xFF, 0, 0x01, 0, 0, 0x00, 0, 0, 0, 0}, {{0, 65536}});
        EXPECT_EQ(fake_.StatusOf(entry), ScsiStatusCheckCondition);
        EXPECT_EQ(fake_.SenseOf(entry, 18), FixedSense(sense));
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_EQ(log_[0], "command ff0001000000000000000000: drive status " +
                               std::to_string(status) + ", CHECK CONDITION with sense " +
                               HexBytes(FixedSense(sense)));
    }
}

// The ring is written to: nothing but a uio device that sysfs names as a backstore's is opened.
TEST(UioDevice, RefusesWhatIsNotATargetCoreUserDevice) {
    TempDir folder;
    const auto plainFile = folder.Path() / "uio0";
    std::ofstream(plainFile) << "not a device";
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/null", "is not a uio device node"},
        {plainFile.string(), "is not a uio device node"},
        {(folder.Path() / "uio9").string(), "is not a uio device node"},
    };
    for (const auto& [node, error] : cases) {
        const UioDevice device(node);
        EXPECT_NE(device.Error().find(error), std::string::npos) << node << ": " << device.Error();
        EXPECT_TRUE(device.Area().empty());
    }
}

TEST(FixedSense, IsEighteenBytesOfCurrentFixedFormat) {
    EXPECT_EQ(FixedSense({0x05, 0x26, 0x01}),
              (std::vector<std::uint8_t>{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x26, 0x01, 0,
                                         0, 0, 0}));
}

}  // namespace
}  // namespace teskaro::simd
