// The set file of the simulated drives: a good file read whole, the defaults, and each line it
// refuses with that line's number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "SimDriveSet.h"

namespace teskaro {
namespace {

// The build passes TESKARO_SIM_FIXTURES as the fixture folder's path, so it must be defined when
// this program is compiled. ReadsAGoodFileWhole names one file in the folder, and
// EveryScenarioFixtureReads walks all of it.
const std::filesystem::path Fixtures = TESKARO_SIM_FIXTURES;

// Streams the whole file buffer into a string, line ends included, since the parser counts lines
// itself. A file that can't be opened throws nothing and gives an empty text, which
// ReadsAGoodFileWhole would notice at its parse or at its count of three drives.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SimDriveSet, ReadsAGoodFileWhole) {
    const auto parsed = ParseSimDriveSet(ReadText(Fixtures / "two-adapters.drives"));
    // ASSERT, not EXPECT: the lines below dereference the result, which holds a set only when the
    // parse succeeded. The streamed part runs only when the check fails, so Problem() is not asked
    // of a good result.
    ASSERT_TRUE(parsed) << parsed.Problem().Message();
    const auto& drives = parsed->Drives;
    // Must stop the test on a wrong count, because the checks below index drives 0 to 2 directly.
    // They go by position, so reordering the fixture's lines means reordering these checks.
    ASSERT_EQ(drives.size(), 3u);

    EXPECT_EQ(drives[0].Peripheral, 0x00);
    EXPECT_EQ(drives[0].Product, "SIMDISK");

    const SimDriveDescription& cdrom = drives[1];
    EXPECT_EQ(cdrom.Adapter, 0);
    EXPECT_EQ(cdrom.Target, 1);
    EXPECT_EQ(cdrom.Peripheral, 0x05);
    EXPECT_EQ(cdrom.Vendor, "TESKARO");
    EXPECT_EQ(cdrom.Product, "CDR-S2");
    EXPECT_EQ(cdrom.Revision, "1.00");
    EXPECT_EQ(cdrom.BlockKiB, 60);
    EXPECT_EQ(cdrom.FinalMs, 3000);
    EXPECT_EQ(cdrom.FailStatus, 4);

    // Quoted spaces kept, a trailing comment dropped, the defaults filled in.
    const SimDriveDescription& plus = drives[2];
    EXPECT_EQ(plus.Adapter, 1);
    EXPECT_EQ(plus.Target, 7);
    EXPECT_EQ(plus.Product, "CDR S2 PLUS");
    EXPECT_EQ(plus.Revision, "1.10");
    EXPECT_EQ(plus.Peripheral, 0x05);
    EXPECT_EQ(plus.BlockKiB, 64);
    EXPECT_EQ(plus.LatencyMs, 0);
    EXPECT_EQ(plus.FinalMs, 0);
    EXPECT_EQ(plus.FailAt, 0);
    EXPECT_EQ(plus.GoneAfter, 0);

