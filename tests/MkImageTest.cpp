// teskaro-mkimage: the image it writes is the sample image its flags describe, and a bad
// argument is a clear error with exit code 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "SampleImage.h"
#include "SimTestSupport.h"

namespace teskaro {
namespace {

// Runs the built teskaro-mkimage program through the shell and judges it from outside, by its exit
// code, its stderr text and the file it leaves. Runs that should succeed are compared byte for
// byte with what MakeSampleImage gives for the same settings, so the program and the library
// function can't drift apart unseen. Runs that should be refused must end with code 2 and one
// exact message. Each test has a temporary folder of its own, which also takes the captured output
// streams.
struct ToolRun {
    int ExitCode = -1;
    std::string Errors;
};

// The arguments go into the command unquoted, so the shell splits them into words and strips their
// quotes: a value with a space must bring its own. The program and folder paths stand in single
// quotes and so must hold none themselves.
ToolRun RunTool(const std::string& arguments, const std::filesystem::path& folder) {
    const auto errors = folder / "stderr.txt";
    const std::string command = std::string("'") + TESKARO_MKIMAGE + "' " + arguments + " >'" +
                                (folder / "stdout.txt").string() + "' 2>'" + errors.string() + "'";
    const int raw = std::system(command.c_str());
    ToolRun run;
    // std::system gives a wait status, not the exit code: on Linux an exit with 2 arrives as 512.
    // A run that did not exit normally stays at -1, which no test expects.
    run.ExitCode = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const auto bytes = testing::ReadBytes(errors);
    run.Errors.assign(bytes.begin(), bytes.end());
    return run;
}

TEST(MkImage, WritesTheImageItsFlagsDescribe) {
    testing::TempFolder folder;
    const auto output = folder.Path() / "image.bin";
    // Both ways of giving a value are used, --block-kib=32 and --commands 7, and the quoted
    // product reaches the program as one word.
    const ToolRun run = RunTool(
        "--size 200000 --vendor ACME --product \"DRIVE 9\" --revision 3.1 "
        "--block-kib=32 --commands 7 --fallback --seed 42 -o '" +
            output.string() + "'",
        folder.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Errors;
    const SampleImageSpec expected{.Size = 200000,
                                   .Vendor = "ACME",
                                   .Product = "DRIVE 9",
                                   .Revision = "3.1",
                                   .BlockKiB = 32,
                                   .CommandCount = 7,
                                   .FallbackPlace = true,
                                   .Seed = 42};
    EXPECT_EQ(testing::ReadBytes(output), MakeSampleImage(expected));
}

TEST(MkImage, DefaultsAreTheBuiltInDrivesImage) {
    testing::TempFolder folder;
    const auto output = folder.Path() / "image.bin";
    ASSERT_EQ(RunTool("--output '" + output.string() + "'", folder.Path()).ExitCode, 0);
    EXPECT_EQ(testing::ReadBytes(output), MakeSampleImage(SampleImageSpec{}));
}

struct BadArguments {
    const char* Name;
    const char* Arguments;
    // Only the middle of the message: the test puts the program's name before it and the hint
    // about --help after it.
    const char* Error;
};

void PrintTo(const BadArguments& row, std::ostream* out) {
    *out << row.Name;
}

class RefusedArguments : public ::testing::TestWithParam<BadArguments> {};

TEST_P(RefusedArguments, ExitWith2AndSayWhy) {
    const BadArguments& row = GetParam();
    testing::TempFolder folder;
    const auto output = folder.Path() / "image.bin";
    // The output first, so that a flag at the end has nothing after it.
    const ToolRun run = RunTool("-o '" + output.string() + "' " + row.Arguments, folder.Path());
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Errors, std::string("teskaro-mkimage: ") + row.Error + " (try --help)\n");
    // A refusal must come before the file is created, or must remove it again.
    EXPECT_FALSE(std::filesystem::exists(output));
}

// Several rows sit just past a limit: 47 bytes is one short of the 48-byte record, 65583 is 64 KiB
// plus that same 47, and the product has 17 letters. The single quotes inside some arguments are
// for the shell, which would otherwise read the bracket as the start of a pattern.
INSTANTIATE_TEST_SUITE_P(
    MkImage, RefusedArguments,
    ::testing::Values(
        BadArguments{"SizeNotANumber", "--size 12k",
                     "--size wants a number from 1 to 2147483647, not \"12k\""},
        BadArguments{"SizeBeyond32Bits", "--size 2147483648",
                     "--size wants a number from 1 to 2147483647, not \"2147483648\""},
        BadArguments{"SizeTooSmallForTheRecord", "--size 47",
                     "the image is too short for its record: give a larger --size"},
        BadArguments{"FallbackNeedsMoreThan64KiB", "--size 65583 --fallback",
                     "the image is too short for its record: give a larger --size"},
        BadArguments{"BlockKiBAbove255", "--block-kib 256",
                     "--block-kib wants a number from 0 to 255, not \"256\""},
        BadArguments{"NegativeCommands", "--commands -1",
                     "--commands wants a number from 0 to 255, not \"-1\""},
        BadArguments{"ProductTooLong", "--product ABCDEFGHIJKLMNOPQ",
                     "--product takes at most 16 characters, not \"ABCDEFGHIJKLMNOPQ\""},
        BadArguments{"RevisionTooLong", "--revision 1.000",
                     "--revision takes at most 4 characters, not \"1.000\""},
        BadArguments{"MissingValue", "--seed", "--seed needs a value"},
        BadArguments{"UnknownFlag", "--colour red", "unknown argument \"--colour\""},
        // Escape bytes in a word are shown escaped, never passed to the terminal.
        BadArguments{"UnknownFlagWithEscapeBytes", "'--\x1b[2J'",
                     "unknown argument \"--\\x1b[2J\""},
        BadArguments{"NumberWithEscapeBytes", "--seed '\x1b[2J'",
                     "--seed wants a number from 0 to 4294967295, not \"\\x1b[2J\""},
        BadArguments{"TextWithEscapeBytes", "--revision '\x1b[2J.0'",
                     "--revision takes at most 4 characters, not \"\\x1b[2J.0\""}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(MkImage, OutputIsRequired) {
    testing::TempFolder folder;
    const ToolRun run = RunTool("--size 100000", folder.Path());
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Errors, "teskaro-mkimage: --output is required (try --help)\n");
}

}  // namespace
}  // namespace teskaro
