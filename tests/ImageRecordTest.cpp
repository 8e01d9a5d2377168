// The identification record: where it is read from, what the copies hold, and the sizes derived
// from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "FlashState.h"
#include "ImageRecord.h"
#include "OpenCommand.h"
#include "TempDir.h"

namespace teskaro {
namespace {

using testing::TempDir;

struct SizesRow {
    const char* name;
    // The inputs are signed 32-bit values, as some rows depend on: a command count of 0 gives -1
    // full blocks, and a size near the top of the range wraps.
    std::int32_t size, blockKiB, commandCount;
    ImageSizes expected;
    bool passesNominalTest;
};

// Lets gtest print the row's name rather than its bytes when a case fails.
void PrintTo(const SizesRow& row, std::ostream* out) {
    *out << row.name;
}

class DerivedSizes : public ::testing::TestWithParam<SizesRow> {};

TEST_P(DerivedSizes, FollowSignedArithmeticAndLowBytes) {
    const SizesRow& row = GetParam();
    const ImageSizes sizes = DeriveImageSizes(row.size, row.blockKiB, row.commandCount);
    EXPECT_EQ(sizes.BlockBytes, row.expected.BlockBytes);
    EXPECT_EQ(sizes.FullBlockCount, row.expected.FullBlockCount);
    // With no commands there are -1 full blocks, so taking them away adds one: 4096 + 61440 =
    // 65536. For 2147483647 the same sum passes the 32-bit limit and wraps to -2147422209.
    EXPECT_EQ(sizes.FinalBytes, row.expected.FinalBytes);
    // Only the low byte is kept, so 256 KiB becomes 0. The negative size must round down, as a
    // right shift does: -2147422209 gives -2097093 KiB, whose low byte is 59. Division towards
    // zero would give 60.
    EXPECT_EQ(sizes.FinalKiB, row.expected.FinalKiB);
    // The rows fit (64 - blockKiB) * (commandCount - 1), cut to a byte: 4 * 8 = 32 for 60 KiB and
    // 9 commands, and -1 * 1 = 255 for 65 KiB and 2.
    EXPECT_EQ(sizes.NominalFinalKiB, row.expected.NominalFinalKiB);
    // The rows that pass are those where the full blocks plus the nominal final part add up to the
    // size: 8 * 61440 + 32 * 1024 = 524288. With 32 KiB blocks, 8 * 32768 + 0 reaches only 262144,
    // so 524288 fails and the half-size image passes.
    EXPECT_EQ(PassesNominalSizeTest(row.size, row.blockKiB, row.commandCount),
              row.passesNominalTest);
}

INSTANTIATE_TEST_SUITE_P(
    ImageRecord, DerivedSizes,
    ::testing::Values(
        SizesRow{"WorkedExample", 524288, 60, 9, {61440, 8, 32768, 32, 32}, true},
        SizesRow{"FinalKiBWrapsToZero", 524288, 32, 9, {32768, 8, 262144, 0, 0}, false},
        SizesRow{"HalfSizePassesNominalTest", 262144, 32, 9, {32768, 8, 0, 0, 0}, true},
        SizesRow{"BlockAbove64GivesNominal255", 131072, 65, 2, {66560, 1, 64512, 63, 255}, false},
        SizesRow{"NoCommandGivesMinusOneFullBlock", 4096, 60, 0, {61440, -1, 65536, 64, 252},
                 false},
        SizesRow{"FinalBytesWrapJustUnderTwoGiB", 2147483647, 60, 0,
                 {61440, -1, -2147422209, 59, 252}, false},
        SizesRow{"SeventeenCommands", 1048576, 60, 17, {61440, 16, 65536, 64, 64}, true},
        SizesRow{"ShortImageFailsNominalTest", 500000, 60, 9, {61440, 8, 8480, 8, 32}, false}),
    [](const auto& row) { return std::string(row.param.name); });

// An image of size bytes of filler with record bytes put at offset.
std::string ImageBytes(std::size_t size, std::size_t offset, const std::string& record,
                       char filler = 'x') {
    std::string bytes(size, filler);
    // The record replaces as many bytes as it has, so the image keeps its size. That holds only
    // while the record fits before the end; one that ran over would make the image longer.
    bytes.replace(offset, record.size(), record);
    return bytes;
}

std::string Record(const std::string& model, const std::string& revision, unsigned char blockKiB,
                   unsigned char commandCount) {
    // 24 bytes of model, 4 of revision, then one each for block size and command count: 30 bytes,
    // which fit in the 48 at the end of an image.
    std::string record = model + revision;
    record += static_cast<char>(blockKiB);
    record += static_cast<char>(commandCount);
    return record;
}

// Both models are padded to exactly 24 characters; any other length would shift the revision and
// the two size bytes behind them.
const std::string ModelA = "TESKARO CDR-S2          ";
const std::string ModelB = "OTHER   DRIVE           ";

class ReadImageRecordTest : public ::testing::Test {
protected:
    // Opens path and reads its record into state.
    std::optional<std::int32_t> Read(const std::string& path) {
        EXPECT_FALSE(state.FlashFile.Open(path).has_value());
        auto result = ReadImageRecord(state);
        EXPECT_FALSE(state.FlashFile.IsOpen()) << "the stream is closed on every path";
        return result;
    }

