// teskaro-cli run as a program on simulated drives: the list, info on good and bad images, every
// exit code of flash, the confirmation, and the commands it sends compared with the window's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ActivationCheck.h"
#include "CliArguments.h"
#include "CliRun.h"
#include "Discovery.h"
#include "DownHandler.h"
#include "FlashState.h"
#include "Json.h"
#include "OpenCommand.h"
#include "OutcomeBox.h"
#include "RecordingPort.h"
#include "SampleImage.h"
#include "Sha256.h"
#include "TerminalOutput.h"
#include "TransportSelection.h"

namespace teskaro {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Helpers

using testing::CliProcess;
using testing::CliRun;
using testing::Launch;
using testing::Lines;
using testing::ReadText;
using testing::RunCli;
using testing::RunCliWith;
using testing::TempDir;

// Waits until holds() or the patience runs out; true when it holds.
bool WaitFor(const std::function<bool()>& holds,
             std::chrono::seconds patience = std::chrono::seconds(60)) {
    // The deadline uses the steady clock, so a change of the system time while a test waits
    // neither shortens nor stretches the patience.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The condition is tried before the clock is looked at, so it gets at least one try even with
    // a patience of zero, and one more after the last sleep. A condition that becomes true during
    // that sleep still counts as met.
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Conditions here mostly reread a trace or an output file from its start, so the pause
        // keeps the wait from spinning while still noticing a change within about 10 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// teskaro-cli running beside the test: its standard output and error go to files, or to pipes
// the test reads (and may close) while it runs.
class LiveCli {
public:
    // Starts the program and returns while it runs. A stream whose pipe flag is set goes to a pipe
    // owned by this object, the other to a file of its own. When the constructor returns, the test
    // holds just the read ends, and Wait or the destructor must still collect the program.
    LiveCli(const TempDir& folder, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, bool pipeOut, bool pipeErr) {
        // Shared by the objects of this test process, so two programs started in one folder get
        // different file names: the first writes async-out1 and async-err1, the second async-out2
        // and async-err2.
        static int starts = 0;
        const std::string tag = std::to_string(++starts);
        outPath_ = folder.File("async-out" + tag);
        errPath_ = folder.File("async-err" + tag);
        // A descriptor of -1 stands for no pipe. It is handed on as OutFd or ErrFd when a pipe was
        // not asked for, and the loops below skip it when they close or configure the ends.
        int outPipe[2] = {-1, -1};
        int errPipe[2] = {-1, -1};
        // Close-on-exec keeps the program from inheriting the test's read end. With a copy of that
        // end in the program itself, closing it in the test would leave the pipe with a reader,
        // and the closed-pipe cases would test nothing.
        if (pipeOut && pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (pipeErr && pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        try {
            pid_ = testing::StartProgram(TESKARO_CLI_PATH, arguments,
                                         Launch{.Environment = environment,
                                                .OutPath = outPath_,
                                                .ErrPath = errPath_,
                                                .OutFd = outPipe[1],
                                                .ErrFd = errPipe[1]});
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the ends
            // opened so far are closed here before the exception goes on.
            for (const int end : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
                if (end >= 0) close(end);
            throw;
        }
        // The test's copies of the write ends are closed once the program has its own. If they
        // stayed open, the pipe would not reach its end of file when the program exits.
        for (const int end : {outPipe[1], errPipe[1]})
            if (end >= 0) close(end);
        outPipe_ = outPipe[0];
        errPipe_ = errPipe[0];
        // Drain reads until nothing is waiting and has to return while the program still runs,
        // which a blocking read would not do. The flag is set on the read ends alone, and the two
        // ends of a pipe have separate flags, so the program's own writes are not made
        // non-blocking by it.
        for (const int end : {outPipe_, errPipe_})
            if (end >= 0) fcntl(end, F_SETFL, O_NONBLOCK);
    }
    // A test that leaves early through a failed ASSERT has not waited for its program. The program
    // is then killed and collected here, so it neither outlives the test nor stays behind as a
    // zombie. After a normal Wait, pid_ is -1 and just the pipes are closed.
    ~LiveCli() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        CloseOut();
        CloseErr();
    }
    // The object owns a process and two descriptors. A copy would kill, wait for and close the
    // same ones a second time.
    LiveCli(const LiveCli&) = delete;
    LiveCli& operator=(const LiveCli&) = delete;

    // What it has written so far on stderr (or stdout).
    std::string Err() {
        // Without an open pipe there are two cases: the stream was piped and CloseErr has ended
        // it, so the text kept at that moment is the answer, or it was never piped and the file is
        // read again from its start. Either way the whole text so far is returned, not just what
        // is new.
        if (errPipe_ < 0) return errClosed_ ? errText_ : ReadText(errPath_);
        // What is read from a pipe is gone from it, so new bytes are added to errText_ and later
        // calls still see the earlier output.
        Drain(errPipe_, errText_);
        return errText_;
    }
    std::string Out() {
        // The same choice as in Err: the kept text after CloseOut, otherwise the file.
        if (outPipe_ < 0) return outClosed_ ? outText_ : ReadText(outPath_);
        Drain(outPipe_, outText_);
        return outText_;
    }
    // The reader goes away: the program's next write to that stream meets a closed pipe.
    void CloseOut() { Close(outPipe_, outText_, outClosed_); }
    void CloseErr() { Close(errPipe_, errText_, errClosed_); }
    // Only for a program that has not been waited for. Wait sets pid_ to -1, and kill takes -1 to
    // mean every process the caller may signal.
    void Signal(int signal) const { kill(pid_, signal); }
    // Its exit code; 128 + the signal that ended it.
    int Wait() {
        // A second call returns the remembered code, since a process can be collected just once.
        // Nothing reads the pipes during the wait, so a piped stream has to stay within what a
        // pipe holds, or the program blocks on its write and the wait does not end.
        if (pid_ <= 0) return exit_;
        int status = 0;
        // A signal that reaches the test process can interrupt waitpid before the program has
        // ended, so EINTR leads to another try rather than to a result.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // The system may give the number of a collected process to a new one. Clearing it keeps
        // the destructor from sending SIGKILL to that stranger.
        pid_ = -1;
        // A program killed by SIGKILL, which is signal 9, gives 137, as a shell would report it.
        // This keeps death by a signal apart from the program's own small exit codes.
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_;
    }

private:
    // Drains the pipe before closing it, so what the program wrote up to then can still be read
    // with Out or Err. A descriptor below zero means never piped or already closed, which makes a
    // second call, such as the destructor's, do nothing.
    static void Close(int& fd, std::string& text, bool& closed) {
        if (fd < 0) return;
        Drain(fd, text);
        close(fd);
        fd = -1;
        closed = true;
    }
    // Takes what is waiting at this moment. The loop ends when read gives 0, because the writer is
    // gone, or -1, because the non-blocking pipe is empty for now; the two are not told apart.
    static void Drain(int fd, std::string& text) {
        char chunk[4096];
        for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(got));
    }

    // Above zero while the program still has to be collected; -1 before a start has succeeded and
    // again after Wait.
    pid_t pid_ = -1;
    // The result of the first Wait, returned by later calls.
    int exit_ = -1;
    std::string outPath_;
    std::string errPath_;
    // The read end of a stream's pipe, or -1 when the stream goes to a file or its pipe has been
    // closed. outClosed_ and errClosed_ tell those two cases apart.
    int outPipe_ = -1;
    int errPipe_ = -1;
    bool outClosed_ = false;
    bool errClosed_ = false;
    std::string outText_;
    std::string errText_;
};

// The trace of the simulated drives: one command a line.
struct TracedCommand {
    // The command's bytes as hexadecimal digits without spaces, so a prefix of two digits compares
    // the opcode alone.
    std::string Cdb;
    // The trace line as it was written, for tests that compare more than the CDB.
    std::string Line;
};

// Finds a text member of a one-line JSON object by plain search, without parsing. With the key
// cdb, a line holding "cdb":"120000002400" gives 120000002400. A line without the key gives an
// empty text.
std::string FieldOf(const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\":\"";
    const auto at = line.find(marker);
    if (at == std::string::npos) return {};
    const auto start = at + marker.size();
    // The value ends at the next quote, so this suits members whose text holds no escaped quote,
    // such as hexadecimal digits. With no closing quote, find gives npos and substr takes the rest
    // of the line.
    return line.substr(start, line.find('"', start) - start);
}

// Reads the whole trace afresh on each call, so it can be polled while a program is still adding
// commands. Runs that are given the same trace file add to it: a count taken after two runs covers
// both.
std::vector<TracedCommand> ReadTrace(const std::string& path) {
    std::vector<TracedCommand> commands;
    for (const auto& line : Lines(ReadText(path))) commands.push_back({FieldOf(line, "cdb"), line});
    return commands;
}

// With DownloadPrefix the count includes the final command as well as the blocks: a complete flash
// of the sample image gives 9, of which 8 are blocks.
int CountStartingWith(const std::vector<TracedCommand>& trace, const std::string& prefix) {
    int count = 0;
    for (const auto& command : trace) count += command.Cdb.starts_with(prefix) ? 1 : 0;
    return count;
}

constexpr const char* InquiryCdb = "120000002400";
constexpr const char* PagesCdb = "12010000ff00";   // the list of vital product data pages
constexpr const char* SerialCdb = "12018000ff00";  // the unit serial number page
// The opcode that the blocks and the final command share, so a trace with no CDB of this prefix
// means that nothing of the firmware was sent.
constexpr const char* DownloadPrefix = "ff";

// A disk at target 0 and a TESKARO CDR-S2 at target 1, and a drive of another model at target 3.
std::string DriveSet(int failAt) {
    // A failAt of 0 makes no command fail; otherwise the CDR-S2 fails its download command of that
    // number, counted from 1. With the nine commands of the sample image, 2 fails a block and 9
    // the final command. The disk is not listed, so the program numbers the CDR-S2 as drive 0 and
    // the other model as drive 1, whatever their targets are.
    return "drive adapter=0 target=0 type=0 vendor=TESKARO product=SIMDISK revision=1.00\n"
           "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
           "final_ms=20 fail_at=" +
           std::to_string(failAt) +
           "\n"
           "drive adapter=0 target=3 vendor=OTHER product=CDR-X9 revision=3.10 block_kib=60 "
           "final_ms=20\n";
}

// The sample image for the CDR-S2: 524288 bytes, 60 KiB blocks, 9 commands, revision 2.00.
SampleImageSpec CdrS2Image() {
    // The default spec is the image the tests build on; a test that needs a different one changes
    // single fields of the copy it gets. Eight blocks of 61440 bytes make 491520, and the ninth
    // command carries the 32768 bytes that are left.
    return SampleImageSpec{};
}

// The three paths of one simulated setup. Runs given the same State see the firmware that an
// earlier run left on the drives, which is how a list after a flash can show the new revision.
struct SimEnvironment {
    std::string SetFile;
    std::string State;
    std::string Trace;
    // Tests replace single settings by position, so the order matters: element 0 is the drive set
    // and element 2 the trace. A new variable belongs at the end.
    [[nodiscard]] std::vector<std::string> Variables() const {
        return {"TESKARO_DRIVES=sim:" + SetFile, "TESKARO_SIM_STATE=" + State,
                "TESKARO_SIM_TRACE=" + Trace};
    }
};

// Writes the set file and makes the state folder, both below the test's own folder. The tag is
// added to each of the three names, for a test that needs more than one setup in the same folder.
SimEnvironment MakeSim(const TempDir& folder, const std::string& set, const std::string& tag = "") {
    SimEnvironment sim{folder.WriteBytes("set" + tag + ".txt", set), folder.File("state" + tag),
                       folder.File("trace" + tag)};
    fs::create_directories(sim.State);
    return sim;
}

// ---------------------------------------------------------------------------------------------
// Pieces tested in-process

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
    // The version member comes first although the document does not hold it: JsonDocument adds it.
    // The long text has 300 characters, of which the first 128 and the last 128 stay, so the mark
    // between them counts 300 - 256 = 44 bytes. The large number is the highest signed 64-bit
    // value and would lose digits if it passed through a double.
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
    // Json is a member of the parse result itself, next to Arguments. It has to be readable when
    // Arguments is absent, because the caller needs it to choose the form in which the refusal is
    // written.
    struct Row {
        const char* Name;
        std::vector<std::string> Words;
        bool Json;
    };
    // A double dash ends the options, so the words after it are operands even when they look like
    // --json. A word longer than the option, such as --jsonx, is no shortened form of it.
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
    // For an accepted command line the choice is found inside Arguments as well, and an option
    // after the image counts.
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
    // The value of --drive is the word after it, so the 2 is taken as an index and not as a second
    // image, while fw.bin between two options is still the image.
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
    // An option that was not given stays off. This matters most for Yes, which takes the place of
    // the confirmation before a drive is written.
    EXPECT_FALSE(parsed.Arguments->Yes);

    // Without the double dash, -odd.bin would be read as a group of short options. The --json
    // before it still counts.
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
    // The shortened form takes its value after an equals sign as the full word does, so --dri=2
    // names drive 2.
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
    // Removed right after the parse and before the first assertion. The variable belongs to the
    // whole test process, and an ASSERT that returned earlier would leave it set for the tests
    // that follow.
    unsetenv("POSIXLY_CORRECT");
    ASSERT_TRUE(parsed.Arguments) << parsed.Error;
    EXPECT_EQ(parsed.Arguments->Image, "fw.bin");
    EXPECT_TRUE(parsed.Arguments->Yes);
    EXPECT_EQ(parsed.Arguments->Drives, std::vector<int>{1});
}

// ---------------------------------------------------------------------------------------------
// list

TEST(CliList, ListsTheDrivesAsTheWindowDoesInTextAndJson) {
    TempDir folder;
    // Listed in adapter then target order; a disk and a type-5 device with qualifier 1 are not.
    const auto sim =
        MakeSim(folder,
                "drive adapter=1 target=0 vendor=TESKARO product=CDR-S2 revision=1.00\n"
                "drive adapter=0 target=3 vendor=\"A\tB\\C\" product=DVD-X9 revision=0.9\n"
                "drive adapter=0 target=0 type=0 vendor=TESKARO product=SIMDISK revision=1.00\n"
                "drive adapter=0 target=5 type=0x25 vendor=X product=Y revision=1\n");

    const CliRun text = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_EQ(text.Exit, 0) << text.Err;
    EXPECT_EQ(text.Out,
              "0  adapter 0 target 3  A\\x09B\\x5cC   DVD-X9          0.9 \n"
              "1  adapter 1 target 0  TESKARO CDR-S2          1.00\n");
    EXPECT_EQ(text.Err, "");

    const CliRun json = RunCli(folder, {"list", "--json"}, sim.Variables());
    EXPECT_EQ(json.Exit, 0) << json.Err;
    EXPECT_EQ(
        json.Out,
        "{\"version\":1,\"drives\":["
        "{\"index\":0,\"adapter\":0,\"target\":3,\"peripheral\":5,\"vendor\":\"A\\u0009B\\\\C   \","
        "\"product\":\"DVD-X9          \",\"revision\":\"0.9 \","
        "\"entry\":\"A\\u0009B\\\\C   DVD-X9          0.9 \",\"serial\":null},"
        "{\"index\":1,\"adapter\":1,\"target\":0,\"peripheral\":5,\"vendor\":\"TESKARO \","
        "\"product\":\"CDR-S2          \",\"revision\":\"1.00\","
        "\"entry\":\"TESKARO CDR-S2          1.00\",\"serial\":null}]}\n");

    // Each run's scan is the window's, INQUIRY at targets 0..7 of both adapters, and each
    // CD-ROM-class drive is asked for its list of vital product data pages: nothing else, as
    // neither lists a serial number.
    const auto trace = ReadTrace(sim.Trace);
    EXPECT_EQ(trace.size(), 32u + 2 * 2);
    EXPECT_EQ(CountStartingWith(trace, InquiryCdb), 32);
    EXPECT_EQ(CountStartingWith(trace, PagesCdb), 2 * 2);
}

// Drives pad their fields with zeros as well as spaces: a zero byte is shown, never taken for
// the end of the field, in text and in JSON. The window's list text ends there, as it always has.
TEST(CliList, ShowsAZeroByteInsideAFieldAndWhatFollowsIt) {
    TempDir folder;
    const auto sim = MakeSim(folder, std::string("drive adapter=0 target=1 vendor=\"T") + '\0' +
                                         "X\" product=CDR-S2 revision=1.00\n");

    const CliRun text = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_EQ(text.Exit, 0) << text.Err;
    EXPECT_EQ(text.Out, "0  adapter 0 target 1  T\\x00X     CDR-S2          1.00\n");

    const CliRun json = RunCli(folder, {"list", "--json"}, sim.Variables());
    EXPECT_EQ(json.Exit, 0) << json.Err;
    EXPECT_NE(json.Out.find("\"vendor\":\"T\\u0000X     \",\"product\":\"CDR-S2          \","
                            "\"revision\":\"1.00\",\"entry\":\"T\",\"serial\":null}"),
              std::string::npos)
        << json.Out;
}

// Each CD-ROM-class drive is asked for its list of vital product data pages, and for its serial
// number only when that list names it: a drive that refuses the list, or whose list lacks the
// serial page, has no serial and costs one command, with nothing said and nothing retried.
TEST(CliList, ShowsTheSerialOfEachDriveThatHasOne) {
    TempDir folder;
    const auto sim = MakeSim(
        folder,
        "drive adapter=0 target=0 type=0 vendor=TESKARO product=SIMDISK revision=1.00\n"
        "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 serial=TSK-0001\n"
        "drive adapter=0 target=2 vendor=TESKARO product=CDR-S2 revision=1.00\n"
        "drive adapter=0 target=4 vendor=OLDCO product=CDR-1X revision=0.1 vpd=0\n");

    const CliRun text = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_EQ(text.Exit, 0) << text.Err;
    EXPECT_EQ(text.Out,
              "0  adapter 0 target 1  TESKARO CDR-S2          1.00  serial TSK-0001\n"
              "1  adapter 0 target 2  TESKARO CDR-S2          1.00\n"
              "2  adapter 0 target 4  OLDCO   CDR-1X          0.1 \n");
    EXPECT_EQ(text.Err, "");
    const CliRun json = RunCli(folder, {"list", "--json"}, sim.Variables());
    EXPECT_EQ(json.Exit, 0) << json.Err;
    EXPECT_EQ(json.Err, "");
    std::vector<std::string> serials;
    for (std::size_t at = json.Out.find("\"serial\":"); at != std::string::npos;
         at = json.Out.find("\"serial\":", at + 1))
        serials.push_back(json.Out.substr(at, json.Out.find('}', at) - at));
    EXPECT_EQ(serials, (std::vector<std::string>{"\"serial\":\"TSK-0001\"", "\"serial\":null",
                                                 "\"serial\":null"}))
        << json.Out;

    // Both runs alike: the disk is asked nothing more, the drive with a serial both pages, the
    // others the list alone.
    const auto trace = ReadTrace(sim.Trace);
    EXPECT_EQ(trace.size(), 2u * (8 + 3 + 1));
    EXPECT_EQ(CountStartingWith(trace, InquiryCdb), 2 * 8);
    EXPECT_EQ(CountStartingWith(trace, PagesCdb), 2 * 3);
    EXPECT_EQ(CountStartingWith(trace, SerialCdb), 2 * 1);
}

// ---------------------------------------------------------------------------------------------
// sim power-cycle

// The whole loop on simulated drives that behave like real ones: a download written, the old
// revision reported until the simulated power cycle, then the new one; a drive that refuses the
// new firmware reports the old one after it as well. A drive that runs its firmware at once is
// at the new revision before any cycle.
TEST(CliSim, APowerCycleActivatesWhatWasWrittenOrShowsItNotTaken) {
    TempDir folder;
    const auto sim =
        MakeSim(folder,
                "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
                "serial=SN-A activate=power-cycle\n"
                "drive adapter=0 target=2 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
                "serial=SN-B activate=power-cycle refuse_activation=1\n"
                "drive adapter=0 target=3 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
                "serial=SN-C\n");
    std::vector<std::string> environment = sim.Variables();
    environment.push_back("XDG_STATE_HOME=" + folder.File("xdg"));
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    auto listed = [&] {
        const CliRun list = RunCli(folder, {"list"}, environment);
        EXPECT_EQ(list.Exit, 0) << list.Err;
        return list.Out;
    };
    // The history marks a drive whose last download waits for a power cycle, or was not taken.
    const std::string pending = "  [pending (" + std::string(PendingNote) + ")]";
    const std::string notTaken = "  [not taken (" + std::string(NotTakenNote) + ")]";
    auto lines = [](const char* first, const char* second, const char* third,
                    const std::string& firstMark = "", const std::string& secondMark = "",
                    const std::string& thirdMark = "") {
        return std::string("0  adapter 0 target 1  TESKARO CDR-S2          ") + first +
               "  serial SN-A" + firstMark + "\n1  adapter 0 target 2  TESKARO CDR-S2          " +
               second + "  serial SN-B" + secondMark +
               "\n2  adapter 0 target 3  TESKARO CDR-S2          " + third + "  serial SN-C" +
               thirdMark + "\n";
    };

    const CliRun flash = RunCli(folder, {"flash", image, "--all", "--yes"}, environment);
    ASSERT_EQ(flash.Exit, 0) << flash.Err;
    EXPECT_EQ(listed(), lines("1.00", "1.00", "2.00", pending, pending, pending));
    EXPECT_EQ(listed(), lines("1.00", "1.00", "2.00", pending, pending, pending))
        << "another run of the program is no cycle";

    const CliRun cycle = RunCli(folder, {"sim", "power-cycle"}, environment);
    EXPECT_EQ(cycle.Exit, 0) << cycle.Err;
    EXPECT_EQ(cycle.Out, "simulated power cycle: now at boot 1 (state folder " + sim.State + ")\n");
    EXPECT_EQ(cycle.Err, "");
    EXPECT_EQ(listed(), lines("2.00", "1.00", "2.00", "", notTaken));

    const CliRun again = RunCli(folder, {"sim", "power-cycle"}, environment);
    EXPECT_EQ(again.Out, "simulated power cycle: now at boot 2 (state folder " + sim.State + ")\n");
    EXPECT_EQ(listed(), lines("2.00", "1.00", "2.00", "", notTaken))
        << "a refused image stays not taken";
}

// Only a simulated set has a machine to power-cycle: real drives, a replayed session, a set
// file that can't be used and a set without a state folder are refused with nothing written.
TEST(CliSim, PowerCycleRefusesWhatIsNotASimulatedSetWithAStateFolder) {
    TempDir folder;
    const auto sim = MakeSim(folder, "drive adapter=0 target=1 vendor=T product=P revision=1\n");
    // A session of this set, recorded: its replay answers as the set did, with no drive behind it.
    const std::string recording = folder.File("session.jsonl");
    ASSERT_EQ(RunCli(folder, {"list", "--record", recording}, sim.Variables()).Exit, 0);
    fs::remove_all(sim.State);
    struct Row {
        const char* Name;
        std::vector<std::string> Environment;
        std::string ErrorWords;
    };
    const std::vector<Row> rows{
        {"real drives", {"TESKARO_SIM_STATE=" + sim.State}, "works on simulated drives only"},
        {"real drives named",
         {"TESKARO_DRIVES=scsi", "TESKARO_SIM_STATE=" + sim.State},
         "works on simulated drives only"},
        {"a replay",
         {"TESKARO_DRIVES=replay:" + recording, "TESKARO_SIM_STATE=" + sim.State},
         "works on simulated drives only"},
        {"a set file that is not there",
         {"TESKARO_DRIVES=sim:" + folder.File("absent"), "TESKARO_SIM_STATE=" + sim.State},
         "TESKARO_DRIVES"},
        {"no state folder",
         {"TESKARO_DRIVES=sim:" + sim.SetFile},
         "needs the simulated drives' "
         "state folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const CliRun run = RunCli(folder, {"sim", "power-cycle"}, row.Environment);
        EXPECT_EQ(run.Exit, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(Lines(run.Err).size(), 1u) << run.Err;
        EXPECT_NE(run.Err.find(row.ErrorWords), std::string::npos) << run.Err;
        EXPECT_FALSE(fs::exists(fs::path(sim.State) / "boot-count"));
    }
}

TEST(CliList, RefusesWithExitOneWhenThereIsNoDriveOrNoCommandPath) {
    struct Row {
        const char* Name;
        std::string Set;
        std::string ErrorWords;
        std::string Code;
    };
    // Two refusals are told apart: the command path works but no listed drive answers, or the
    // command path itself can't be used, because it is not ready or has no adapter. A disk alone
    // counts as no drive.
    const std::vector<Row> rows{
        {"only_a_disk", "drive adapter=0 target=0 type=0 vendor=T product=D revision=1\n",
         "Drive Not Found!!", "no_drive"},
        {"no_drive_at_all", "support adapters=1 ready=1\n", "Drive Not Found!!", "no_drive"},
        {"command_path_not_ready", "support adapters=1 ready=0\n", "ASPI Not Found!!",
         "command_path_not_ready"},
        {"no_adapter", "support adapters=0 ready=1\n", "ASPI Not Found!!",
         "command_path_not_ready"},
    };
    for (const auto& row : rows) {
        TempDir folder;
        const auto sim = MakeSim(folder, row.Set);
        const CliRun text = RunCli(folder, {"list"}, sim.Variables());
        EXPECT_EQ(text.Exit, 1) << row.Name;
        EXPECT_EQ(text.Out, "") << row.Name;
        EXPECT_EQ(Lines(text.Err).size(), 1u) << row.Name << text.Err;
        EXPECT_NE(text.Err.find(row.ErrorWords), std::string::npos) << row.Name << text.Err;

        // The same refusal asked for as JSON, to compare it with the text form of the run above.
        const CliRun json = RunCli(folder, {"list", "--json"}, sim.Variables());
        // The message in the document is the line from standard error without the program's name:
        // "teskaro-cli: " is 13 characters long, so substr(13) starts at the first word of the
        // message. The empty drives member stays in the document next to the error.
        EXPECT_EQ(json.Exit, 1) << row.Name;
        // The same line, in the error member of the document.
        EXPECT_EQ(json.Out, "{\"version\":1,\"drives\":[],\"error\":{\"code\":\"" + row.Code +
                                "\",\"message\":" + JsonString(Lines(text.Err)[0].substr(13)) +
                                "}}\n")
            << row.Name;
    }
}

TEST(CliList, RefusesAnUnusableDrivesSettingBeforeSendingAnything) {
    TempDir folder;
    const CliRun run =
        RunCli(folder, {"list", "--json"}, {"TESKARO_DRIVES=sim:" + folder.File("absent")});
    // The setting names a set file that does not exist. The refusal is written on both streams: as
    // a document for the caller that asked for JSON, and as a line on standard error.
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(
        run.Out.starts_with("{\"version\":1,\"drives\":[],\"error\":{\"code\":\"drives_setting\","))
        << run.Out;
    EXPECT_TRUE(run.Err.starts_with("teskaro-cli: TESKARO_DRIVES: ")) << run.Err;
}

// What the simulated drives say of their trace and state folder are the program's lines too.
TEST(CliList, TheSimulatedDrivesLinesCarryTheProgramsName) {
    TempDir folder;
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const std::string notAFolder = folder.WriteBytes("not-a-folder", "x");
    const std::string set =
        "sim:" + folder.WriteBytes("set.txt",
                                   "drive adapter=0 target=1 vendor=TESKARO "
                                   "product=CDR-S2 revision=1.00 block_kib=60\n");
    struct Row {
        const char* Name;
        std::vector<std::string> Arguments;
        std::vector<std::string> Environment;
        int Exit;
        std::string Said;  // a line on stderr, program's name and all
    };
    // The kept image's name taken by a folder: the drive can't keep the image, so it fails the
    // final command.
    const std::string state = folder.File("state");
    std::filesystem::create_directories(state + "/drive-a0-t1.bin");
    // A state folder that can't be made leaves the drive without its one-writer lock: the flash
    // is refused with nothing sent.
    const std::vector<Row> rows{
        {"trace_is_a_folder",
         {"list"},
         {"TESKARO_DRIVES=" + set, "TESKARO_SIM_TRACE=" + folder.File("")},
         0,
         "teskaro-cli: simulated drives: the trace " + folder.File("") +
             " is not a plain file; name a file for TESKARO_SIM_TRACE\n"},
        {"state_below_a_file",
         {"flash", image, "--yes"},
         {"TESKARO_DRIVES=" + set, "TESKARO_SIM_STATE=" + notAFolder + "/below"},
         1,
         "teskaro-cli: simulated drives: "},
        {"image_name_is_a_folder",
         {"flash", image, "--yes"},
         {"TESKARO_DRIVES=" + set, "TESKARO_SIM_STATE=" + state},
         3,
         "teskaro-cli: simulated drives: can't rename "},
    };
    for (const Row& row : rows) {
        const CliRun run = RunCli(folder, row.Arguments, row.Environment);
        EXPECT_EQ(run.Exit, row.Exit) << row.Name << ": " << run.Err;
        EXPECT_NE(run.Err.find(row.Said), std::string::npos) << row.Name << run.Err;
        std::istringstream lines(run.Err);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("simulated drives") != std::string::npos) {
                EXPECT_TRUE(line.starts_with("teskaro-cli: ")) << row.Name << ": " << line;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// info

TEST(CliInfo, ShowsTheRecordTheSizesAndThePlaceOfAGoodImage) {
    TempDir folder;
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    // The environment names no drives, because info works on the file alone.
    const CliRun text = RunCli(folder, {"info", image}, {});
    EXPECT_EQ(text.Exit, 0) << text.Err;
    EXPECT_EQ(text.Err, "");
    // The figures follow from the record: 8 full blocks of 61440 bytes make 491520 and leave 32768
    // for the ninth command, which is 32 KiB. The record starts at 524288 - 48 = 524240.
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

    // The same facts as the text, with numbers left as numbers. model_hex and revision_hex carry
    // the exact bytes, and download_refusal is null rather than absent when the download would be
    // accepted.
    const CliRun json = RunCli(folder, {"info", "--json", image}, {});
    EXPECT_EQ(json.Exit, 0) << json.Err;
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
    // Seven bytes with an explicit length, so the zero and the two letters after it reach the
    // image. The vendor field has eight bytes, which is why one 20, a space, stands between 41 and
    // the product in the expected digits.
    spec.Vendor = std::string("TE\x01S\0KA", 7);
    const std::string image = folder.WriteImage("odd.bin", spec);
    const CliRun text = RunCli(folder, {"info", image}, {});
    // A zero byte in the model is no reason to refuse the image. The text ends at the zero, and
    // the hexadecimal form next to it shows what the text leaves out.
    EXPECT_EQ(text.Exit, 0) << text.Err;
    EXPECT_NE(text.Out.find("model:             \"TE\\x01S\" (hex 544501530"
                            "04b4120434452"),
              std::string::npos)
        << text.Out;
    const CliRun json = RunCli(folder, {"info", "--json", image}, {});
    EXPECT_NE(json.Out.find("\"model\":\"TE\\u0001S\",\"model_hex\":\"544501530"),
              std::string::npos)
        << json.Out;
}

// One image and what info has to say of it. Each row is run with --json, and Exit also decides how
// many lines are expected on standard error.
struct InfoCase {
    const char* Name;
    std::optional<SampleImageSpec> Spec;  // nothing: Bytes is the whole image
    // Used just when Spec is empty, for files that are no sample image at all.
    std::string Bytes;
    int Exit = 0;
    std::string JsonWords;  // found in the JSON document
};

// GoogleTest finds this by the type of the argument, so it has to stand in the namespace of
// InfoCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const InfoCase& row, std::ostream* out) {
    *out << row.Name;
}

class CliInfoCases : public ::testing::TestWithParam<InfoCase> {};

TEST_P(CliInfoCases, SaysWhetherTheDownloadWouldBeRefusedAndWhy) {
    const InfoCase& row = GetParam();
    TempDir folder;
    const std::string image =
        row.Spec ? folder.WriteImage("fw.bin", *row.Spec) : folder.WriteBytes("fw.bin", row.Bytes);
    const CliRun json = RunCli(folder, {"info", image, "--json"}, {});
    EXPECT_EQ(json.Exit, row.Exit) << json.Err;
    // One line whatever the outcome: a refused image still gets a complete document on standard
    // output, so a script reads the reason there and not from standard error.
    EXPECT_EQ(Lines(json.Out).size(), 1u);
    EXPECT_NE(json.Out.find(row.JsonWords), std::string::npos) << json.Out;
    // A refusal is also one line on stderr; an accepted image says nothing there.
    EXPECT_EQ(Lines(json.Err).size(), row.Exit == 0 ? 0u : 1u) << json.Err;
}

// Shortens the tables below to the fields that decide the download plan: size, block size and
// number of commands. The rest keeps the defaults of the sample image.
SampleImageSpec Spec(std::int64_t size, int blockKiB, int commandCount, bool fallback = false) {
    SampleImageSpec spec;
    spec.Size = size;
    spec.BlockKiB = blockKiB;
    spec.CommandCount = commandCount;
    spec.FallbackPlace = fallback;
    return spec;
}

std::string FallbackMarkerWithoutRoom() {
    std::string bytes(1000, 'x');
    // The byte ff at 48 bytes before the end, offset 952, sends the search to the fallback place
    // 65584 bytes before the end. A file of 1000 bytes has no such place, so the image must be
    // refused instead of being read before its start.
    bytes[1000 - 48] = '\xff';
    return bytes;
}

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

// A result that could not be written is no success, whatever the command.
TEST(CliOutput, AResultThatCannotBeWrittenEndsWithExitFive) {
    TempDir folder;
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const auto sim = MakeSim(folder, DriveSet(0));
    // Both forms of info, the list and the help text are included because each writes its own
    // result to standard output.
    const std::vector<std::vector<std::string>> commands{
        {"info", image, "--json"}, {"info", image}, {"list"}, {"--help"}};
    for (const auto& words : commands) {
        // The loop runs the same checks for four command lines, so a failure is labelled with the
        // first and the last word of the one at fault.
        SCOPED_TRACE(words[0] + " " + words.back());
        EXPECT_EQ(RunCli(folder, words, sim.Variables()).Exit, 0) << "written, it succeeds";
        // Writing to /dev/full fails with a full-device error while opening it works. The output
        // is short, so a program that did not check its last flush could take it as written.
        const CliRun full = RunCliWith(
            folder, words, Launch{.Environment = sim.Variables(), .OutPath = "/dev/full"});
        EXPECT_EQ(full.Exit, 5) << full.Err;
    }
}

TEST(CliInfo, RefusesAFileThatCannotBeOpened) {
    TempDir folder;
    const CliRun run = RunCli(folder, {"info", folder.File("absent.bin")}, {});
    EXPECT_EQ(run.Exit, 1);
    // Nothing on standard output, so a caller that saves the result does not take an error message
    // for it.
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(Lines(run.Err).size(), 1u);
    EXPECT_NE(run.Err.find("there is no such file"), std::string::npos) << run.Err;
}

// ---------------------------------------------------------------------------------------------
// flash

struct FlashCase {
    const char* Name;
    // The number of the download command that fails, counted from 1; 0 lets all of them succeed.
    int FailAt = 0;
    std::vector<std::string> Options;
    // False gives the image a product that no drive of the set has.
    bool ImageForTheDrive = true;
    // False points TESKARO_DRIVES at a file that does not exist, so the run ends before the scan.
    bool UsableDrivesSetting = true;
    int Exit = 0;
    // Includes the final command, so 9 means that the image was sent whole and 2 that the second
    // block was the last command.
    int DownloadCommands = 0;
    int AllCommands = 0;
    std::string ErrorWords;     // found on stderr
    std::string AbsentWords{};  // not found on stderr
};

void PrintTo(const FlashCase& row, std::ostream* out) {
    *out << row.Name;
}

class CliFlashCases : public ::testing::TestWithParam<FlashCase> {};

TEST_P(CliFlashCases, EndsWithItsExitCodeHavingSentExactlyThis) {
    const FlashCase& row = GetParam();
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(row.FailAt));
    SampleImageSpec spec = CdrS2Image();
    if (!row.ImageForTheDrive) spec.Product = "CDR-S3";
    const std::string image = folder.WriteImage("fw.bin", spec);
    std::vector<std::string> environment = sim.Variables();
    // Element 0 of Variables is the drive set; the state folder and the trace stay as they are.
    if (!row.UsableDrivesSetting) environment[0] = "TESKARO_DRIVES=sim:" + folder.File("absent");

    std::vector<std::string> arguments{"flash", image};
    arguments.insert(arguments.end(), row.Options.begin(), row.Options.end());
    const CliRun run = RunCli(folder, arguments, environment);
    EXPECT_EQ(run.Exit, row.Exit) << run.Err;
    // Read before the list below runs. That run writes to the same trace, and its own INQUIRY
    // commands would otherwise be counted with those of the flash.
    const auto trace = ReadTrace(sim.Trace);
    EXPECT_EQ(CountStartingWith(trace, DownloadPrefix), row.DownloadCommands);
    EXPECT_EQ(static_cast<int>(trace.size()), row.AllCommands);
    EXPECT_NE(run.Err.find(row.ErrorWords), std::string::npos) << run.Err;
    // A search for an empty text succeeds at position 0, so the check for absent words is made
    // just for the rows that name some.
    if (!row.AbsentWords.empty()) {
        EXPECT_EQ(run.Err.find(row.AbsentWords), std::string::npos) << run.Err;
    }

    // The drive takes the image's revision only after a good final command.
    const CliRun list = RunCli(folder, {"list"}, sim.Variables());
    // The list is a new run of the program and sees the revision through the state folder. An exit
    // code other than 0 has to leave the old 1.00 there, even after a failed final command, when
    // all nine downloads have been sent.
    const std::string revision = row.Exit == 0 ? "2.00" : "1.00";
    if (row.UsableDrivesSetting) {
        EXPECT_NE(list.Out.find("TESKARO CDR-S2          " + revision), std::string::npos)
            << list.Out;
    }
}

// The exit codes tell how far the run got: 0 for a written drive, 1 for a refusal with no download
// sent, 2 for a failed block and 3 for a failed final command. The counts follow: a failure at
// block 2 makes 8 + 1 + 2 = 11 commands, a refusal after the scan 8, and a refusal before it 0.
// Drive 1 of the set is the other model, and there is no drive 2.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CliFlashCases,
    ::testing::Values(
        FlashCase{"success", 0, {"--yes"}, true, true, 0, 9, 18, ""},
        FlashCase{"fails_at_block_2",
                  2,
                  {"--yes"},
                  true,
                  true,
                  2,
                  2,
                  11,
                  "download command 2 of 9 failed with status 0x04"},
        FlashCase{"final_command_fails",
                  9,
                  {"--yes"},
                  true,
                  true,
                  3,
                  9,
                  18,
                  "the drive answered the final command with status 0x04"},
        FlashCase{"different_model_on_the_named_drive",
                  0,
                  {"--yes", "--drive", "1"},
                  true,
                  true,
                  1,
                  0,
                  8,
                  "Different Model !!"},
        FlashCase{"named_drive_not_listed",
                  0,
                  {"--yes", "--drive", "2"},
                  true,
                  true,
                  1,
                  0,
                  8,
                  "there is no drive 2"},
        FlashCase{"no_drive_of_the_image_model",
                  0,
                  {"--yes"},
                  false,
                  true,
                  1,
                  0,
                  8,
                  "no listed drive is a \"TESKARO CDR-S3\""},
        FlashCase{"no_yes_and_no_terminal", 0, {}, true, true, 1, 0, 0, "pass --yes"},
        FlashCase{
            "unusable_drives_setting", 0, {"--yes"}, true, false, 1, 0, 0, "TESKARO_DRIVES: "},
        FlashCase{"simulated_power_off",
                  0,
                  {"--yes", "--poweroff"},
                  true,
                  true,
                  0,
                  9,
                  18,
                  "the simulated machine powers off"},
        // --poweroff powers off only after a success.
        FlashCase{"no_power_off_after_a_failed_final_command",
                  9,
                  {"--yes", "--poweroff"},
                  true,
                  true,
                  3,
                  9,
                  18,
                  "the download did not succeed, so the machine is not powered off",
                  "powers off\n"},
        FlashCase{"no_power_off_after_a_failed_block",
                  2,
                  {"--yes", "--poweroff"},
                  true,
                  true,
                  2,
                  2,
                  11,
                  "download command 2 of 9 failed",
                  "powers off\n"}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST(CliFlash, ReportsWhatItWritesEachBlockAndTheOutcome) {
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(0));
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const CliRun run = RunCli(folder, {"flash", image, "--yes"}, sim.Variables());
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Out,
              "writing " + image +
                  " (TESKARO CDR-S2, revision 1.00 -> 2.00) to drive 0 (adapter 0 target 1)\n"
                  "DOWNLOAD OK!!: the drive starts on its new firmware once it is powered "
                  "off and on\n");
    // Standard error is no terminal here: one line a block instead of a bar drawn in place, and
    // nothing else.
    std::string blocks;
    for (int k = 1; k <= 8; ++k) blocks += "block " + std::to_string(k) + " of 8 sent\n";
    EXPECT_EQ(run.Err, blocks + "final command sent: waiting for the drive to program its flash\n");
}

// The notes on how a flash goes about its work (the sizes the image is cut into, a shutdown lock
// that simulated drives don't need) are said only with --verbose, for one drive and for several;
// what the user needs (what is written where, the progress, the outcome) is said either way,
// and --quiet keeps only the outcome.
TEST(CliFlash, SaysItsInternalNotesOnlyWithVerbose) {
    const std::string lockNote =
        "teskaro-cli: simulated drives: no shutdown lock is taken, none is needed\n";
    struct Row {
        std::vector<std::string> Options;
        bool Notes;
        bool Steps;  // "writing ..." and the progress
    };
    for (const bool tower : {false, true}) {
        for (const Row& row : {Row{{}, false, true}, Row{{"--verbose"}, true, true},
                               Row{{"-v", "--json"}, true, true}, Row{{"--quiet"}, false, false}}) {
            std::vector<std::string> words = row.Options;
            SCOPED_TRACE(std::string(tower ? "--all " : "") + (words.empty() ? "" : words[0]));
            TempDir folder;
            const auto sim = MakeSim(folder, tower ? "drive adapter=0 target=1 vendor=TESKARO "
                                                     "product=CDR-S2 revision=1.00 block_kib=60\n"
                                                     "drive adapter=0 target=2 vendor=TESKARO "
                                                     "product=CDR-S2 revision=1.00 block_kib=60\n"
                                                   : DriveSet(0));
            const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
            words.insert(words.begin(), {"flash", image, "--yes"});
            if (tower) words.push_back("--all");
            const CliRun run = RunCli(folder, words, sim.Variables());
            EXPECT_EQ(run.Exit, 0) << run.Err;
            const std::string both = run.Out + run.Err;
            EXPECT_EQ(both.find(lockNote) != std::string::npos, row.Notes) << run.Err;
            // A tower tells no Open report: each drive's outcome says what was written.
            EXPECT_EQ(both.find("File Open OK") != std::string::npos, row.Notes && !tower)
                << run.Out << run.Err;
            EXPECT_EQ(both.find("writing " + image) != std::string::npos, row.Steps) << both;
            EXPECT_EQ(both.find("block 8 of 8 sent\n") != std::string::npos, row.Steps) << both;
            EXPECT_NE(both.find("DOWNLOAD OK!!"), std::string::npos) << both;
        }
    }
}

// A drive that could not store the image (here a folder stands at its firmware file's name, so
// the new file can't be renamed over it, as on a full or read-only file system) fails the final
// command with a sense and keeps the firmware it had: no success is reported, and the history
// says the final command failed.
TEST(CliFlash, ADriveThatCantKeepTheImageFailsTheFinalCommand) {
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(0));
    fs::create_directories(fs::path(sim.State) / "drive-a0-t1.bin" / "in-the-way");
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const CliRun run = RunCli(folder, {"flash", image, "--yes", "--json"}, sim.Variables());
    EXPECT_EQ(run.Exit, 3) << run.Err;
    EXPECT_NE(run.Out.find("\"outcome\":\"final-command-failed\""), std::string::npos) << run.Out;
    EXPECT_NE(run.Err.find("Medium Error, Write error"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("firmware not kept"), std::string::npos) << run.Err;
    const CliRun list = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_NE(list.Out.find("1.00"), std::string::npos) << list.Out;
    EXPECT_EQ(list.Out.find("2.00"), std::string::npos) << list.Out;
    const CliRun history = RunCli(folder, {"history", "--json"}, sim.Variables());
    EXPECT_NE(history.Out.find("\"outcome\":\"final-command-failed\""), std::string::npos)
        << history.Out;
}

// A drive's failure is recorded with the line that said why, as stderr said it.
TEST(CliFlash, TheHistoryKeepsTheLineOfADrivesFailure) {
    for (const int failAt : {3, 9}) {
        SCOPED_TRACE(failAt);
        TempDir folder;
        const auto sim = MakeSim(folder, DriveSet(failAt));
        const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
        const CliRun run = RunCli(folder, {"flash", image, "--yes"}, sim.Variables());
        EXPECT_EQ(run.Exit, failAt == 9 ? 3 : 2) << run.Err;
        const std::string line =
            "check condition on simulated drive at adapter 0 target 1: "
            "Illegal Request, Invalid field in parameter list";
        EXPECT_NE(run.Err.find("teskaro-cli: " + line + "\n"), std::string::npos) << run.Err;
        const CliRun history = RunCli(folder, {"history", "--json"}, sim.Variables());
        EXPECT_NE(history.Out.find("\"reason\":\"" + line + "\""), std::string::npos)
            << history.Out;
    }
}

// The parts of a text drawn on a terminal: one entry a line, each the frames drawn over one
// another in it with carriage returns, their trailing blanks (left to clear a longer frame)
// taken off.
std::vector<std::vector<std::string>> Frames(const std::string& text) {
    // The outer list has one entry for each line feed, the inner one the states the reader saw one
    // after another in that line. A count of frames is thus a count of redraws.
    std::vector<std::vector<std::string>> lines;
    for (const std::string& line : Lines(text)) {
        std::vector<std::string> frames;
        std::istringstream in(line);
        // A frame that begins with a carriage return leaves an empty piece before it. Such pieces,
        // and those made of blanks alone, are dropped, so the caller counts just frames that show
        // something.
        for (std::string frame; std::getline(in, frame, '\r');) {
            while (!frame.empty() && frame.back() == ' ') frame.pop_back();
            if (!frame.empty()) frames.push_back(frame);
        }
        lines.push_back(frames);
    }
    return lines;
}

// What a test does to the terminal while the program runs, told what it has read so far.
using TerminalWatch = std::function<void(const std::string& soFar, int terminal, pid_t program)>;

// teskaro-cli with its standard error on a terminal (a pseudo-terminal the test reads, in raw
// mode so that what it receives is what the program wrote).
CliRun RunCliOnATerminal(const TempDir& folder, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, unsigned short columns = 0,
                         const TerminalWatch& watch = {}) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const std::string terminal = ptsname(master);
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    if (columns != 0) {
        const winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
        ioctl(slave, TIOCSWINSZ, &size);
    }
    const std::string outPath = folder.File("terminal-out");
    const pid_t child = testing::SpawnProgram(TESKARO_CLI_PATH, arguments, environment, "/dev/null",
                                              outPath, terminal);
    close(slave);
    CliRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (bool ended = false;;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN) != 0) {
            char chunk[4096];
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got > 0) {
                run.Err.append(chunk, static_cast<std::size_t>(got));
                if (watch) watch(run.Err, master, child);
                continue;
            }
        }
        if (ended) break;  // one more look once it has ended, for what it wrote last
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            ended = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            run.Exit = -2;
            break;
        }
    }
    close(master);
    run.Out = ReadText(outPath);
    return run;
}

