// The command line's arguments, its JSON writer, and a result that cannot be written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliFixture.h"
#include "Json.h"

namespace teskaro {
namespace {

using testing::CdrS2Image;
using testing::CliRun;
using testing::DriveSet;
using testing::Launch;
using testing::MakeSim;
using testing::RunCli;
using testing::RunCliWith;
using testing::TempDir;

TEST(CliJson, EscapesQuotesBackslashesControlCharactersAndHighBytes) {
    struct Row {
        const char* Name;
        std::string Text;
        std::string Json;
    };
    const std::vector<Row> rows{
        {"plain", "TESKARO ", "\"TESKARO \""},
        {"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"control_characters", std::string("a\tb\n\x01", 5), "\"a\\u0009b\\u000a\\u0001\""},
        {"zero_byte", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"delete_and_high_bytes", "\x7f\xe9\xff", "\"\\u007f\\u00e9\\u00ff\""},
    };
    for (const auto& row : rows) EXPECT_EQ(JsonString(row.Text), row.Json) << row.Name;
}

TEST(CliJson, WritesDocumentsCompactInTheGivenOrderWithBytesAsCharacters) {
    // Members in the order given, not sorted; texts are bytes (invalid UTF-8 included), which
    // nlohmann's own writer would refuse; a JsonText is cut, the rest written whole.
    const cli::JsonValue document{
        {"zeta", cli::JsonValue::array({1, -2, 9223372036854775807LL})},
        {"alpha", cli::JsonText(std::string("\xe9\xff\x01\"", 4))},
        {"nothing", nullptr},
        {"nested", {{"yes", true}, {"no", false}, {"empty", cli::JsonValue::array()}}},
        {"long", cli::JsonText(std::string(300, 'x'))},
    };
    EXPECT_EQ(cli::JsonDocument(document),
              "{\"version\":1,\"zeta\":[1,-2,9223372036854775807],\"alpha\":"
              "\"\\u00e9\\u00ff\\u0001\\\"\","
              "\"nothing\":null,\"nested\":{\"yes\":true,\"no\":false,\"empty\":[]},"
              "\"long\":\"" +
                  std::string(128, 'x') + "[... 44 bytes cut ...]" + std::string(128, 'x') + "\"}");
}

TEST(CliArgumentsTest, RefusesBadWordsWithALineThatPointsToHelp) {
    struct Row {
        const char* Name;
        std::vector<std::string> Words;
    };
    const std::vector<Row> rows{
        {"unknown_command", {"erase"}},
        {"version_and_more", {"--version", "list"}},
        {"info_without_image", {"info"}},
        {"flash_without_image", {"flash", "--yes"}},
        {"two_images", {"flash", "a.bin", "b.bin"}},
        {"list_with_image", {"list", "a.bin"}},
        {"drive_without_index", {"flash", "a.bin", "--drive"}},
        {"drive_index_not_a_number", {"flash", "a.bin", "--drive", "one"}},
        {"drive_index_beyond_any_scan", {"flash", "a.bin", "--drive=2040"}},
        {"drive_index_negative", {"flash", "a.bin", "--drive", "-1"}},
        {"same_drive_twice", {"flash", "a.bin", "--drive", "1", "--drive", "0", "--drive", "1"}},
        {"all_and_drive", {"flash", "a.bin", "--all", "--drive", "1"}},
        {"dry_run_with_poweroff", {"flash", "a.bin", "--dry-run", "--poweroff"}},
        {"yes_for_info", {"info", "a.bin", "--yes"}},
        {"unknown_option", {"list", "--all"}},
    };
    for (const auto& row : rows) {
        const auto parsed = cli::ParseCliArguments(row.Words);
        EXPECT_FALSE(parsed.Arguments) << row.Name;
        EXPECT_TRUE(parsed.Error.ends_with("see teskaro-cli --help")) << row.Name;
    }
}

// --json shortened as getopt_long takes it asks for the JSON document as the whole word does,
// on a refusal too.
TEST(CliArgumentsTest, AShortenedJsonIsTheJsonOptionOnEveryPath) {
    struct Row {
        const char* Name;
        std::vector<std::string> Words;
        bool Json;
    };
    const std::vector<Row> rows{
        {"list_with_an_extra_word", {"list", "--j", "extra"}, true},
        {"info_without_image", {"info", "--jso"}, true},
        {"history_bad_limit", {"history", "--js", "--limit", "0"}, true},
        {"whole_word", {"list", "--json", "extra"}, true},
        {"after_the_end_of_options", {"info", "--", "--j"}, false},
        {"not_a_prefix", {"list", "--jsonx"}, false},
        {"too_short_to_be_an_option", {"list", "--", "-j"}, false},
    };
    for (const Row& row : rows) {
        const auto parsed = cli::ParseCliArguments(row.Words);
        EXPECT_EQ(parsed.Json, row.Json) << row.Name;
    }
    const auto good = cli::ParseCliArguments({"info", "fw.bin", "--jso"});
    ASSERT_TRUE(good.Arguments) << good.Error;
    EXPECT_TRUE(good.Arguments->Json);
}

TEST(CliList, AShortenedJsonGivesTheErrorDocumentForBadArguments) {
    TempDir folder;
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"list", "--j", "extra"}, {"info", "--jso"}}) {
        const CliRun run = RunCli(folder, words, {"TESKARO_DRIVES=sim"});
        EXPECT_EQ(run.Exit, 64) << words[1];
        EXPECT_TRUE(run.Out.starts_with("{\"version\":1,\"error\":{\"code\":\"arguments\","))
            << run.Out;
    }
}

