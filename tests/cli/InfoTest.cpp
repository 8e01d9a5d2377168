// teskaro-cli info: what an image holds, and whether and why its download would be refused.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CliFixture.h"

namespace teskaro {
namespace {

using testing::CdrS2Image;
using testing::CliRun;
using testing::Lines;
using testing::RunCli;
using testing::Spec;
using testing::TempDir;

// Runs the info command on image files written to a temporary folder and checks its report, as
// text and as one line of JSON. A test writes an image, passes its path to RunCli with no
// environment settings, then compares exit code, stdout and stderr. Exit 0 goes with an image
// whose download would be accepted, 1 with a refused image or a file that can't be opened. A
// refused image still gets its report on stdout. The parameterised cases vary one image's size,
// block size and command count around the limits where acceptance turns into refusal.
TEST(CliInfo, ShowsTheRecordTheSizesAndThePlaceOfAGoodImage) {
    TempDir folder;
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const CliRun text = RunCli(folder, {"info", image}, {});
    EXPECT_EQ(text.Exit, 0) << text.Err;
    EXPECT_EQ(text.Err, "");
    // The whole output is compared, so a change to any label, column or order shows here. The
    // sizes follow from the record: 9 commands are 8 full blocks of 61440 bytes, 491520 in all,
    // and 524288 - 491520 leaves 32768 bytes, 32 KiB, for the last.
    EXPECT_EQ(text.Out,
              "image:             " + image +
                  "\n"
                  "size:              524288 bytes\n"
                  "model:             \"TESKARO CDR-S2          \"\n"
                  "revision:          \"2.00\"\n"
                  "block size:        60 KiB\n"
                  "commands:          9\n"
                  "record:            at offset 524240 (usual place, 48 bytes before the end)\n"
                  "block bytes:       61440\n"
                  "full blocks:       8\n"
                  "final bytes:       32768\n"
                  "final KiB:         32\n"
                  "nominal final KiB: 32\n"
                  "nominal size test: passes\n"
                  "download:          accepted\n");

    const CliRun json = RunCli(folder, {"info", "--json", image}, {});
    EXPECT_EQ(json.Exit, 0) << json.Err;
    // The model keeps its padding: 24 characters, and 24 bytes in the hex. The path is pasted in
    // as it stands, so the match needs one that JSON writes without escapes.
    EXPECT_EQ(json.Out, "{\"version\":1,\"image\":\"" + image +
                            "\",\"opened\":true,\"size\":524288,\"record_found\":true,"
                            "\"record_offset\":524240,\"record_place\":\"usual\","
                            "\"model\":\"TESKARO CDR-S2          \","
                            "\"model_hex\":\"5445534b41524f204344522d533220202020202020202020\","
                            "\"revision\":\"2.00\",\"revision_hex\":\"322e3030\",\"block_kib\":60,"
                            "\"command_count\":9,\"block_bytes\":61440,\"full_block_count\":8,"
                            "\"final_bytes\":32768,\"final_kib\":32,\"nominal_final_kib\":32,"
                            "\"nominal_size_test_passes\":true,\"download_accepted\":true,"
                            "\"download_refusal\":null}\n");
}

TEST(CliInfo, ShowsAnUnprintableModelAsTextUpToItsZeroByteAndInHex) {
    TempDir folder;
    SampleImageSpec spec;
    // The length 7 is needed: without it the string would end at the zero byte and KA would be
    // lost.
    spec.Vendor = std::string("TE\x01S\0KA", 7);
    const std::string image = folder.WriteImage("odd.bin", spec);
    const CliRun text = RunCli(folder, {"info", image}, {});
    EXPECT_EQ(text.Exit, 0) << text.Err;
    // The text stops at the zero byte, while the hex goes on through 00 4b 41, the padding 20 and
    // the product's first letters, so nothing in the field is hidden.
    EXPECT_NE(text.Out.find("model:             \"TE\\x01S\" (hex 544501530"
                            "04b4120434452"),
              std::string::npos)
        << text.Out;
    const CliRun json = RunCli(folder, {"info", "--json", image}, {});
    EXPECT_NE(json.Out.find("\"model\":\"TE\\u0001S\",\"model_hex\":\"544501530"),
              std::string::npos)
        << json.Out;
}

struct InfoCase {
    // Also becomes the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* Name;
    std::optional<SampleImageSpec> Spec;  // nothing: Bytes is the whole image
    std::string Bytes;
    int Exit = 0;
    std::string JsonWords;  // found in the JSON document
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in InfoCase's namespace; a
// failure then names the row instead of dumping its members.
void PrintTo(const InfoCase& row, std::ostream* out) {
    *out << row.Name;
}

class CliInfoCases : public ::testing::TestWithParam<InfoCase> {};

TEST_P(CliInfoCases, SaysWhetherTheDownloadWouldBeRefusedAndWhy) {
    const InfoCase& row = GetParam();
    TempDir folder;
    const std::string image =
        row.Spec ? folder.WriteImage("fw.bin", *row.Spec) : folder.WriteBytes("fw.bin", row.Bytes);
    // The option comes after the path here and before it in the tests above: both orders must
    // work.
    const CliRun json = RunCli(folder, {"info", image, "--json"}, {});
    EXPECT_EQ(json.Exit, row.Exit) << json.Err;
    // A refused image still yields one complete JSON line.
    EXPECT_EQ(Lines(json.Out).size(), 1u);
    EXPECT_NE(json.Out.find(row.JsonWords), std::string::npos) << json.Out;
    // A refusal is also one line on stderr; an accepted image says nothing there.
    EXPECT_EQ(Lines(json.Err).size(), row.Exit == 0 ? 0u : 1u) << json.Err;
}

// Byte 952, 48 before the end, is 0xff, which sends the search to the fallback place 65584 bytes
// before the end; 1000 bytes can't reach that far back.
std::string FallbackMarkerWithoutRoom() {
    std::string bytes(1000, 'x');
    bytes[1000 - 48] = '\xff';
    return bytes;
}

// The last block is the size less the full blocks. With 32 KiB blocks and 9 commands, 524288 - 8 *
// 32768 leaves 262144 bytes, too many for one transfer. The 65 KiB row also leaves a last block of
// just 1000 bytes, yet the block size is the reason expected, so that refusal takes precedence.
// With one command there is no full block, so a block size of 200 KiB doesn't matter and all 40960
// bytes go in the final command. The fallback row's offset is 524288 - 65584 = 458704.
INSTANTIATE_TEST_SUITE_P(
    Images, CliInfoCases,
    ::testing::Values(
        InfoCase{"record_at_the_fallback_place", Spec(524288, 60, 9, true), "", 0,
                 "\"record_offset\":458704,\"record_place\":\"fallback\""},
        InfoCase{"nominal_size_test_fails_but_the_download_is_sent", Spec(100352, 60, 2), "", 0,
                 "\"final_bytes\":38912,\"final_kib\":38,\"nominal_final_kib\":4,"
                 "\"nominal_size_test_passes\":false,\"download_accepted\":true"},
        InfoCase{"too_short_for_a_record", std::nullopt, std::string(20, 'x'), 1,
                 "\"record_found\":false,\"record_offset\":null"},
        InfoCase{"fallback_marker_without_room", std::nullopt, FallbackMarkerWithoutRoom(), 1,
                 "lies 65584 bytes before the end, but the image is only 1000 bytes"},
        InfoCase{"last_block_larger_than_a_transfer", Spec(524288, 32, 9), "", 1,
                 "\"download_refusal\":\"the last block would hold 262144 bytes"},
        InfoCase{"block_larger_than_a_transfer", Spec(65 * 1024 + 1000, 65, 2), "", 1,
                 "\"download_refusal\":\"the record's block of 65 KiB is larger than one 64 KiB "
                 "transfer\""},
        InfoCase{"no_download_command", Spec(524288, 60, 0), "", 1,
                 "\"download_refusal\":\"the record names no download command\""},
        InfoCase{"last_block_of_one_byte", Spec(8 * 61440 + 1, 60, 9), "", 1,
                 "\"download_refusal\":\"the last block would hold 1 bytes, less than 1 KiB"},
        InfoCase{"last_block_of_1023_bytes", Spec(8 * 61440 + 1023, 60, 9), "", 1,
                 "\"download_refusal\":\"the last block would hold 1023 bytes, less than 1 KiB"},
        InfoCase{"one_command_whatever_its_block_size", Spec(40960, 200, 1), "", 0,
                 "\"final_bytes\":40960,\"final_kib\":40,\"nominal_final_kib\":0,"
                 "\"nominal_size_test_passes\":false,\"download_accepted\":true"}),
    [](const auto& param) { return std::string(param.param.Name); });

// The final command can only tell the drive whole KiB: a last block with a part KiB would lose
// its tail, the identification record with it, so the image is refused and info says why.
TEST(CliInfo, RefusesALastBlockOfPartKiBAndSaysWhatTheDriveWouldBeTold) {
    TempDir folder;
    // 17 commands are 16 full blocks, 983040 bytes, which leaves 65535: one byte short of 64 KiB.
    // Rounded down to 63 KiB, the drive would keep 64512 of them and drop 1023.
    const std::string image = folder.WriteImage("fw.bin", Spec(1048575, 60, 17));
    const CliRun run = RunCli(folder, {"info", image}, {});
    EXPECT_EQ(run.Exit, 1) << run.Err;
    EXPECT_NE(run.Out.find("final KiB:         63 (the last block is 65535 bytes, not a whole "
                           "number of KiB: the drive would be told 63 KiB, its size rounded "
                           "down, and drop the rest)\n"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("the last block would hold 65535 bytes, not a whole number of KiB"),
              std::string::npos)
        << run.Out;
}

TEST(CliInfo, RefusesAFileThatCannotBeOpened) {
    TempDir folder;
    const CliRun run = RunCli(folder, {"info", folder.File("absent.bin")}, {});
    EXPECT_EQ(run.Exit, 1);
    // Unlike a refused image, a file that can't be opened gets no text report, just the line on
    // stderr.
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(Lines(run.Err).size(), 1u);
    EXPECT_NE(run.Err.find("there is no such file"), std::string::npos) << run.Err;
}

}  // namespace
}  // namespace teskaro