// On a terminal each phase is one line redrawn in place: the blocks with their rate and the time
// left, then the final command's time, and never a percentage of a job the drive does not
// measure out.
// On a narrow terminal every frame fits in one line less a column, so no redraw wraps and
// starts a line of its own: the blocks are still one line, redrawn in place.
TEST(CliFlash, OnANarrowTerminalEveryFrameFitsItsWidth) {
    TempDir folder;
    const auto sim = MakeSim(folder,
                             "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 "
                             "revision=1.00 block_kib=60 latency_ms=20 final_ms=1200\n");
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const CliRun run = RunCliOnATerminal(folder, {"flash", image, "--yes"}, sim.Variables(), 44);
    ASSERT_EQ(run.Exit, 0) << run.Err;
    std::size_t frames = 0;
    for (const std::string& line : Lines(run.Err)) {
        std::istringstream in(line);
        for (std::string frame; std::getline(in, frame, '\r');) {
            if (frame.starts_with("teskaro-cli: ")) continue;  // a note is a line, not a frame
            EXPECT_LE(frame.size(), 43u) << frame;
            ++frames;
        }
    }
    EXPECT_GE(frames, 9u) << run.Err;
    const auto lines = Frames(run.Err);
    ASSERT_EQ(lines.size(), 2u) << run.Err;
    EXPECT_TRUE(lines[0].back().starts_with("blocks [######")) << lines[0].back();
}