    // The low byte is the number of adapters and the byte above it the ready flag. The highest
    // adapter in the fixture is 1, so the count is 1 + 1 = 2, and with ready at 1 the word is
    // 0x0102.
    EXPECT_EQ(SimSupportWord(*parsed), 0x0102u);
}

// The keys of a drive's serial number and of when it runs new firmware, and their defaults.
TEST(SimDriveSet, ReadsSerialsAndActivation) {
    // Adjacent literals join into one text, so the second and fourth drives are each one line
    // written across two literals; the space before the closing quote keeps their keys apart. The
    // first drive gives required keys only and so shows the defaults. The second mixes a quoted
    // serial with a bare becomes_unit_serial, which must read alike.
    const auto parsed = ParseSimDriveSet(
        "drive adapter=0 target=0 vendor=A product=B revision=1\n"
        "drive adapter=0 target=1 vendor=A product=B revision=1 serial=\"SN-1\" activate=now "
        "becomes_at=2 becomes_unit_serial=SN-2\n"
        "drive adapter=0 target=2 vendor=A product=B revision=1 vpd=0 activate=power-cycle\n"
        "drive adapter=0 target=3 vendor=A product=B revision=1 activate=power-cycle "
        "refuse_activation=1\n");
    ASSERT_TRUE(parsed) << parsed.Problem().Message();
    const auto& d = parsed->Drives;
    ASSERT_EQ(d.size(), 4u);
    // No serial is nullopt and not an empty string. The two never mix, because an empty `serial=`
    // is refused, as the EmptySerial row below checks.
    EXPECT_EQ(d[0].Serial, std::nullopt);
    EXPECT_TRUE(d[0].VitalProductData);
    EXPECT_FALSE(d[0].ActivatesAtPowerCycle);
    EXPECT_FALSE(d[0].RefusesActivation);
    EXPECT_EQ(d[1].Serial, "SN-1");
    EXPECT_FALSE(d[1].ActivatesAtPowerCycle);
    EXPECT_FALSE(d[2].VitalProductData);
    EXPECT_TRUE(d[2].ActivatesAtPowerCycle);
    // Drives 2 and 3 both wait for a power cycle, and only drive 3 says it refuses: waiting alone
    // must not imply refusal. The reverse, a refusal without activate=power-cycle, is an error in
    // the RefusalWithoutAPowerCycle row.
    EXPECT_FALSE(d[2].RefusesActivation);
    EXPECT_TRUE(d[3].ActivatesAtPowerCycle);
    EXPECT_TRUE(d[3].RefusesActivation);
    EXPECT_EQ(d[0].BecomesSerial, std::nullopt);
    // These two keys go together: becomes_unit_serial without becomes_at is refused in the
    // BecomesASerialWithoutWhen row.
    EXPECT_EQ(d[1].BecomesAt, 2);
    EXPECT_EQ(d[1].BecomesSerial, "SN-2");
}

// A new fixture is covered as soon as it is put in the folder, with no change here. The walk does
// not enter subfolders, so a fixture in one of those would not be read.
TEST(SimDriveSet, EveryScenarioFixtureReads) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Fixtures)) {
        // extension() includes the dot and the comparison is case-sensitive: a file ending in
        // .DRIVES would be passed over.
        if (entry.path().extension() != ".drives") continue;
        ++files;
        const auto parsed = ParseSimDriveSet(ReadText(entry.path()));
        // EXPECT lets the loop go on, so one run names every bad fixture. The problem's message
        // starts with its line number, so the output reads as file name, line, fault.
        EXPECT_TRUE(parsed) << entry.path().filename() << ":" << parsed.Problem().Message();
    }
    // Without this count a folder holding no fixture would pass, as the loop would have checked
    // nothing.
    EXPECT_GT(files, 0);
}

// The order matters outside this test: CdRom() in tests/SimDriveTest.cpp takes Drives[1] as its
// CD-ROM drive and sets the 3000 ms of FinalMs to 0, and other cases there send INQUIRY to targets
// 0 and 1 of adapter 0. A change to the built-in set shows here first.
TEST(SimDriveSet, BuiltInSetIsADiskAndACdRomDrive) {
    const SimDriveSet set = BuiltInSimDriveSet();
    ASSERT_EQ(set.Drives.size(), 2u);
    EXPECT_EQ(set.Drives[0].Target, 0);
    EXPECT_EQ(set.Drives[0].Peripheral, 0x00);
    EXPECT_EQ(set.Drives[0].Product, "SIMDISK");
    EXPECT_EQ(set.Drives[1].Target, 1);
    EXPECT_EQ(set.Drives[1].Peripheral, 0x05);
    EXPECT_EQ(set.Drives[1].Product, "CDR-S2");
    EXPECT_EQ(set.Drives[1].BlockKiB, 60);
    EXPECT_EQ(set.Drives[1].FinalMs, 3000);
    EXPECT_EQ(SimSupportWord(set), 0x0101u);
}

// The adapter count is the highest adapter number plus one, not the number of adapters that have
// drives: adapters 0 and 2 give 3, so 0x0103, though adapter 1 is empty.
TEST(SimDriveSet, SupportWordComesFromTheHighestAdapterOrTheSupportLine) {
    const std::string drives =
        "drive adapter=0 target=1 vendor=A product=B revision=1\n"
        "drive adapter=2 target=1 vendor=A product=B revision=1\n";
    EXPECT_EQ(SimSupportWord(*ParseSimDriveSet(drives)), 0x0103u);
    // The support line overrides what the drives imply, even when it comes after them: adapters=4
    // replaces 3 in the low byte and ready=0 clears the byte above, giving 0x0004.
    EXPECT_EQ(SimSupportWord(*ParseSimDriveSet(drives + "support adapters=4 ready=0\n")), 0x0004u);
    // A text with only a comment is a valid set without drives. Its low byte is 0, while the byte
    // above keeps its default of 1.
    EXPECT_EQ(SimSupportWord(*ParseSimDriveSet("# nothing\n")), 0x0100u)
        << "no drive: no adapter, so the path is not ready";
}