    TempDir dir;
    // Shared by every Read in one test, so a test can see what a later read replaces or leaves.
    // gtest builds a new fixture, and so a new state, for each test.
    FlashState state;
};

TEST_F(ReadImageRecordTest, ReadsTheRecordFortyEightBytesBeforeTheEnd) {
    const auto path =
        dir.WriteBytes("a.bin", ImageBytes(4096, 4096 - 48, Record(ModelA, "2.00", 60, 9)));
    ASSERT_EQ(Read(path), 4096);
    EXPECT_EQ(state.FlashFileSize, 4096);
    EXPECT_EQ(state.Identity.FileModel.Raw(), ModelA);
    EXPECT_EQ(state.Identity.FileRevision.Raw(), "2.00");
    EXPECT_EQ(state.Identity.BlockKiB, 60);
    EXPECT_EQ(state.Identity.CommandCount, 9);
    // The copies have one more character than the record's fields, and it is zero, so they can be
    // used as C strings.
    EXPECT_EQ(state.Identity.FileModel.Chars[24], '\0');
    EXPECT_EQ(state.Identity.FileRevision.Chars[4], '\0');
}

// An image a download can carry is read whole, once: what is sent later is that read, and its
// record comes from it. A larger one only has its record read, to say what it is.
TEST_F(ReadImageRecordTest, KeepsTheWholeImageItReadWhenADownloadCanCarryIt) {
    const std::string bytes = ImageBytes(4096, 4096 - 48, Record(ModelA, "2.00", 60, 9), 'q');
    ASSERT_EQ(Read(dir.WriteBytes("a.bin", bytes)), 4096);
    EXPECT_EQ(std::string(state.FlashImage.begin(), state.FlashImage.end()), bytes);

    // The limit itself is still kept whole, and one byte more is not. The second round must also
    // drop the copy that the first one left in FlashImage.
    for (const std::int32_t size : {MaxDownloadImageBytes, MaxDownloadImageBytes + 1}) {
        SCOPED_TRACE(size);
        const std::string path = dir.File("large.bin");
        {
            std::FILE* file = std::fopen(path.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(ftruncate(fileno(file), size), 0);  // sparse
            const auto record = Record(ModelB, "3.00", 64, 255);
            ASSERT_EQ(fseeko(file, size - 48, SEEK_SET), 0);
            std::fwrite(record.data(), 1, record.size(), file);
            std::fclose(file);
        }
        ASSERT_EQ(Read(path), size);
        EXPECT_EQ(state.Identity.FileRevision.Raw(), "3.00");
        EXPECT_EQ(state.FlashImage.size(),
                  size == MaxDownloadImageBytes ? static_cast<std::size_t>(size) : 0u);
    }

    // A failed read leaves no copy behind.
    EXPECT_FALSE(Read(dir.WriteBytes("short.bin", "tiny")));
    EXPECT_TRUE(state.FlashImage.empty());
}

TEST_F(ReadImageRecordTest, PlaceIsDecidedByTheByteAtTheUsualPlace) {
    struct Row {
        const char* name;
        unsigned char usualFirstByte;
        unsigned char fallbackFirstByte;
        std::string expectedModel;
    };
    const std::string fallbackModel = "\xFF" + ModelB.substr(1);
    const Row rows[] = {
        {"0xFF moves the record 64 KiB earlier", 0xFF, 'O', ModelB},
        {"0xFE is the record itself", 0xFE, 'O', "\xFE" + ModelA.substr(1)},
        {"a second 0xFF is still the record", 0xFF, 0xFF, fallbackModel},
    };
    // With this size the usual place is offset 524240 and the other one 458704, which is 65536
    // bytes earlier.
    const std::size_t size = 524288;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string usual = Record(ModelA, "1.11", 60, 9);
        usual[0] = static_cast<char>(row.usualFirstByte);
        std::string fallback = Record(ModelB, "2.22", 32, 17);
        fallback[0] = static_cast<char>(row.fallbackFirstByte);
        std::string bytes = ImageBytes(size, size - 48, usual);
        bytes.replace(size - 65584, fallback.size(), fallback);
        ASSERT_EQ(Read(dir.WriteBytes("image.bin", bytes)), 524288);
        EXPECT_EQ(state.Identity.FileModel.Raw(), row.expectedModel);
        const bool fallbackTaken = row.usualFirstByte == 0xFF;
        // The two records differ in revision and count as well, so a reader that took the model
        // from one place and the rest from the other would be caught.
        EXPECT_EQ(state.Identity.FileRevision.Raw(), fallbackTaken ? "2.22" : "1.11");
        EXPECT_EQ(state.Identity.CommandCount, fallbackTaken ? 17 : 9);
    }
}

TEST_F(ReadImageRecordTest, RecordBytesAreZeroExtendedAndModelsShowUpToAZeroByte) {
    std::string model = ModelA;
    // The zero replaces the space after TESKARO. Shown stops there, while Raw still gives all 24
    // bytes.
    model[7] = '\0';
    const auto path =
        dir.WriteBytes("z.bin", ImageBytes(100, 100 - 48, Record(model, "2.00", 0xFF, 0xFF)));
    ASSERT_TRUE(Read(path));
    // A plain char is often signed, and 0xFF would then become -1; the byte has to be widened as
    // unsigned.
    EXPECT_EQ(state.Identity.BlockKiB, 255);
    EXPECT_EQ(state.Identity.CommandCount, 255);
    EXPECT_EQ(state.Identity.FileModel.Shown(), "TESKARO");
    EXPECT_EQ(state.Identity.FileModel.Raw(), model);
}

TEST_F(ReadImageRecordTest, AnImageWithNoRecordIsRefusedAndTheCopiesStayAsTheyWere) {
    ASSERT_TRUE(Read(dir.WriteBytes("good.bin",
                                    ImageBytes(4096, 4096 - 48, Record(ModelA, "2.00", 60, 9)))));
    const DriveIdentity before = state.Identity;

    struct Row {
        const char* name;
        std::string bytes;
    };
    // One byte short of 65584: the 0xFF sends the reader 64 KiB back, to a place before the start
    // of the file.
    std::string fallbackTooShort = ImageBytes(65583, 65583 - 48, Record(ModelB, "3.00", 1, 1));
    fallbackTooShort[65583 - 48] = '\xFF';
    const Row rows[] = {
        {"shorter than 48 bytes", std::string(47, 'x')},
        {"empty", std::string()},
        {"0xFF with less than 65584 bytes", fallbackTooShort},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A value no row could produce, so the 0 expected below shows that the refusal itself
        // reset the size.
        state.FlashFileSize = 12345;
        EXPECT_FALSE(Read(dir.WriteBytes("short.bin", row.bytes)));
        EXPECT_EQ(state.FlashFileSize, 0);
        EXPECT_EQ(state.Identity.FileModel.Raw(), before.FileModel.Raw());
        EXPECT_EQ(state.Identity.FileRevision.Raw(), before.FileRevision.Raw());
        EXPECT_EQ(state.Identity.ImageRecord, before.ImageRecord);
        EXPECT_EQ(state.Identity.BlockKiB, before.BlockKiB);
        EXPECT_EQ(state.Identity.CommandCount, before.CommandCount);
    }
    // The smallest images that do have a record are read.
    EXPECT_EQ(Read(dir.WriteBytes("48.bin", ImageBytes(48, 0, Record(ModelA, "4.00", 1, 1)))), 48);
    // The other place is now offset 0, the first byte of the file, so this is the smallest image
    // whose record can be read from there.
    std::string fallbackJustLongEnough = ImageBytes(65584, 0, Record(ModelB, "5.00", 1, 1));
    fallbackJustLongEnough[65584 - 48] = '\xFF';
    EXPECT_EQ(Read(dir.WriteBytes("65584.bin", fallbackJustLongEnough)), 65584);
    EXPECT_EQ(state.Identity.FileRevision.Raw(), "5.00");
}

TEST_F(ReadImageRecordTest, AFileOfTwoGiBOrMoreIsRefusedBeforeAnyArithmetic) {
    const std::string path = dir.File("huge.bin");
    const auto record = Record(ModelA, "2.00", 60, 9);
    // The first is one more than a signed 32-bit size can hold. The second, cut to 32 bits, would
    // be 4096 and pass for an ordinary small image, so the size must be checked before it is
    // narrowed.
    for (const long long size : {2147483648LL, 4294967296LL + 4096}) {
        SCOPED_TRACE(size);
        {
            std::FILE* file = std::fopen(path.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(ftruncate(fileno(file), size), 0);  // sparse: costs no disk
            // A good record sits at the usual place, so only the size can be the reason for the
            // refusal.
            ASSERT_EQ(fseeko(file, size - 48, SEEK_SET), 0);
            std::fwrite(record.data(), 1, record.size(), file);
            std::fclose(file);
        }
        state.FlashFileSize = 777;
        EXPECT_FALSE(Read(path));
        EXPECT_EQ(state.FlashFileSize, 0);
    }
}

}  // namespace
}  // namespace teskaro