// A terminal made narrower while a line is drawn (its size set, then SIGWINCH, as the kernel
// tells the terminal's programs) gets that line drawn again at once at its new width, long before
// the next block would have drawn it: the frame that follows the resize is still "0/2".
TEST(CliFlash, ALineDrawnInPlaceFollowsAResizeAtOnce) {
    TempDir folder;
    const auto sim = MakeSim(folder,
                             "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 "
                             "revision=1.00 block_kib=60 latency_ms=1500\n");
    SampleImageSpec twoBlocks;
    twoBlocks.Size = 2 * 61440 + 32768;
    twoBlocks.CommandCount = 3;
    const std::string image = folder.WriteImage("fw.bin", twoBlocks);
    std::optional<std::size_t> resizedAt;
    const auto narrow = [&](const std::string& soFar, int terminal, pid_t program) {
        if (resizedAt || soFar.find("] 0/2") == std::string::npos) return;
        const winsize size{.ws_row = 24, .ws_col = 30, .ws_xpixel = 0, .ws_ypixel = 0};
        ioctl(terminal, TIOCSWINSZ, &size);
        kill(program, SIGWINCH);
        resizedAt = soFar.size();
    };
    const CliRun run =
        RunCliOnATerminal(folder, {"flash", image, "--yes"}, sim.Variables(), 80, narrow);
    ASSERT_EQ(run.Exit, 0) << run.Err;
    ASSERT_TRUE(resizedAt.has_value()) << run.Err;
    // The rest of the blocks' line, frame by frame, as drawn (blanks and all).
    const std::string after = run.Err.substr(*resizedAt);
    std::vector<std::string> frames;
    std::istringstream in(after.substr(0, after.find('\n')));
    for (std::string frame; std::getline(in, frame, '\r');)
        if (!frame.empty()) frames.push_back(frame);
    ASSERT_GE(frames.size(), 3u) << after;  // the redraw, then blocks 1 and 2
    for (const std::string& frame : frames) EXPECT_LE(frame.size(), 29u) << frame;
    EXPECT_EQ(frames[0], "blocks [" + std::string(16, ' ') + "] 0/2") << after;
    EXPECT_TRUE(frames[1].starts_with("blocks 1/2, ")) << frames[1];
}

