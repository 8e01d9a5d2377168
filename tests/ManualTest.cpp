// teskaro-cli's manual and its --help can't drift apart: the commands, options, exit codes and
// environment variables that one names, the other names too. --version says name and version.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// Exit stays -1 when the program could not be started or was ended by a signal, so it can't be
// mistaken for a real exit code.
struct CliRun {
    int Exit = -1;
    std::string Out;
};

// Only the program's path is quoted. The arguments go to the shell as they are, which lets callers
// add redirections; stderr is not in Out unless a caller adds 2>&1.
CliRun RunCli(const std::string& arguments) {
    const std::string command = std::string("'") + TESKARO_CLI_PATH + "' " + arguments;
    CliRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    // Reads until end of file before pclose, so a long help text can't fill the pipe and block the
    // program while this side waits for it.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.Out.append(buffer, got);
    const int status = ::pclose(pipe);
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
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

class ManualTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on both
    // texts being there.
    void SetUp() override {
        const CliRun run = RunCli("--help");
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
    // The manual sets commands in bold, so its pattern needs the leading asterisk where the help's
    // has none.
    const auto inManual = AllMatches(Section(manual, "# SYNOPSIS", "\n# "),
                                     std::regex(R"(\*teskaro-cli ([a-z]+|--[a-z-]+)\*?)"));
    EXPECT_EQ(Joined(inHelp), Joined(inManual));
    // Two sections that were not found would compare equal as empty lists; these known names show
    // that something was really matched.
    EXPECT_TRUE(inHelp.count("flash") && inHelp.count("--version")) << Joined(inHelp);
}

TEST_F(ManualTest, HelpAndManualDescribeTheSameOptions) {
    // An option must follow the start, a space, a bracket, a comma or an asterisk, so the hyphen
    // inside a word such as CD-ROM does not count. From "  -h, --help" it takes both -h and
    // --help.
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
    // The help's codes are indented by two spaces and followed by two; the manual's stand in bold
    // on lines of their own. The help's section runs to its "Errors go" sentence and not to a
    // blank line.
    const auto inHelp =
        AllMatches(Section(help, "Exit codes:", "Errors go"), std::regex(R"(\n  ([0-9]+)  )"));
    const auto inManual =
        AllMatches(Section(manual, "# EXIT STATUS", "\n# "), std::regex(R"(\n\*([0-9]+)\*\n)"));
    EXPECT_EQ(Joined(inHelp), Joined(inManual));
    // Pins the list itself, so a code dropped from both texts at once is noticed too.
    EXPECT_EQ(Joined(inHelp), "0 1 2 3 4 5");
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
    const CliRun run = RunCli("--version");
    EXPECT_EQ(run.Exit, 0);
    // The whole output is compared, so an extra line or a missing newline fails.
    EXPECT_EQ(run.Out, std::string("teskaro-cli ") + TESKARO_VERSION + "\n");
    // Anything after it is no longer the version question.
    EXPECT_NE(RunCli("--version list 2>/dev/null").Exit, 0);
}

// Help and version go to stdout, and an answer nobody could read is no success.
TEST(VersionTest, AnAnswerThatCouldNotBeWrittenIsNoSuccess) {
    // Every write to /dev/full fails with "no space left", but buffered output may only find that
    // out when it is flushed, so the program has to check the flush before it reports success.
    EXPECT_EQ(RunCli("--version >/dev/full 2>/dev/null").Exit, 5);
    EXPECT_EQ(RunCli("--help >/dev/full 2>/dev/null").Exit, 5);
}

TEST(VersionTest, WithNothingToDoTheHelpIsShown) {
    // The redirection is all the shell gets, so the program runs with no arguments. Since stderr
    // is merged in, a match with --help also shows that nothing was said there.
    const CliRun bare = RunCli("2>&1");
    EXPECT_EQ(bare.Exit, 0);
    EXPECT_EQ(bare.Out, RunCli("--help").Out);
}

#ifdef TESKARO_WINDOW_PATH
// Qt's xcb platform can't start without a display, so an answer has to come before the window
// program sets Qt's graphics up.
CliRun RunWindow(const std::string& arguments) {
    // No display and real drives: the answers need neither, and an image's name would need both.
    const std::string command = std::string(
                                    "env -u DISPLAY -u WAYLAND_DISPLAY -u TESKARO_DRIVES "
                                    "QT_QPA_PLATFORM=xcb '") +
                                TESKARO_WINDOW_PATH + "' " + arguments;
    CliRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.Out.append(buffer, got);
    const int status = ::pclose(pipe);
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(WindowQuestionsTest, HelpAndVersionAreAnsweredAndNeverTakenForAnImage) {
    const CliRun version = RunWindow("--version");
    EXPECT_EQ(version.Exit, 0);
    EXPECT_EQ(version.Out, std::string("teskaro ") + TESKARO_VERSION + "\n");
    for (const char* help : {"--help", "-h"}) {
        const CliRun run = RunWindow(help);
        EXPECT_EQ(run.Exit, 0) << help;
        EXPECT_TRUE(run.Out.starts_with("Usage: teskaro [IMAGE]\n")) << help << ":\n" << run.Out;
        EXPECT_NE(run.Out.find("TESKARO_DRIVES"), std::string::npos) << help;
    }
    // A further word after --help makes it a mistake in the arguments, not a request for help.
    EXPECT_EQ(RunWindow("--help extra 2>&1").Exit, 1);
    EXPECT_EQ(RunWindow("--version >/dev/full 2>/dev/null").Exit, 5);
}

// One exit code for a TESKARO_DRIVES the program can't use, in both front ends.
TEST(WindowQuestionsTest, AnUnusableDrivesSettingEndsBothFrontEndsWithTheSameCode) {
    // Ends in a space so that more assignments and the program can follow; a single env then takes
    // them all.
    const std::string bad = "env TESKARO_DRIVES=bogus ";
    const std::string windowCommand =
        bad + "QT_QPA_PLATFORM=offscreen '" + TESKARO_WINDOW_PATH + "' 2>/dev/null";
    const std::string cliCommand = bad + "'" + TESKARO_CLI_PATH + "' list 2>/dev/null";
    const int windowStatus = std::system(windowCommand.c_str());
    const int cliStatus = std::system(cliCommand.c_str());
    // An exit status means nothing for a program ended by a signal, so a crash in either one stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(windowStatus) && WIFEXITED(cliStatus));
    EXPECT_EQ(WEXITSTATUS(windowStatus), 1);
    EXPECT_EQ(WEXITSTATUS(cliStatus), 1);
}
#endif

}  // namespace