TEST(SimDriveSet, EmptyLinesCommentsAndWindowsLineEndsAreSkipped) {
    const auto parsed = ParseSimDriveSet(
        "\r\n   \n# a comment\r\ndrive adapter=0 target=3 vendor=\"A #1\" product=B "
        "revision=1 # type=0x00\r\n");
    ASSERT_TRUE(parsed) << parsed.Problem().Message();
    ASSERT_EQ(parsed->Drives.size(), 1u);
    EXPECT_EQ(parsed->Drives[0].Vendor, "A #1");
    // 0x05 is the default type. Were the comment after revision=1 read as a key, type=0x00 would
    // make this 0x00. The `#` in the vendor stays because it is inside quotes.
    EXPECT_EQ(parsed->Drives[0].Peripheral, 0x05);
}

// A word is cut at its first `=` outside quotes, and its quotes dropped wherever they are: around
// the value, inside it, around the key or part of it, with `=` or spaces inside them.
TEST(SimDriveSet, QuotesAreDroppedWhereverTheyStand) {
    struct Row {
        const char* Word;
        const char* Vendor;
    };
    // Quotes only switch the meaning of spaces and `=` on and off, and can open in mid-word: A"B
    // C"D joins A, B C and D into AB CD, and vend"or" is the key vendor. In A=B the second `=`
    // belongs to the value. An empty vendor is allowed, unlike an empty serial.
    for (const Row& row :
         {Row{"vendor=TESKARO", "TESKARO"}, Row{"vendor=\"A B\"", "A B"}, Row{"vendor=\"\"", ""},
          Row{"vendor=A\"B C\"D", "AB CD"}, Row{"vendor=\"A=B\"", "A=B"}, Row{"vendor=A=B", "A=B"},
          Row{"\"vendor\"=AB", "AB"}, Row{"vend\"or\"=\"X\"", "X"}, Row{"vendor=\"A\"\"B\"", "AB"},
          Row{"vendor=\"A\"B", "AB"}}) {
        SCOPED_TRACE(row.Word);
        // The tested word stands between other keys, so a word that ends too early or too late
        // would also spoil the product, checked below.
        const auto parsed = ParseSimDriveSet(std::string("drive adapter=0 target=1 ") + row.Word +
                                             " product=P revision=1\n");
        ASSERT_TRUE(parsed) << parsed.Problem().Message();
        ASSERT_EQ(parsed->Drives.size(), 1u);
        EXPECT_EQ(parsed->Drives[0].Vendor, row.Vendor);
        EXPECT_EQ(parsed->Drives[0].Product, "P");
    }
    // An `=` inside quotes does not cut the word: a bare word, which a drive line refuses.
    const auto bare =
        ParseSimDriveSet("drive adapter=0 target=1 \"vendor=X\" product=P revision=1");
    ASSERT_FALSE(bare);
    // The quotes in this message are its own, as in the BareWord row: the word's quotes are
    // already dropped when it is reported.
    EXPECT_EQ(bare.Problem().Message(), "1: expected key=value, found \"vendor=X\"");
}

// Numbers are decimal or 0x-prefixed hexadecimal, in either case, with leading zeros, and a `-`
// only in front of zero; anything else around the digits is refused.
TEST(SimDriveSet, NumbersAreReadInEveryFormTheFileMayUse) {
    struct Row {
        const char* Value;
        int Latency;  // -1: refused
    };
    // 0x1F is 16 + 15 = 31. The long hexadecimal row has more digits than 64 bits hold, yet is 16,
    // so leading zeros must not count as overflow. 3600000 and 3600001 stand on either side of the
    // upper limit.
    for (const Row& row :
         {Row{"0", 0}, Row{"0007", 7}, Row{"0x1F", 31}, Row{"0X1f", 31}, Row{"-0", 0},
          Row{"0x-0", 0}, Row{"0x000000000000000000010", 16}, Row{"3600000", 3600000},
          Row{"0x", -1}, Row{"0x-", -1}, Row{"+5", -1}, Row{"-1", -1}, Row{"1e3", -1},
          Row{"12a", -1}, Row{"3600001", -1}, Row{"", -1}, Row{"-", -1}, Row{"0x-5", -1}}) {
        SCOPED_TRACE(row.Value);
        // The value is put in quotes so that the empty row still forms a whole word,
        // latency_ms="", and is refused as a number.
        const auto parsed =
            ParseSimDriveSet(std::string("drive adapter=0 target=1 vendor=A product=B revision=1 "
                                         "latency_ms=\"") +
                             row.Value + "\"");
        // A refused value is repeated in the message exactly as written, with the key's range. The
        // continue is needed because a failed result has no drives to look at.
        if (row.Latency < 0) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.Problem().Message(), std::string("1: bad number \"") + row.Value +
                                                      "\" for latency_ms: use 0 to 3600000");
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.Problem().Message();
        EXPECT_EQ(parsed->Drives.at(0).LatencyMs, row.Latency);
    }
}