TEST(CliFlash, OnATerminalDrawsOneLineAPhaseWithRateTimeLeftAndTheFinalCommandsTime) {
    TempDir folder;
    const auto sim = MakeSim(folder,
                             "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 "
                             "revision=1.00 block_kib=60 latency_ms=40 final_ms=2600\n");
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const CliRun run = RunCliOnATerminal(folder, {"flash", image, "--yes"}, sim.Variables());
    ASSERT_EQ(run.Exit, 0) << run.Err;
    // Standard output is no terminal: the same results as ever.
    EXPECT_EQ(run.Out,
              "writing " + image +
                  " (TESKARO CDR-S2, revision 1.00 -> 2.00) to drive 0 (adapter 0 target 1)\n"
                  "DOWNLOAD OK!!: the drive starts on its new firmware once it is powered "
                  "off and on\n");
    EXPECT_EQ(run.Err.find('%'), std::string::npos) << run.Err;
    // No colour, no escape sequence: carriage returns and blanks redraw the line.
    EXPECT_EQ((run.Out + run.Err).find('\x1b'), std::string::npos) << run.Err;

    const auto lines = Frames(run.Err);
    ASSERT_EQ(lines.size(), 2u) << run.Err;
    // Blocks: one frame before the first and one after each of the eight.
    const auto& blocks = lines[0];
    ASSERT_EQ(blocks.size(), 9u) << run.Err;
    EXPECT_EQ(blocks[0], "blocks [" + std::string(30, ' ') + "] 0/8");
    const std::regex sending(
        R"(blocks \[#+ +\] ([1-7])/8, [0-9.]+ (B|KiB|MiB)/s, ([0-9]+) s left)");
    for (int k = 1; k <= 7; ++k) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(blocks[k], match, sending)) << blocks[k];
        EXPECT_EQ(match[1].str(), std::to_string(k));
        EXPECT_GE(std::stoi(match[3].str()), 1) << "time left is rounded up: " << blocks[k];
    }
    EXPECT_TRUE(
        std::regex_match(blocks[8], std::regex(R"(blocks \[#{30}\] 8/8, [0-9.]+ (B|KiB|MiB)/s, )"
                                               R"(took [0-9.]+ s)")))
        << blocks[8];
    // The final command: its time, counting up once a second, until the drive answers.
    const auto& final = lines[1];
    ASSERT_GE(final.size(), 3u) << run.Err;
    EXPECT_EQ(final.front(), "final command: the drive is programming its flash, 0 s so far");
    EXPECT_NE(std::find(final.begin(), final.end(),
                        "final command: the drive is programming its flash, 2 s so far"),
              final.end())
        << run.Err;
    EXPECT_TRUE(
        std::regex_match(final.back(), std::regex(R"(final command: answered after [3-9] s)")))
        << final.back();
}

