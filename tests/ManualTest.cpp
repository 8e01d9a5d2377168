// teskaro-cli's manual and its --help can't drift apart: the commands, options, exit codes and
// environment variables that one names, the other names too. --version says name and version.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CliRun.h"

namespace {

using teskaro::testing::CliRun;
using teskaro::testing::Launch;

// teskaro-cli run to its end in a folder of its own, with an empty environment.
CliRun RunCli(const std::vector<std::string>& arguments, const Launch& launch = {}) {
    const teskaro::testing::TempDir dir;
    return teskaro::testing::RunCliWith(dir, arguments, launch);
}

std::string ReadManual() {
    std::ifstream in(TESKARO_CLI_MANUAL);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> AllMatches(const std::string& text, const std::regex& pattern,
                                 int group = 1) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        found.insert((*it)[group].str());
    return found;
}

// The text between a heading line and the next heading.
std::string Section(const std::string& text, const std::string& heading,
                    const std::string& nextHeadingStart) {
    const auto start = text.find(heading);
    if (start == std::string::npos) return {};
    const auto end = text.find(nextHeadingStart, start + heading.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string Joined(const std::set<std::string>& words) {
    std::string joined;
    for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

class ManualTest : public ::testing::Test {
protected:
    void SetUp() override {
        const CliRun run = RunCli({"--help"});
        ASSERT_EQ(run.Exit, 0);
        help = run.Out;
        manual = ReadManual();
        ASSERT_FALSE(help.empty());
        ASSERT_FALSE(manual.empty()) << TESKARO_CLI_MANUAL;
    }

    std::string help;
    std::string manual;
};

TEST_F(ManualTest, HelpAndManualNameTheSameCommands) {
    const std::regex usage(R"(teskaro-cli ([a-z]+|--[a-z-]+))");
    const auto inHelp = AllMatches(Section(help, "Usage:", "\n\n"), usage);
    const auto inManual = AllMatches(Section(manual, "# SYNOPSIS", "\n# "),
                                     std::regex(R"(\*teskaro-cli ([a-z]+|--[a-z-]+)\*?)"));
    EXPECT_EQ(Joined(inHelp), Joined(inManual));
    EXPECT_TRUE(inHelp.count("flash") && inHelp.count("--version")) << Joined(inHelp);
}

TEST_F(ManualTest, HelpAndManualDescribeTheSameOptions) {
    const std::regex option(R"((?:^|[\s\[,*])(--?[a-z][a-z-]*))");
    const auto inHelp = AllMatches(Section(help, "Options:", "\n\n"), option);
    const auto inManual = AllMatches(Section(manual, "# OPTIONS", "\n# "), option);
    EXPECT_EQ(Joined(inHelp), Joined(inManual));
    EXPECT_TRUE(inHelp.count("--drive") && inHelp.count("--version")) << Joined(inHelp);
    // And everywhere else: no long option that only one of them mentions.
    const std::regex longOption(R"((--[a-z][a-z-]*))");
    EXPECT_EQ(Joined(AllMatches(help, longOption)), Joined(AllMatches(manual, longOption)));
}

TEST_F(ManualTest, HelpAndManualGiveTheSameExitCodes) {
    const auto inHelp =
        AllMatches(Section(help, "Exit codes:", "Errors go"), std::regex(R"(\n  ([0-9]+)  )"));
    const auto inManual =
        AllMatches(Section(manual, "# EXIT STATUS", "\n# "), std::regex(R"(\n\*([0-9]+)\*\n)"));
    EXPECT_EQ(Joined(inHelp), Joined(inManual));
    EXPECT_EQ(Joined(inHelp), "0 1 2 3 4 5 64");
}

TEST_F(ManualTest, HelpAndManualNameTheSameEnvironment) {
    const auto inHelp =
        AllMatches(Section(help, "Environment:", "\n\n"), std::regex(R"(\n  ([A-Z][A-Z_]+) )"));
    const auto inManual = AllMatches(Section(manual, "# ENVIRONMENT", "\n# "),
                                     std::regex(R"(\n\*([A-Z][A-Z_]+)\*\n)"));
    EXPECT_EQ(Joined(inHelp), Joined(inManual));
    EXPECT_TRUE(inHelp.count("TESKARO_DRIVES")) << Joined(inHelp);
}

TEST(VersionTest, VersionIsTheNameAndTheProjectsVersion) {
    const CliRun run = RunCli({"--version"});
    EXPECT_EQ(run.Exit, 0);
    EXPECT_EQ(run.Out, std::string("teskaro-cli ") + TESKARO_VERSION + "\n");
    // Anything after it is no longer the version question.
    EXPECT_NE(RunCli({"--version", "list"}).Exit, 0);
}

// Help and version go to stdout, and an answer nobody could read is no success.
TEST(VersionTest, AnAnswerThatCouldNotBeWrittenIsNoSuccess) {
    EXPECT_EQ(RunCli({"--version"}, Launch{.OutPath = "/dev/full"}).Exit, 5);
    EXPECT_EQ(RunCli({"--help"}, Launch{.OutPath = "/dev/full"}).Exit, 5);
}

TEST(VersionTest, WithNothingToDoTheHelpIsShown) {
    const CliRun bare = RunCli({});
    EXPECT_EQ(bare.Exit, 0);
    EXPECT_EQ(bare.Out, RunCli({"--help"}).Out);
    EXPECT_EQ(bare.Err, "");
}

#ifdef TESKARO_WINDOW_PATH
// The window's program run to its end with only the environment given.
CliRun RunWindow(const std::vector<std::string>& arguments, Launch launch = {}) {
    const teskaro::testing::TempDir dir;
    return teskaro::testing::CliProcess(TESKARO_WINDOW_PATH, dir, arguments, std::move(launch))
        .Wait();
}

// No display and real drives: the answers need neither, and an image's name would need both.
const std::vector<std::string> NoDisplay{"QT_QPA_PLATFORM=xcb"};

TEST(WindowQuestionsTest, HelpAndVersionAreAnsweredAndNeverTakenForAnImage) {
    const CliRun version = RunWindow({"--version"}, Launch{.Environment = NoDisplay});
    EXPECT_EQ(version.Exit, 0);
    EXPECT_EQ(version.Out, std::string("teskaro ") + TESKARO_VERSION + "\n");
    for (const char* help : {"--help", "-h"}) {
        const CliRun run = RunWindow({help}, Launch{.Environment = NoDisplay});
        EXPECT_EQ(run.Exit, 0) << help;
        EXPECT_TRUE(run.Out.starts_with("Usage: teskaro [IMAGE]\n")) << help << ":\n" << run.Out;
        EXPECT_NE(run.Out.find("TESKARO_DRIVES"), std::string::npos) << help;
    }
    EXPECT_EQ(RunWindow({"--help", "extra"}, Launch{.Environment = NoDisplay}).Exit, 1);
    EXPECT_EQ(
        RunWindow({"--version"}, Launch{.Environment = NoDisplay, .OutPath = "/dev/full"}).Exit, 5);
}

// Qt's own options are Qt's: the image's name is what follows them, so automatic mode loads
// NEWFW.BIN, never "-STYLE" or "-PLATFORM".
TEST(WindowQuestionsTest, QtsOwnOptionsAreNeverTakenForTheImage) {
    const teskaro::testing::TempDir dir;
    dir.WriteImage("NEWFW.BIN", teskaro::SampleImageSpec{});
    const std::string err = dir.File("err");
    teskaro::testing::CliProcess window(
        TESKARO_WINDOW_PATH, dir, {"-platform", "offscreen", "-style", "Fusion", "NEWFW.BIN"},
        Launch{.Environment = {"TESKARO_DRIVES=sim", "TESKARO_SIM_STATE=" + dir.File("state")},
               .ErrPath = err,
               .Folder = dir.Path().string()});
    const std::string loaded =
        "teskaro: automatic mode: loading NEWFW.BIN, the name on the "
        "command line";
    std::string said;
    for (int wait = 0; wait < 300 && said.find(loaded) == std::string::npos; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(err);
        said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // It asks whether to start the download now: no download has begun, so a signal ends it.
    window.Signal(SIGTERM);
    const CliRun run = window.Wait();
    EXPECT_NE(said.find(loaded), std::string::npos) << said;
    EXPECT_EQ(said.find("-STYLE"), std::string::npos) << said;
    EXPECT_EQ(said.find("-PLATFORM"), std::string::npos) << said;
}

// One exit code for a TESKARO_DRIVES the program can't use, in both front ends.
TEST(WindowQuestionsTest, AnUnusableDrivesSettingEndsBothFrontEndsWithTheSameCode) {
    const CliRun window =
        RunWindow({}, Launch{.Environment = {"TESKARO_DRIVES=bogus", "QT_QPA_PLATFORM=offscreen"}});
    const CliRun cli = RunCli({"list"}, Launch{.Environment = {"TESKARO_DRIVES=bogus"}});
    EXPECT_EQ(window.Exit, 1) << window.Err;
    EXPECT_EQ(cli.Exit, 1) << cli.Err;
}
#endif

}  // namespace