// Name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. Line counts from 1, and Message leaves out the number, which the test puts in
// front.
struct RefusedLine {
    const char* Name;
    const char* Text;
    int Line;
    const char* Message;
};

// GoogleTest finds this through the argument's type, so it must stay in RefusedLine's namespace.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const RefusedLine& row, std::ostream* out) {
    *out << row.Name;
}

class RefusedLines : public ::testing::TestWithParam<RefusedLine> {};

TEST_P(RefusedLines, NameTheLineAndTheFault) {
    const RefusedLine& row = GetParam();
    const auto parsed = ParseSimDriveSet(row.Text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.Problem().Message(), std::to_string(row.Line) + ": " + row.Message)
        << "the line's number first, for FILE:LINE: in front";
    EXPECT_EQ(parsed.Problem().Code(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    SimDriveSet, RefusedLines,
    ::testing::Values(
        RefusedLine{"UnknownKeyword", "# one\ndisk adapter=0\n", 2,
                    "unknown keyword \"disk\": use drive or support"},
        RefusedLine{"UnknownKey",
                    "drive adapter=0 target=1 vendor=A product=B revision=1 colour=red\n", 1,
                    "unknown key \"colour\" for drive"},
        // Keys are spelt exactly: not in capitals, nor with another first letter of their kind.
        RefusedLine{"KeyInCapitals", "drive Adapter=0 target=1 vendor=A product=B revision=1\n", 1,
                    "unknown key \"Adapter\" for drive"},
        RefusedLine{"KeyWithAnotherFirstByte",
                    "drive !dapter=0 target=1 vendor=A product=B revision=1\n", 1,
                    "unknown key \"!dapter\" for drive"},
        RefusedLine{"BadNumber",
                    "\n\ndrive adapter=0 target=1 type=0xZZ vendor=A product=B revision=1", 3,
                    "bad number \"0xZZ\" for type: use 0 to 255"},
        RefusedLine{"NumberTooBig",
                    "drive adapter=0 target=1 block_kib=256 vendor=A product=B revision=1", 1,
                    "bad number \"256\" for block_kib: use 1 to 255"},
        RefusedLine{"NegativeNumber",
                    "drive adapter=0 target=1 latency_ms=-5 vendor=A product=B revision=1", 1,
                    "bad number \"-5\" for latency_ms: use 0 to 3600000"},
        RefusedLine{"MissingRequiredKey", "drive adapter=0 target=1 vendor=A product=B\n", 1,
                    "missing required key \"revision\""},
        RefusedLine{"TargetAbove7", "drive adapter=0 target=8 vendor=A product=B revision=1\n", 1,
                    "target 8 outside 0..7"},
        RefusedLine{"DuplicateDrive",
                    "drive adapter=0 target=1 vendor=A product=B revision=1\n# x\n"
                    "drive adapter=0 target=1 vendor=C product=D revision=2\n",
                    3, "a second drive at adapter 0 target 1 (the first is on line 1)"},
        RefusedLine{"UnterminatedQuote",
                    "drive adapter=0 target=1 vendor=\"TESKARO product=B revision=1\n", 1,
                    "unterminated quote"},
        // A line is read in one pass, and still its unterminated quote is named before the
        // fault of any word ahead of it, of its keyword, or of a second support line.
        RefusedLine{"UnterminatedQuoteAfterAnUnknownKey",
                    "drive adapter=0 colour=red target=1 vendor=A product=B revision=\"1\n", 1,
                    "unterminated quote"},
        RefusedLine{"UnterminatedQuoteOnAnUnknownKeyword", "disk adapter=\"0\n", 1,
                    "unterminated quote"},
        RefusedLine{"UnterminatedQuoteOnASecondSupportLine",
                    "support ready=1\nsupport adapters=\"1\n", 2, "unterminated quote"},
        // Of two bad numbers, the first in the order of the keys is named, not of the words.
        RefusedLine{"BadNumbersNamedInKeyOrder",
                    "drive vpd=2 adapter=0 target=1 block_kib=0 vendor=A product=B revision=1", 1,
                    "bad number \"0\" for block_kib: use 1 to 255"},
        RefusedLine{"NumberPastEveryLong",
                    "drive adapter=0 target=1 latency_ms=99999999999999999999 vendor=A product=B "
                    "revision=1",
                    1, "bad number \"99999999999999999999\" for latency_ms: use 0 to 3600000"},
        RefusedLine{"BareWord", "drive adapter=0 target=1 fast vendor=A product=B revision=1\n", 1,
                    "expected key=value, found \"fast\""},
        RefusedLine{"KeyGivenTwice",
                    "drive adapter=0 adapter=1 target=1 vendor=A product=B revision=1\n", 1,
                    "key \"adapter\" given twice"},
        RefusedLine{"VendorTooLong",
                    "drive adapter=0 target=1 vendor=TESKARO12 product=B revision=1\n", 1,
                    "vendor \"TESKARO12\" is longer than 8 characters"},
        RefusedLine{"RevisionTooLong",
                    "drive adapter=0 target=1 vendor=A product=B revision=1.000\n", 1,
                    "revision \"1.000\" is longer than 4 characters"},
        RefusedLine{"SupportReadyNotABit", "support adapters=1 ready=2\n", 1,
                    "bad number \"2\" for ready: use 0 to 1"},
        RefusedLine{"SecondSupportLine", "support adapters=1\nsupport ready=1\n", 2,
                    "a second support line (the first is on line 1)"},
        RefusedLine{"FailStatusZero",
                    "drive adapter=0 target=1 fail_status=0 vendor=A product=B revision=1", 1,
                    "bad number \"0\" for fail_status: use 1 to 255"},
        RefusedLine{"SerialWithASpace",
                    "drive adapter=0 target=1 vendor=A product=B revision=1 serial=\"SN 1\"", 1,
                    "serial \"SN 1\" is not a serial number: give printable characters, no "
                    "spaces"},
        RefusedLine{"EmptySerial", "drive adapter=0 target=1 vendor=A product=B revision=1 serial=",
                    1, "serial \"\" is not a serial number: give printable characters, no spaces"},
        RefusedLine{"SerialTooLong",
                    "drive adapter=0 target=1 vendor=A product=B revision=1 "
                    "serial=123456789012345678901234567890123",
                    1, "serial \"123456789012345678901234567890123\" is longer than 32 characters"},
        RefusedLine{"SerialWithoutPages",
                    "drive adapter=0 target=1 vendor=A product=B revision=1 serial=S1 vpd=0", 1,
                    "serial needs vital product data: leave out vpd=0"},
        RefusedLine{"BecomesASerialWithASpace",
                    "drive adapter=0 target=1 vendor=A product=B revision=1 becomes_at=2 "
                    "becomes_unit_serial=\"SN 2\"",
                    1,
                    "becomes_unit_serial \"SN 2\" is not a serial number: give printable "
                    "characters, no spaces"},
        RefusedLine{"BecomesASerialWithoutPages",
                    "drive adapter=0 target=1 vendor=A product=B revision=1 vpd=0 becomes_at=2 "
                    "becomes_unit_serial=S2",
                    1, "becomes_unit_serial needs vital product data: leave out vpd=0"},
        RefusedLine{"BecomesASerialWithoutWhen",
                    "drive adapter=0 target=1 vendor=A product=B revision=1 "
                    "becomes_unit_serial=S2",
                    1,
                    "becomes_type, becomes_vendor, becomes_product, becomes_revision and "
                    "becomes_unit_serial need becomes_at=N, the INQUIRY from which the drive is "
                    "another device"},
        RefusedLine{"ActivateAtAnUnknownTime",
                    "drive adapter=0 target=1 vendor=A product=B revision=1 activate=reboot", 1,
                    "activate \"reboot\": use now or power-cycle"},
        RefusedLine{"RefusalWithoutAPowerCycle",
                    "drive adapter=0 target=1 vendor=A product=B revision=1 refuse_activation=1", 1,
                    "refuse_activation=1 needs activate=power-cycle: a drive refuses new firmware "
                    "at its next power-up"}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace teskaro