TEST(TerminalLines, TellRateTimeLeftAndTimeTakenAsTheyAreKnown) {
    using std::chrono::milliseconds;
    // The elapsed time is handed to BlocksLine as a value, so rate and rounding are tested without
    // a clock and give the same text on each run.
    struct Row {
        int Sent;
        int Count;
        std::int64_t BlockBytes;
        long Ms;
        std::string Line;
    };
    // 3 of 8 blocks fill 30 * 3 / 8 = 11.25 places of the bar, drawn as 11 marks.
    const std::string bar3 = "[###########                   ]";
    // The rate is the bytes sent over the time: 3 blocks of 61440 bytes in 900 ms make 204800
    // bytes a second, which is 200 KiB. One block of 100 fills 0.3 of a place and draws no mark,
    // and its 99 remaining seconds are split into 1 min 39 s. In the last row 62.5 seconds are
    // told as 1 min 03 s.
    for (const Row& row : {
             // Nothing is known of the rate before the first block has gone.
             Row{0, 8, 61440, 0, "blocks [" + std::string(30, ' ') + "] 0/8"},
             // 5 blocks left at 300 ms each: 1.5 s, rounded up.
             Row{3, 8, 61440, 900, "blocks " + bar3 + " 3/8, 200 KiB/s, 2 s left"},
             Row{3, 8, 512, 3000, "blocks " + bar3 + " 3/8, 512 B/s, 5 s left"},
             Row{1, 100, 65536, 1000,
                 "blocks [                              ] 1/100, 64 KiB/s, "
                 "1 min 39 s left"},
             Row{8, 8, 61440, 460,
                 "blocks [" + std::string(30, '#') +
                     "] 8/8, 1.0 MiB/s, "
                     "took 0.5 s"},
             Row{8, 8, 61440, 62500,
                 "blocks [" + std::string(30, '#') +
                     "] 8/8, 8 KiB/s, took "
                     "1 min 03 s"},
         }) {
        EXPECT_EQ(cli::BlocksLine(row.Sent, row.Count, row.BlockBytes, milliseconds(row.Ms)),
                  row.Line);
    }
    // A running time of 1499 ms is shown as 1 second, so the counter does not run ahead of the
    // time that has passed.
    EXPECT_EQ(cli::FinalCommandLine(milliseconds(1499), false),
              "final command: the drive is programming its flash, 1 s so far");
    // 125600 ms are 125.6 seconds, told as 126 and split into 2 min 06 s. The seconds keep two
    // digits once there are minutes.
    EXPECT_EQ(cli::FinalCommandLine(milliseconds(125'600), true),
              "final command: answered after 2 min 06 s");
}

// Made for a narrow terminal, a line keeps what it tells: the bar shrinks, then goes, before a
// count, a rate or a time would be cut off; the final command's seconds still show.
TEST(TerminalLines, MadeForANarrowTerminalKeepTheirNumbers) {
    using std::chrono::milliseconds;
    struct Row {
        int Sent;
        std::size_t Room;
        std::string Line;
    };
    for (const Row& row : {
             // Room enough: as wide as ever.
             Row{3, 79, "blocks [###########                   ] 3/8, 200 KiB/s, 2 s left"},
             // 43 columns (a terminal of 44): a bar of 9.
             Row{3, 43, "blocks [###      ] 3/8, 200 KiB/s, 2 s left"},
             Row{0, 43, "blocks [                              ] 0/8"},
             Row{0, 29, "blocks [                ] 0/8"},
             Row{8, 43, "blocks [#######] 8/8, 200 KiB/s, took 2.4 s"},
             // Too little room for a bar worth showing: the numbers alone.
             Row{3, 38, "blocks 3/8, 200 KiB/s, 2 s left"},
             Row{3, 20, "blocks 3/8, 200 KiB/s, 2 s left"},
         }) {
        SCOPED_TRACE(row.Room);
        const std::string line =
            cli::BlocksLine(row.Sent, 8, 61440, milliseconds(row.Sent * 300), row.Room);
        EXPECT_EQ(line, row.Line);
    }
    EXPECT_EQ(cli::FinalCommandLine(milliseconds(12'000), false, 43),
              "final command: programming, 12 s so far");
    EXPECT_EQ(cli::FinalCommandLine(milliseconds(12'000), false, 79),
              "final command: the drive is programming its flash, 12 s so far");
    EXPECT_EQ(cli::FinalCommandLine(milliseconds(3'000), true, 43),
              "final command: answered after 3 s");
}

// --quiet: the outcome alone; a failure still says why, and nothing else.
TEST(CliFlash, QuietSaysOnlyTheOutcome) {
    struct Row {
        const char* Name;
        int FailAt;
        int Exit;
        std::string Out;
        std::string Err;
    };
    // The drive's own reason comes twice in the failure text, once in the check condition line and
    // once in the outcome, so it is kept in one place here.
    const std::string sense = "Illegal Request, Invalid field in parameter list";
    for (const Row& row : {
             Row{"success", 0, 0,
                 "DOWNLOAD OK!!: the drive starts on its new firmware once it is powered off "
                 "and on\n",
                 ""},
             Row{"block_fails", 2, 2, "",
                 "teskaro-cli: check condition on simulated drive at adapter 0 target 1: " + sense +
                     "\nteskaro-cli: DOWNLOAD FAIL!!: download command 2 of 9 failed with status "
                     "0x04 (" +
                     sense +
                     "); the final command was not sent: check the drive and its connection, "
                     "then run flash again\n"},
         }) {
        TempDir folder;
        const auto sim = MakeSim(folder, DriveSet(row.FailAt));
        const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
        const CliRun run = RunCli(folder, {"flash", image, "--yes", "--quiet"}, sim.Variables());
        EXPECT_EQ(run.Exit, row.Exit) << row.Name << run.Err;
        // Both streams are compared whole: a success leaves standard error empty, without even the
        // notice of the simulated drives, and a failed block leaves standard output empty.
        EXPECT_EQ(run.Out, row.Out) << row.Name;
        EXPECT_EQ(run.Err, row.Err) << row.Name;
    }
    // Several drives at once: each drive's outcome and the tally, nothing else.
    {
        TempDir folder;
        // Two drives of the image's model, so --all has more than one to write and the tally line
        // appears.
        const auto sim = MakeSim(folder,
                                 "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 "
                                 "revision=1.00 block_kib=60 final_ms=20\n"
                                 "drive adapter=0 target=2 vendor=TESKARO product=CDR-S2 "
                                 "revision=1.00 block_kib=60 final_ms=20\n");
        const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
        const CliRun run =
            RunCli(folder, {"flash", image, "--all", "--yes", "--quiet"}, sim.Variables());
        EXPECT_EQ(run.Exit, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        auto lines = Lines(run.Out);
        // The check does not depend on which drive reports first. In sorted order the tally comes
        // first, because a digit sorts before a letter.
        std::sort(lines.begin(), lines.end());
        const std::string ok =
            ": DOWNLOAD OK!!: the drive starts on its new firmware once it is powered off and on";
        EXPECT_EQ(lines, (std::vector<std::string>{"2 of 2 drives written",
                                                   "drive 0 (adapter 0 target 1)" + ok,
                                                   "drive 1 (adapter 0 target 2)" + ok}))
            << run.Out;
    }
    // On a terminal too: nothing is drawn.
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(0));
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    // The progress would be drawn on standard error, which is a terminal here, so an empty text
    // shows that --quiet holds there too.
    const CliRun run =
        RunCliOnATerminal(folder, {"flash", image, "--yes", "--quiet"}, sim.Variables());
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
}

// --verbose: every command the drives received, the scan's included, in the order they
// received them, with the status, the sense of the one that failed, and its time.
TEST(CliFlash, VerboseTellsEveryCommandAndTheDrivesAnswer) {
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(3));
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const CliRun run = RunCli(folder, {"flash", image, "--yes", "--verbose"}, sim.Variables());
    EXPECT_EQ(run.Exit, 2) << run.Err;

    const std::regex commandLine(
        R"(teskaro-cli: adapter 0 target ([0-7]): CDB ([0-9a-f ]+), (.*): status (0x[0-9a-f]{2}) )"
        R"(\(([a-z ]+)\) after [0-9]+\.[0-9] ms(.*))");
    std::vector<std::smatch> told;
    const auto lines = Lines(run.Err);
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, commandLine)) told.push_back(match);
    }
    const auto trace = ReadTrace(sim.Trace);
    ASSERT_EQ(told.size(), trace.size()) << run.Err;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        std::string cdb = told[i][2].str();
        std::erase(cdb, ' ');
        EXPECT_EQ(cdb, trace[i].Cdb) << i;
    }
    // The scan: the disk at 0 and the drives at 1 and 3 answer, the other targets are empty.
    EXPECT_EQ(told[0][3].str(), "36 bytes in");
    EXPECT_EQ(told[0][4].str(), "0x01");
    EXPECT_EQ(told[2][4].str(), "0x82");
    EXPECT_EQ(told[2][5].str(), "no device at that target");
    // Two blocks went, the third failed with the drive's sense: the last three commands.
    const auto downloads = std::count_if(told.begin(), told.end(), [](const std::smatch& match) {
        return match[2].str().starts_with("ff");
    });
    ASSERT_EQ(downloads, 3) << run.Err;
    const std::size_t last = told.size() - 1;
    for (std::size_t i = last - 2; i < last; ++i) {
        EXPECT_EQ(told[i][1].str(), "1");
        EXPECT_EQ(told[i][3].str(), "65536 bytes out");
        EXPECT_EQ(told[i][4].str(), "0x01");
        EXPECT_EQ(told[i][6].str(), "");
    }
    EXPECT_EQ(told[last][2].str().substr(0, 2), "ff");
    EXPECT_EQ(told[last][4].str(), "0x04");
    EXPECT_EQ(told[last][5].str(), "error");
    EXPECT_EQ(told[last][6].str(),
              "; sense: Illegal Request, Invalid field in parameter list; sense bytes: 70 00 05 00 "
              "00 00 00 0a 00 00 00 00 26 00 00 00 00 00; node: simulated drive "
              "at adapter 0 target 1");
    // The progress and the outcome are said as without it.
    EXPECT_NE(run.Err.find("\nblock 2 of 8 sent\n"), std::string::npos) << run.Err;
    EXPECT_TRUE(
        lines.back().starts_with("teskaro-cli: DOWNLOAD FAIL!!: download command 3 of 9 "
                                 "failed with status 0x04"))
        << run.Err;
}

// list --verbose: the scan's INQUIRY to every target, with each answer; the list unchanged.
TEST(CliList, VerboseTellsEveryInquiryOfTheScan) {
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(0));
    const CliRun plain = RunCli(folder, {"list"}, sim.Variables());
    const CliRun run = RunCli(folder, {"list", "--verbose"}, sim.Variables());
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Out, plain.Out);
    std::string expected;
    for (int target = 0; target < 8; ++target) {
        const bool there = target == 0 || target == 1 || target == 3;
        expected += "teskaro-cli: adapter 0 target " + std::to_string(target) +
                    ": CDB 12 00 00 00 24 00, 36 bytes in: status " +
                    (there ? "0x01 (done)" : "0x82 (no device at that target)") + " after\n";
    }
    // Then each CD-ROM-class drive's list of vital product data pages, which names no serial.
    for (const int target : {1, 3})
        expected += "teskaro-cli: adapter 0 target " + std::to_string(target) +
                    ": CDB 12 01 00 00 ff 00, 255 bytes in: status 0x01 (done) after\n";
    // The times vary: each line is compared up to its time.
    std::string told;
    for (const std::string& line : Lines(run.Err))
        told += line.substr(0, line.find(" after ") + 6) + "\n";
    EXPECT_EQ(told, expected) << run.Err;
}

TEST(CliFlash, RefusesAnImageTheDownloadPlanRefusesBeforeAnyCommand) {
    struct Row {
        const char* Name;
        SampleImageSpec Spec;
        std::string ErrorWords;
    };
    const std::vector<Row> rows{
        {"last_block_larger_than_a_transfer", Spec(524288, 32, 9),
         "the last block would hold 262144 bytes"},
        {"last_block_of_one_byte", Spec(8 * 61440 + 1, 60, 9),
         "the last block would hold 1 bytes, less than 1 KiB"},
        {"last_block_of_part_kib", Spec(524388, 60, 9),
         "the last block would hold 32868 bytes, not a whole number of KiB: the final command "
         "would tell the drive 32 KiB"},
        {"twenty_commands_of_part_kib", Spec(1200000, 60, 20),
         "the last block would hold 32640 bytes, not a whole number of KiB"},
    };
    for (const auto& row : rows) {
        for (const std::vector<std::string>& extra :
             {std::vector<std::string>{"--yes"}, std::vector<std::string>{"--dry-run"},
              std::vector<std::string>{"--all", "--yes"}}) {
            SCOPED_TRACE(std::string(row.Name) + " " + extra.front());
            TempDir folder;
            const auto sim = MakeSim(folder, DriveSet(0));
            const std::string image = folder.WriteImage("fw.bin", row.Spec);
            std::vector<std::string> words{"flash", image};
            words.insert(words.end(), extra.begin(), extra.end());
            const CliRun run = RunCli(folder, words, sim.Variables());
            EXPECT_EQ(run.Exit, 1);
            EXPECT_EQ(Lines(run.Err).size(), 1u) << run.Err;
            EXPECT_NE(run.Err.find(row.ErrorWords), std::string::npos) << run.Err;
            EXPECT_EQ(CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix), 0);
        }
    }
}