TEST(CliArgumentsTest, TakesOptionsInAnyOrderAndAnImageAfterTheEndOfOptions) {
    auto parsed =
        cli::ParseCliArguments({"flash", "--yes", "fw.bin", "--drive", "2", "--poweroff"});
    ASSERT_TRUE(parsed.Arguments) << parsed.Error;
    EXPECT_EQ(parsed.Arguments->Command, cli::CliCommand::Flash);
    EXPECT_EQ(parsed.Arguments->Image, "fw.bin");
    EXPECT_EQ(parsed.Arguments->Drives, std::vector<int>{2});
    EXPECT_TRUE(parsed.Arguments->Yes);
    EXPECT_TRUE(parsed.Arguments->PowerOff);

    parsed = cli::ParseCliArguments({"flash", "--skip-current", "fw.bin", "--json", "--dry-run"});
    ASSERT_TRUE(parsed.Arguments) << parsed.Error;
    EXPECT_TRUE(parsed.Arguments->SkipCurrent);
    EXPECT_TRUE(parsed.Arguments->Json);
    EXPECT_TRUE(parsed.Arguments->DryRun);
    EXPECT_FALSE(parsed.Arguments->Yes);

    parsed = cli::ParseCliArguments({"info", "--json", "--", "-odd.bin"});
    ASSERT_TRUE(parsed.Arguments) << parsed.Error;
    EXPECT_EQ(parsed.Arguments->Image, "-odd.bin");
    EXPECT_TRUE(parsed.Arguments->Json);
}

// --limit takes a count from 1 or the word all, nothing near either.
TEST(CliArgumentsTest, TakesALimitOfACountOrEveryAttempt) {
    struct Row {
        const char* Value;
        bool Taken;
        std::optional<int> Limit;
    };
    const std::vector<Row> rows{
        {"1", true, 1},
        {"2147483647", true, 2147483647},
        {"all", true, std::nullopt},
        {"0", false, {}},
        {"-1", false, {}},
        {"2147483648", false, {}},
        {"ALL", false, {}},
        {"all5", false, {}},
        {"5all", false, {}},
        {"", false, {}},
    };
    for (const auto& row : rows) {
        const auto parsed = cli::ParseCliArguments({"history", "--limit", row.Value});
        ASSERT_EQ(parsed.Arguments.has_value(), row.Taken) << row.Value << ": " << parsed.Error;
        if (row.Taken)
            EXPECT_EQ(parsed.Arguments->Limit, row.Limit) << row.Value;
        else
            EXPECT_NE(parsed.Error.find("use a number from 1, or all"), std::string::npos)
                << row.Value << ": " << parsed.Error;
    }
    const auto unset = cli::ParseCliArguments({"history"});
    ASSERT_TRUE(unset.Arguments) << unset.Error;
    EXPECT_EQ(unset.Arguments->Limit, 20) << "the default shows a screenful, not every row";
}

