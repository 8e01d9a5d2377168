// teskaro-cli's manual and its --help can't drift apart: the commands, options, exit codes and
// environment variables that one names, the other names too. --version says name and version.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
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

// A manual that can't be opened gives an empty string, which SetUp turns into a failure that names
// the path.
std::string ReadManual() {
    std::ifstream in(TESKARO_CLI_MANUAL);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Being a set, the result is sorted and free of duplicates, so neither the order nor the number of
// mentions matters when help and manual are compared.
std::set<std::string> AllMatches(const std::string& text, const std::regex& pattern,
                                 int group = 1) {
    std::set<std::string> found;
    // The iterator refers to the caller's text and pattern without copying them; temporaries
    // passed as arguments live until the call is over.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        found.insert((*it)[group].str());
    return found;
}

// The text between a heading line and the next heading.
std::string Section(const std::string& text, const std::string& heading,
                    const std::string& nextHeadingStart) {
    // The result begins with the heading itself, and the search for the next one starts behind it.
    // A missing heading gives an empty text, and a next heading that is missing gives everything
    // to the end.
    const auto start = text.find(heading);
    if (start == std::string::npos) return {};
    const auto end = text.find(nextHeadingStart, start + heading.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A failed comparison of joined strings prints as two readable lists, such as "flash list" against
// "flash".
std::string Joined(const std::set<std::string>& words) {
    std::string joined;
    for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

const std::vector<std::string> Commands = {"list", "info", "flash", "history"};

class ManualTest : public ::testing::Test {
protected:
    void SetUp() override {
        const CliRun run = RunCli({"--help"});
        ASSERT_EQ(run.Exit, 0);
        help = run.Out;
        for (const std::string& command : Commands) {
            const CliRun asked = RunCli({"help", command});
            ASSERT_EQ(asked.Exit, 0) << command;
            commandHelp[command] = asked.Out;
        }
        manual = ReadManual();
        ASSERT_FALSE(help.empty());
        ASSERT_FALSE(manual.empty()) << TESKARO_CLI_MANUAL;
    }

    // What help COMMAND says of each command, one after the other.
    [[nodiscard]] std::string AllCommandHelp() const {
        std::string all;
        for (const auto& [command, text] : commandHelp) all += text + "\n";
        return all;
    }

    std::string help;  // the short one, teskaro-cli --help
    std::map<std::string, std::string> commandHelp;
    std::string manual;
};

// The short help lists every command the manual's synopsis runs, and each of the synopsis's
// words that is an option (--help, --version) among its options.
TEST_F(ManualTest, HelpAndManualNameTheSameCommands) {
    const auto inHelp =
        AllMatches(Section(help, "Commands:", "\n\n"), std::regex(R"(\n  ([a-z]+))"));
    const auto inManual = AllMatches(Section(manual, "# SYNOPSIS", "\n# "),
                                     std::regex(R"(\*teskaro-cli ([a-z]+)\*?)"));
    EXPECT_EQ(Joined(inHelp), Joined(inManual));
    EXPECT_TRUE(inHelp.count("flash") && inHelp.count("help")) << Joined(inHelp);
    const auto options =
        AllMatches(Section(help, "Common options:", "\n\n"), std::regex(R"((--[a-z][a-z-]*))"));
    for (const std::string& word : AllMatches(Section(manual, "# SYNOPSIS", "\n# "),
                                              std::regex(R"(\*teskaro-cli (--[a-z-]+)\*)")))
        EXPECT_TRUE(options.count(word)) << word << " is not in:\n" << help;
}

// Every option the manual describes is described by the help of each command that takes it,
// or, for those that come before any command, by the short help; and no long option is named
// in one of them only.
TEST_F(ManualTest, HelpAndManualDescribeTheSameOptions) {
    const std::regex option(R"((?:^|[\s\[,*])(--?[a-z][a-z-]*))");
    auto inHelp = AllMatches(Section(help, "Common options:", "\n\n"), option);
    for (const auto& [command, text] : commandHelp)
        for (const std::string& word : AllMatches(Section(text, "Options:", "\n\n"), option))
            inHelp.insert(word);
    const auto inManual = AllMatches(Section(manual, "# OPTIONS", "\n# "), option);
    EXPECT_EQ(Joined(inHelp), Joined(inManual));
    EXPECT_TRUE(inHelp.count("--drive") && inHelp.count("--version")) << Joined(inHelp);
    const std::regex longOption(R"((--[a-z][a-z-]*))");
    EXPECT_EQ(Joined(AllMatches(help + AllCommandHelp(), longOption)),
              Joined(AllMatches(manual, longOption)));
}

// Each command's help gives every exit code as the manual does, and the short help's summary
// names the same codes.
TEST_F(ManualTest, HelpAndManualGiveTheSameExitCodes) {
    const auto inManual =
        AllMatches(Section(manual, "# EXIT STATUS", "\n# "), std::regex(R"(\n\*([0-9]+)\*\n)"));
    EXPECT_EQ(Joined(inManual), "0 1 2 3 4 5 6 64 7");
    for (const auto& [command, text] : commandHelp) {
        const auto inHelp =
            AllMatches(Section(text, "Exit codes:", "Errors go"), std::regex(R"(\n  ([0-9]+)  )"));
        EXPECT_EQ(Joined(inHelp), Joined(inManual)) << command;
    }
    const auto inSummary =
        AllMatches(Section(help, "Exit codes:", "\n\n"), std::regex(R"((?:: |, )([0-9]+) [a-z])"));
    EXPECT_EQ(Joined(inSummary), Joined(inManual)) << help;
}

TEST_F(ManualTest, HelpAndManualNameTheSameEnvironment) {
    const auto inManual = AllMatches(Section(manual, "# ENVIRONMENT", "\n# "),
                                     std::regex(R"(\n\*([A-Z][A-Z_]+)\*\n)"));
    EXPECT_TRUE(inManual.count("TESKARO_DRIVES")) << Joined(inManual);
    for (const auto& [command, text] : commandHelp) {
        const auto inHelp =
            AllMatches(Section(text, "Environment:", "\n\n"), std::regex(R"(\n  ([A-Z][A-Z_]+) )"));
        EXPECT_EQ(Joined(inHelp), Joined(inManual)) << command;
    }
}

// The top-level help fits one screen, and sends the reader to where the rest is.
TEST_F(ManualTest, TheShortHelpFitsAScreenAndSaysWhereTheDetailIs) {
    const auto lines = teskaro::testing::Lines(help);
    EXPECT_LE(lines.size(), 30u) << help;
    for (const std::string& line : lines) EXPECT_LE(line.size(), 95u) << line;
    EXPECT_NE(help.find("teskaro-cli help COMMAND"), std::string::npos) << help;
    EXPECT_NE(help.find("man teskaro-cli"), std::string::npos) << help;
    // What it leaves out is each command's: its full paragraph of every option it takes.
    EXPECT_EQ(help.find("XXH3-128"), std::string::npos) << help;
    EXPECT_NE(commandHelp.at("flash").find("XXH3-128"), std::string::npos);
    EXPECT_NE(commandHelp.at("list").find("XXH3-128"), std::string::npos);
    EXPECT_EQ(commandHelp.at("info").find("XXH3-128"), std::string::npos);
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