// --sha256 names the digest the image must have: the bytes read are compared with it before
// anything is asked of a drive, so a file that is not the one meant is never written, on one
// drive, on many or in a dry run; the right digest, in either case of letters, changes nothing.
TEST(CliFlash, RefusesAnImageOfAnotherSha256BeforeAnyCommand) {
    TempDir folder;
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    const std::string bytes = ReadText(image);
    std::string right =
        Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::string upper = right;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string wrong = right;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--yes"}, std::vector<std::string>{"--all", "--yes"},
          std::vector<std::string>{"--dry-run"}}) {
        for (const std::string& digest : {upper, wrong}) {
            SCOPED_TRACE(extra.front() + " " + digest);
            const bool matches = digest == upper;
            TempDir runFolder;
            const auto sim = MakeSim(runFolder, DriveSet(0));
            std::vector<std::string> words{"flash", image, "--json", "--sha256", digest};
            words.insert(words.end(), extra.begin(), extra.end());
            const CliRun run = RunCli(runFolder, words, sim.Variables());
            const auto document = cli::JsonValue::parse(run.Out);
            const auto trace = ReadTrace(sim.Trace);
            if (matches) {
                EXPECT_EQ(run.Exit, 0) << run.Err;
                EXPECT_FALSE(document.contains("error")) << run.Out;
                EXPECT_EQ(document["image"]["sha256"], right) << run.Out;
                EXPECT_EQ(CountStartingWith(trace, DownloadPrefix),
                          extra.front() == "--dry-run" ? 0 : 9);
            } else {
                EXPECT_EQ(run.Exit, 1);
                EXPECT_EQ(run.Err, "teskaro-cli: refused " + image + ": its SHA-256 is " + right +
                                       ", not the " + wrong +
                                       " that --sha256 asks for; nothing was sent\n");
                EXPECT_EQ(document["error"]["code"], "image_sha256_mismatch") << run.Out;
                EXPECT_TRUE(trace.empty()) << "a drive was asked something";
            }
        }
    }
    for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'g'), std::string()}) {
        const CliRun run = RunCli(folder, {"flash", image, "--yes", "--sha256", bad}, {});
        EXPECT_EQ(run.Exit, 64) << bad;
        EXPECT_NE(run.Err.find("use the image's SHA-256 as 64 hex digits"), std::string::npos)
            << run.Err;
    }
}

// A FIFO is no image: info and flash refuse it at once, never waiting for a writer.
TEST(CliFlash, RefusesAFifoWithoutWaitingOnIt) {
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(0));
    const std::string fifo = folder.File("pipe.bin");
    // No process opens the other end. A plain open for reading would therefore wait for a writer
    // that does not come, which is the hang this test looks for.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"info", fifo},
          std::vector<std::string>{"flash", fifo, "--yes"}}) {
        SCOPED_TRACE(words[0]);
        // The limit of 20 seconds turns a program stuck on the FIFO into a failure of this test
        // instead of a stuck test run.
        const CliRun run =
            CliProcess(TESKARO_CLI_PATH, folder, words, Launch{.Environment = sim.Variables()})
                .Wait(std::chrono::seconds(20));
        EXPECT_EQ(run.Exit, 1) << "-2: it waited on the FIFO";
        EXPECT_NE(run.Err.find("it is a pipe, not a regular file"), std::string::npos) << run.Err;
    }
    EXPECT_EQ(CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix), 0);
}