TEST(CliArgumentsTest, SaysWhichWordItRefusesAndWhy) {
    struct Row {
        const char* Name;
        std::vector<std::string> Words;
        std::string Error;
    };
    const std::string help = ": see teskaro-cli --help";
    const std::vector<Row> rows{
        {"unknown_long_option", {"list", "--all"}, "unknown option \"--all\" for list" + help},
        {"ambiguous_long_option",
         {"flash", "a.bin", "--dr"},
         "ambiguous option \"--dr\" (--drive, --dry-run) for flash" + help},
        {"ambiguous_long_option_with_a_value",
         {"flash", "a.bin", "--d=3"},
         "ambiguous option \"--d=3\" (--drive, --dry-run) for flash" + help},
        {"value_for_an_option_without_one",
         {"list", "--json=1"},
         "unknown option \"--json=1\" for list" + help},
        {"option_of_another_command",
         {"info", "a.bin", "--skip-current"},
         "unknown option \"--skip-current\" for info" + help},
        {"dry_run_with_poweroff",
         {"flash", "a.bin", "--poweroff", "--dry-run"},
         "--dry-run writes nothing, so --poweroff has nothing to follow: leave one out" + help},
        {"group_of_short_options",
         {"flash", "a.bin", "-xy"},
         "unknown option \"-xy\" for flash" + help},
        {"help_in_a_group", {"flash", "a.bin", "-hx"}, "unknown option \"-hx\" for flash" + help},
        {"help_after_an_image",
         {"flash", "a.bin", "-h"},
         "-h takes no other words: teskaro-cli help flash shows the help of flash"},
        {"drive_without_index",
         {"flash", "a.bin", "--drive"},
         "--drive needs a drive INDEX" + help},
        {"empty_drive_index",
         {"flash", "a.bin", "--drive="},
         "bad drive INDEX \"\": use 0 to 2039 as teskaro-cli list numbers the drives" + help},
        {"drive_index_past_every_target_of_255_adapters",
         {"flash", "a.bin", "--drive", "2040"},
         "bad drive INDEX \"2040\": use 0 to 2039 as teskaro-cli list numbers the drives" + help},
        {"record_without_file", {"flash", "a.bin", "--record"}, "--record needs FILE" + help},
        {"record_empty_file",
         {"list", "--record="},
         "--record needs a FILE to write the recording in" + help},
        {"record_for_info",
         {"info", "a.bin", "--record", "r.jsonl"},
         "unknown option \"--record\" for info" + help},
        {"record_given_twice",
         {"list", "--record", "a", "--record", "b"},
         "--record given twice" + help},
        {"option_taken_as_a_limit",
         {"history", "--limit", "--json"},
         "bad --limit \"--json\": use a number from 1, or all" + help},
        {"dash_as_an_image", {"list", "-"}, "list takes no IMAGE, found \"-\"" + help},
        {"quiet_and_verbose",
         {"flash", "a.bin", "--quiet", "--verbose"},
         "--quiet and --verbose ask for opposite things: use one of them" + help},
        {"verify_and_verbose",
         {"list", "--verify", "-v"},
         "--verify runs verify, which does not take --verbose: leave one out" + help},
        {"verify_is_lists_own",
         {"verify", "--verify"},
         "unknown option \"--verify\" for verify" + help},
        {"unprintable_option",
         {"list", "--\x1b[2J"},
         "unknown option \"--\\x1b[2J\" for list" + help},
    };
    for (const auto& row : rows) {
        const auto parsed = cli::ParseCliArguments(row.Words);
        EXPECT_FALSE(parsed.Arguments) << row.Name;
        EXPECT_EQ(parsed.Error, row.Error) << row.Name;
    }
}