// A file changed in place while the blocks go: the download stops before the next command,
// the final command is not sent, and the drive keeps its firmware.
TEST(CliFlash, StopsWithExitTwoWhenTheFileChangesWhileItIsBeingWritten) {
    TempDir folder;
    // Slow enough commands that the file is changed while blocks are still to go.
    const auto sim = MakeSim(folder,
                             "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 "
                             "revision=1.00 block_kib=60 latency_ms=400 final_ms=20\n");
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    CliProcess flash(TESKARO_CLI_PATH, folder, {"flash", image, "--yes"},
                     Launch{.Environment = sim.Variables()});
    // Waiting for the first download in the trace makes sure that the file was accepted and the
    // writing has begun. A change made earlier would be met by the check before the download
    // instead.
    ASSERT_TRUE(WaitFor([&] {
        return CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix) >= 1;
    })) << "the first block was never sent";
    // The new content has the size of the old one, so the change can't be noticed by size alone.
    // Revision and seed make the bytes differ.
    SampleImageSpec other = CdrS2Image();
    other.Revision = "3.00";
    other.Seed = 7;
    WriteSampleImage(other, image);
    const CliRun run = flash.Wait();

    EXPECT_EQ(run.Exit, 2) << run.Err;
    EXPECT_NE(run.Err.find(image + " changed while it was being written"), std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("the final command was not sent"), std::string::npos) << run.Err;
    // The exact number depends on when the change is noticed. At least one block had gone, and
    // with fewer than nine the final command can't be among them.
    const int sent = CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix);
    EXPECT_GE(sent, 1);
    EXPECT_LT(sent, 9) << "no final command";
    const CliRun list = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_NE(list.Out.find("TESKARO CDR-S2          1.00"), std::string::npos) << list.Out;
}

// A drive whose every command takes a while and whose final command takes longer, so that a
// signal or a closed pipe can be made to arrive at a chosen phase of a download.
std::string SlowDriveSet() {
    // Eight blocks at 60 ms leave nearly half a second in which to act between blocks, and the
    // final command's 1500 ms leave time to act while it runs. The set has one drive, so it is
    // drive 0.
    return "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
           "latency_ms=60 final_ms=1500\n";
}

// The program writes this line on standard error when the last phase begins. Tests wait for it
// because the trace is of no help in telling when that phase has started.
constexpr const char* FinalSentLine =
    "final command sent: waiting for the drive to program its flash";

enum class Phase { Blocks, FinalCommand };

// One disturbance at one moment of a download: a signal, or the loss of a reader. Exit and Flashed
// are separate because a drive can be written well while the program still has to report a
// problem, such as a result that nobody could receive.
struct SignalCase {
    const char* Name;
    int Signal = 0;  // sent with kill(); 0 none
    Phase When = Phase::Blocks;
    int Block = 0;         // Phase::Blocks: once the trace shows this many download commands
    // Losing standard output loses the result, which ends in exit code 5 although the drive is
    // written.
    bool OutGone = false;  // the reader of stdout goes away then
    // Losing standard error loses just progress and messages, so the run still ends with 0.
    bool ErrGone = false;  // the reader of stderr goes away then
    int Exit = 0;
    bool Flashed = true;
    std::string ErrorWords;  // on stderr, {sent} standing for the download commands sent
};

void PrintTo(const SignalCase& row, std::ostream* out) {
    *out << row.Name;
}

class CliFlashSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CliFlashSignals, OwnsItsOutcomeWhateverArrives) {
    const SignalCase& row = GetParam();
    TempDir folder;
    const auto sim = MakeSim(folder, SlowDriveSet());
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());
    // Reads the trace again on each call, so the same function serves to wait for a block and to
    // take the final count.
    auto downloads = [&] { return CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix); };

    // Only a stream whose reader is to go away is piped. The other goes to a file, which can't
    // fill up and hold the program back while the test waits for its end.
    LiveCli cli(folder, {"flash", image, "--yes"}, sim.Variables(), row.OutGone, row.ErrGone);
    // The blocks are followed through the trace. The final phase is recognised by the line the
    // program writes, which Err can read from the file or the pipe while the program runs.
    if (row.When == Phase::Blocks)
        ASSERT_TRUE(WaitFor([&] { return downloads() >= row.Block; }));
    else
        ASSERT_TRUE(WaitFor([&] { return cli.Err().find(FinalSentLine) != std::string::npos; }))
            << cli.Err();
    // The reader goes away with the program in the chosen phase, so its next write to that stream
    // finds a closed pipe. What had been written before is kept by LiveCli.
    if (row.OutGone) cli.CloseOut();
    if (row.ErrGone) cli.CloseErr();
    if (row.Signal != 0) cli.Signal(row.Signal);
    // Waits before the last look at standard error, so that the text is complete when it is
    // searched.
    const int exit = cli.Wait();
    const std::string err = cli.Err();
    EXPECT_EQ(exit, row.Exit) << err;

    const int sent = downloads();
    if (row.Flashed) {
        EXPECT_EQ(sent, 9);
    } else {
        // Stopped before the command after the one under way when the signal came.
        EXPECT_GE(sent, row.Block);
        // The count in the trace and the signal are not one step: a further command may have
        // started between them. It is allowed to finish, so one more than the row's block is
        // accepted and two more are not.
        EXPECT_LE(sent, row.Block + 1);
        EXPECT_LT(sent, 9) << "the final command was not sent";
    }
    if (!row.ErrorWords.empty()) {
        std::string words = row.ErrorWords;
        // The number of commands sent is known only after the run, so the row holds the six
        // characters {sent} in its place, and the count from the trace is put in here. This checks
        // that the program reports the same number that the drive received.
        if (const auto at = words.find("{sent}"); at != std::string::npos)
            words.replace(at, 6, std::to_string(sent));
        EXPECT_NE(err.find(words), std::string::npos) << err;
    }
    // The drive itself is asked last: a stopped download must leave the old firmware, and a
    // finished one the new, whatever the program said.
    const CliRun list = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_NE(list.Out.find(std::string("CDR-S2          ") + (row.Flashed ? "2.00" : "1.00")),
              std::string::npos)
        << list.Out;
}

// Shared by the interrupted rows. The placeholder is filled in by the test, since the exact count
// depends on when the signal arrives.
const std::string StoppedWords =
    ": {sent} of 9 download commands were sent and the final command was not";
const std::string HeldWords =
    " received while the drive runs the final command: held until the drive answers";

// SIGINT, SIGTERM and SIGHUP between blocks stop the run with exit code 4. During the final
// command they are held, because the drive is programming its flash, and the run ends with 0. A
// SIGPIPE changes neither phase, and a lost reader of standard output gives 5 after a complete
// download.
INSTANTIATE_TEST_SUITE_P(
    Phases, CliFlashSignals,
    ::testing::Values(
        SignalCase{"sigint_at_block_1", SIGINT, Phase::Blocks, 1, false, false, 4, false,
                   "interrupted by SIGINT" + StoppedWords},
        SignalCase{"sigint_at_block_5", SIGINT, Phase::Blocks, 5, false, false, 4, false,
                   "interrupted by SIGINT" + StoppedWords},
        SignalCase{"sigterm_at_block_3", SIGTERM, Phase::Blocks, 3, false, false, 4, false,
                   "interrupted by SIGTERM" + StoppedWords},
        SignalCase{"sighup_at_block_3", SIGHUP, Phase::Blocks, 3, false, false, 4, false,
                   "interrupted by SIGHUP" + StoppedWords},
        SignalCase{"sigint_during_the_final_command", SIGINT, Phase::FinalCommand, 0, false, false,
                   0, true, "SIGINT" + HeldWords},
        SignalCase{"sigterm_during_the_final_command", SIGTERM, Phase::FinalCommand, 0, false,
                   false, 0, true, "SIGTERM" + HeldWords},
        SignalCase{"sigpipe_at_block_3", SIGPIPE, Phase::Blocks, 3, false, false, 0, true, ""},
        SignalCase{"sigpipe_during_the_final_command", SIGPIPE, Phase::FinalCommand, 0, false,
                   false, 0, true, ""},
        SignalCase{"stderr_reader_gone_at_block_3", 0, Phase::Blocks, 3, false, true, 0, true, ""},
        SignalCase{"stderr_reader_gone_during_the_final_command", 0, Phase::FinalCommand, 0, false,
                   true, 0, true, ""},
        SignalCase{"stdout_reader_gone_at_block_3", 0, Phase::Blocks, 3, true, false, 5, true, ""},
        SignalCase{"stdout_reader_gone_during_the_final_command", 0, Phase::FinalCommand, 0, true,
                   false, 5, true, ""}),
    [](const auto& param) { return std::string(param.param.Name); });

// Two programs writing one drive: the second is refused with nothing sent while the first
// holds it, and the drive ends with the first one's image whole; then the second may write.
TEST(CliFlash, TwoProgramsOnOneDriveNeverMix) {
    TempDir folder;
    const auto sim = MakeSim(folder, SlowDriveSet());
    const std::string first = folder.WriteImage("first.bin", CdrS2Image());
    SampleImageSpec otherSpec = CdrS2Image();
    // A different revision and seed make the two images differ in their bytes, so the comparisons
    // with the kept file can tell which one the drive holds.
    otherSpec.Revision = "3.00";
    otherSpec.Seed = 9;
    const std::string second = folder.WriteImage("second.bin", otherSpec);
    std::vector<std::string> secondEnvironment = sim.Variables();
    // Element 2 of Variables is the trace. The second program writes its own, so its commands can
    // be counted apart, while set file and state folder stay shared, because both programs must
    // mean the same drive.
    secondEnvironment[2] = "TESKARO_SIM_TRACE=" + folder.File("trace-second");
    // The simulated drive keeps its firmware in this file of the state folder, which lets the test
    // compare all the bytes and not just the revision.
    const std::string kept = sim.State + "/drive-a0-t1.bin";

    LiveCli writer(folder, {"flash", first, "--yes"}, sim.Variables(), false, false);
    // Two downloads in the trace show that the first program holds the drive and is in the middle
    // of writing. The seven commands left take long enough for the second to run into it.
    ASSERT_TRUE(
        WaitFor([&] { return CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix) >= 2; }));
    const CliRun refused = RunCli(folder, {"flash", second, "--yes"}, secondEnvironment);
    EXPECT_EQ(refused.Exit, 1) << refused.Err;
    EXPECT_NE(refused.Err.find("another program is using the drive at adapter 0 target 1"),
              std::string::npos)
        << refused.Err;
    EXPECT_NE(refused.Err.find("nothing was sent"), std::string::npos) << refused.Err;
    // Only downloads are ruled out. The second program may scan the drives before it finds the one
    // it wants in use.
    EXPECT_EQ(CountStartingWith(ReadTrace(folder.File("trace-second")), DownloadPrefix), 0);

    // The first program has to finish as if nothing had happened, with its own nine downloads and
    // no more.
    EXPECT_EQ(writer.Wait(), 0) << writer.Err();
    EXPECT_EQ(CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix), 9);
    // Compared inside EXPECT_TRUE, so a failure prints the message and not two binary images of
    // half a megabyte.
    EXPECT_TRUE(ReadText(kept) == ReadText(first)) << "the first image, whole";

    // The refusal lasts only as long as the first program runs: the same command line now writes
    // its image over the first.
    const CliRun after = RunCli(folder, {"flash", second, "--yes"}, secondEnvironment);
    EXPECT_EQ(after.Exit, 0) << after.Err;
    EXPECT_TRUE(ReadText(kept) == ReadText(second));
}

// Can this test make namespaces of its own (root, and unshare allowed here)? Why not, or empty.
std::string WhyNoNamespaces() {
    if (geteuid() != 0) return "needs root for a mount and a network namespace of its own";
    if (std::system("unshare -m -n true >/dev/null 2>&1") != 0)
        return "unshare -m -n is refused on this machine";
    return {};
}

// One writer per drive whatever is done to the state folder's files while the first writer holds
// the drive, with the second writer in a network namespace of its own: it is refused with nothing
// sent, and the drive's trace shows the first download alone. Two writers sharing a network
// namespace, each with a folder of its own at the same path (two containers), are two drives
// and don't hold each other up.
TEST(CliFlash, OneWriterPerDriveWhateverIsDoneToTheStateFiles) {
    if (const std::string why = WhyNoNamespaces(); !why.empty()) GTEST_SKIP() << why;
    struct Row {
        const char* Name;
        // Run by sh with $1 teskaro-cli, $2 the image, $3 the state folder, $4 a file of nobody's
        // use, $5 another folder; ends by starting teskaro-cli flash.
        std::string Script;
        bool Refused;
    };
    const std::vector<Row> rows{
        {"files_deleted_then_own_network",
         R"(rm -rf -- "$3"/*; exec unshare -n "$1" flash "$2" --yes)", true},
        {"files_hidden_by_bind_mounts_in_own_network",
         R"(exec unshare -m -n sh -c 'for f in "$3"/*; do [ -f "$f" ] && mount --bind "$4" "$f"; done
            exec "$1" flash "$2" --yes' sh "$@")",
         true},
        {"own_folder_at_the_same_path",
         R"(exec unshare -m sh -c 'mount --bind "$5" "$3" && exec "$1" flash "$2" --yes' sh "$@")",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TempDir folder;
        const auto sim = MakeSim(folder, SlowDriveSet());
        const std::string first = folder.WriteImage("first.bin", CdrS2Image());
        SampleImageSpec otherSpec = CdrS2Image();
        otherSpec.Revision = "3.00";
        otherSpec.Seed = 9;
        const std::string second = folder.WriteImage("second.bin", otherSpec);
        const std::string decoy = folder.WriteBytes("decoy", "");
        const std::string otherState = folder.File("other-state");
        fs::create_directories(otherState);
        // A drive flashed once already: its firmware is kept beside whatever else the folder has.
        ASSERT_EQ(RunCli(folder, {"flash", first, "--yes"}, sim.Variables()).Exit, 0);
        fs::resize_file(sim.Trace, 0);
        std::vector<std::string> environment = sim.Variables();
        environment.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
        const std::string kept = sim.State + "/drive-a0-t1.bin";

        LiveCli writer(folder, {"flash", first, "--yes"}, sim.Variables(), false, false);
        ASSERT_TRUE(
            WaitFor([&] { return CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix) >= 2; }));
        const CliRun other = CliProcess("/bin/sh", folder,
                                        {"-c", row.Script, "sh", TESKARO_CLI_PATH, second,
                                         sim.State, decoy, otherState},
                                        Launch{.Environment = environment})
                                 .Wait();
        EXPECT_EQ(writer.Wait(), 0) << writer.Err();
        if (row.Refused) {
            EXPECT_EQ(other.Exit, 1) << other.Err;
            EXPECT_NE(other.Err.find("another program is using the drive at adapter 0 target 1"),
                      std::string::npos)
                << other.Err;
            EXPECT_EQ(CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix), 9)
                << "the first download alone";
            EXPECT_TRUE(ReadText(kept) == ReadText(first)) << "the first image, whole";
        } else {
            EXPECT_EQ(other.Exit, 0) << other.Err;
            EXPECT_EQ(CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix), 18)
                << "each drive its own download";
            EXPECT_TRUE(ReadText(kept) == ReadText(first));
            EXPECT_TRUE(ReadText(otherState + "/drive-a0-t1.bin") == ReadText(second));
        }
    }
}

// The confirmation on a terminal: the question names the image, the revisions and the drive.
TEST(CliFlash, AsksOnATerminalAndWritesOnlyAfterYes) {
    struct Row {
        const char* Name;
        std::string Answer;
        int Exit;
        int DownloadCommands;
    };
    // An empty line counts as no, in keeping with the capital N of the question. Just the answer y
    // leads to the nine downloads.
    for (const Row& row :
         {Row{"no", "n\n", 1, 0}, Row{"empty", "\n", 1, 0}, Row{"yes", "y\n", 0, 9}}) {
        TempDir folder;
        const auto sim = MakeSim(folder, DriveSet(0));
        const std::string image = folder.WriteImage("fw.bin", CdrS2Image());

        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string terminal = ptsname(master);
        // The test keeps this side open until the run is over, so the terminal does not lose its
        // last user before the program has opened it and read the answer.
        const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        // Typed ahead: the answer waits in the terminal's input, complete with its line feed,
        // until the program asks. That lets the run be a plain call that returns when the program
        // has ended.
        ASSERT_EQ(write(master, row.Answer.data(), row.Answer.size()),
                  static_cast<ssize_t>(row.Answer.size()));

        // Only standard input is the terminal here. The question goes to standard error, which the
        // run collects, so its text can be checked below.
        const CliRun run =
            RunCliWith(folder, {"flash", image},
                       Launch{.Environment = sim.Variables(), .StdinPath = terminal});
        close(slave);
        close(master);
        EXPECT_EQ(run.Exit, row.Exit) << row.Name << run.Err;
        EXPECT_TRUE(run.Err.starts_with("Write " + image +
                                        " (TESKARO CDR-S2, revision 1.00 -> 2.00) to drive 0 "
                                        "(adapter 0 target 1)? [y/N] "))
            << row.Name << run.Err;
        const auto trace = ReadTrace(sim.Trace);
        EXPECT_EQ(CountStartingWith(trace, DownloadPrefix), row.DownloadCommands) << row.Name;
        // The scan's eight, and the one that asks the held drive who it is before it is written.
        EXPECT_EQ(CountStartingWith(trace, InquiryCdb), row.DownloadCommands > 0 ? 9 : 8)
            << row.Name;
    }
}

// The question describes what will be written: a file replaced while the question waits is not
// written in its place.
TEST(CliFlash, WritesNothingButTheImageTheQuestionDescribed) {
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(0));
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);

    // Started without waiting, because the file has to be replaced between the question and the
    // answer.
    CliProcess flash(TESKARO_CLI_PATH, folder, {"flash", image},
                     Launch{.Environment = sim.Variables(), .StdinPath = terminal});
    // The result is kept and asserted only after the answer has been sent, the program has ended
    // and both sides of the terminal are closed. An ASSERT here would leave the test with the
    // program still waiting at its question.
    const bool asked =
        WaitFor([&] { return ReadText(flash.ErrPath()).find("[y/N] ") != std::string::npos; });
    // Another image for the same drive, of another size, command count and revision.
    SampleImageSpec other = CdrS2Image();
    // This image is a valid one too: 16 blocks of 61440 bytes leave 65536 for the seventeenth
    // command, just one full transfer. The refusal therefore comes from the change and not from a
    // bad plan.
    other.Size = 1048576;
    other.CommandCount = 17;
    other.Revision = "3.00";
    WriteSampleImage(other, image);
    const std::string yes = "y\n";
    // The user agrees to what the question said, so a yes must not be carried over to the file
    // that now has the name.
    EXPECT_EQ(write(master, yes.data(), yes.size()), static_cast<ssize_t>(yes.size()));
    const CliRun run = flash.Wait();
    close(slave);
    close(master);

    ASSERT_TRUE(asked) << run.Err;
    EXPECT_TRUE(run.Err.starts_with("Write " + image +
                                    " (TESKARO CDR-S2, revision 1.00 -> 2.00) to drive 0 "
                                    "(adapter 0 target 1)? [y/N] "))
        << run.Err;
    EXPECT_EQ(run.Exit, 1) << run.Err;
    EXPECT_NE(run.Err.find("changed or vanished after it was checked"), std::string::npos)
        << run.Err;
    // No download was sent, and the list below shows that the drive kept its revision.
    EXPECT_EQ(CountStartingWith(ReadTrace(sim.Trace), DownloadPrefix), 0);
    const CliRun list = RunCli(folder, {"list"}, sim.Variables());
    EXPECT_NE(list.Out.find("TESKARO CDR-S2          1.00"), std::string::npos) << list.Out;
}

// The window's handlers, in this process, against the same drive set and image: discovery, Open
// with the dialog answering the image, Download, the final command's worker and its outcome.
std::vector<std::string> WindowTrace(const TempDir& folder, const std::string& set,
                                     const std::string& image, std::string& outcome) {
    const std::string trace = folder.File("window-trace");
    const std::string state = folder.File("window-state");
    fs::create_directories(state);
    auto chosen = ChooseTransport(
        ParseSettings({.Drives = "sim:" + set, .SimState = state, .SimTrace = trace}));
    if (!chosen) throw std::runtime_error(chosen.Problem().Message());
    TransportChoice& choice = *chosen;

    FlashState flash;
    flash.TransferBuffer = AllocateTransferBuffer();
    testing::RecordingPort window;
    RunDriveDiscovery(flash, window, window, *choice.Drives);
    window.DialogAnswers.push_back(image);
    ToolButton1Click(flash, window, window);
    ToolButton2Click(flash, window, window, *choice.Drives);
    window.RunThreads();
    window.RunQueued();
    outcome = window.StaticText(StatusField::Status);
    std::vector<std::string> lines;
    for (const auto& command : ReadTrace(trace)) lines.push_back(command.Line);
    return lines;
}

class CliSameCommandsAsTheWindow : public ::testing::TestWithParam<int> {};

TEST_P(CliSameCommandsAsTheWindow, SendsTheWindowsCommandsByteForByte) {
    const int failAt = GetParam();
    TempDir folder;
    const auto sim = MakeSim(folder, DriveSet(failAt));
    const std::string image = folder.WriteImage("fw.bin", CdrS2Image());

    // The program runs first, on the state folder of MakeSim, and the window afterwards on one of
    // its own. Both therefore start from a drive with revision 1.00.
    const CliRun run = RunCli(folder, {"flash", image, "--yes"}, sim.Variables());
    std::vector<std::string> cliLines;
    for (const auto& command : ReadTrace(sim.Trace)) cliLines.push_back(command.Line);

    std::string outcome;
    const auto windowLines = WindowTrace(folder, sim.SetFile, image, outcome);
    // The window tells only OK or FAIL, while the program's exit code also says where it failed: 3
    // for the final command, which is number 9, and 2 for a block.
    EXPECT_EQ(outcome, failAt == 0 ? "OK" : "FAIL");
    EXPECT_EQ(run.Exit, failAt == 0 ? 0 : (failAt == 9 ? 3 : 2)) << run.Err;
    // Same CDBs, data lengths, data digests and statuses, in the same order.
    // The scan's eight INQUIRY commands, the one that confirms the held drive, the downloads.
    EXPECT_EQ(windowLines.size(), failAt == 3 ? 12u : 18u);
    // Whole trace lines are compared, so a difference in data or status is found even when the
    // CDBs agree. With a failure at command 3 there are 8 + 1 + 3 = 12 lines; a failure at command
    // 9 gives 18, like a success, since the final command was sent.
    EXPECT_EQ(cliLines, windowLines);
}

// The three ways a download can end: all commands succeed, a block in the middle fails, or the
// final command fails. The names are built from the number, so 3 becomes fails_at_command_3.
INSTANTIATE_TEST_SUITE_P(FailAt, CliSameCommandsAsTheWindow, ::testing::Values(0, 3, 9),
                         [](const auto& param) {
                             return param.param == 0
                                        ? std::string("success")
                                        : "fails_at_command_" + std::to_string(param.param);
                         });

}  // namespace
}  // namespace teskaro