// The window lists eight drives, the command line every drive found: an index is any the scan
// can give, one for each target 0..7 of up to 255 adapters.
TEST(CliArgumentsTest, TakesADriveIndexPastTheWindowsEight) {
    const auto parsed = cli::ParseCliArguments(
        {"flash", "fw.bin", "--drive", "8", "--drive", "15", "--drive=127", "--drive", "2039"});
    ASSERT_TRUE(parsed.Arguments) << parsed.Error;
    EXPECT_EQ(parsed.Arguments->Drives, (std::vector<int>{8, 15, 127, 2039}));
}

TEST(CliArgumentsTest, TakesUnambiguousShortenedLongOptions) {
    // --dr would be --drive or --dry-run: --dri is the shortest --drive.
    const auto parsed = cli::ParseCliArguments({"flash", "--dri=2", "fw.bin", "--y", "--pow"});
    ASSERT_TRUE(parsed.Arguments) << parsed.Error;
    EXPECT_EQ(parsed.Arguments->Drives, std::vector<int>{2});
    EXPECT_TRUE(parsed.Arguments->Yes);
    EXPECT_TRUE(parsed.Arguments->PowerOff);
    EXPECT_EQ(parsed.Arguments->Image, "fw.bin");
}

// -y, -q and -v are --yes, --quiet and --verbose, alone or grouped, for the commands that take
// those; any other command refuses them as it refuses the long form.
TEST(CliArgumentsTest, ShortFormsAreTheirLongOptions) {
    const auto grouped = cli::ParseCliArguments({"flash", "-yq", "fw.bin"});
    ASSERT_TRUE(grouped.Arguments) << grouped.Error;
    EXPECT_TRUE(grouped.Arguments->Yes);
    EXPECT_TRUE(grouped.Arguments->Quiet);
    EXPECT_FALSE(grouped.Arguments->Verbose);
    const auto list = cli::ParseCliArguments({"list", "-v"});
    ASSERT_TRUE(list.Arguments) << list.Error;
    EXPECT_TRUE(list.Arguments->Verbose);
    struct Row {
        std::vector<std::string> Words;
        std::string Error;
    };
    const std::vector<Row> refused{
        {{"list", "-y"}, "unknown option \"-y\" for list"},
        {{"history", "-q"}, "unknown option \"-q\" for history"},
        {{"flash", "fw.bin", "-qv"}, "--quiet and --verbose ask for opposite things"},
    };
    for (const Row& row : refused) {
        const auto parsed = cli::ParseCliArguments(row.Words);
        EXPECT_FALSE(parsed.Arguments) << row.Words[1];
        EXPECT_TRUE(parsed.Error.starts_with(row.Error)) << parsed.Error;
    }
}

TEST(CliArgumentsTest, OptionsAfterTheImageCountWhateverPosixlyCorrectSays) {
    // With POSIXLY_CORRECT, getopt_long's usual reading stops at the first operand.
    ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
    const auto parsed = cli::ParseCliArguments({"flash", "fw.bin", "--yes", "--drive", "1"});
    unsetenv("POSIXLY_CORRECT");
    ASSERT_TRUE(parsed.Arguments) << parsed.Error;
    EXPECT_EQ(parsed.Arguments->Image, "fw.bin");
    EXPECT_TRUE(parsed.Arguments->Yes);
    EXPECT_EQ(parsed.Arguments->Drives, std::vector<int>{1});
}

// A result that could not be written is no success, whatever the command.
TEST(CliOutput, AResultThatCannotBeWrittenEndsWithExitFive) {
    TempDir folder;
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const auto sim = MakeSim(folder, DriveSet(0));
    const std::vector<std::vector<std::string>> commands{
        {"info", image, "--json"}, {"info", image}, {"list"}, {"--help"}};
    for (const auto& words : commands) {
        SCOPED_TRACE(words[0] + " " + words.back());
        EXPECT_EQ(RunCli(folder, words, sim.Variables()).Exit, 0) << "written, it succeeds";
        const CliRun full = RunCliWith(
            folder, words, Launch{.Environment = sim.Variables(), .OutPath = "/dev/full"});
        EXPECT_EQ(full.Exit, 5) << full.Err;
    }
}

}  // namespace
}  // namespace teskaro
