// teskaro-cli's output and its standard streams: a reader that does not read never holds back a
// drive or a signal, a stream closed at the start never becomes a file the program writes, and
// flash --json says its document whenever a signal comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Cli.h"
#include "CliRun.h"
#include "SampleImage.h"
#include "StandardStreams.h"
#include "TempDir.h"
#include "TerminalOutput.h"

namespace teskaro {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using testing::Lines;
using testing::ReadText;
using testing::TempDir;

// A pipe whose buffer the test has filled and never drains unless it says so.
class FullPipe {
public:
    FullPipe() {
        if (pipe2(ends_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // Filled without blocking, then made blocking again: the flag belongs to the pipe's
        // writing end, which the program shares.
        fcntl(ends_[1], F_SETFL, O_NONBLOCK);
        const std::string chunk(4096, 'x');
        while (write(ends_[1], chunk.data(), chunk.size()) > 0) {
        }
        fcntl(ends_[1], F_SETFL, 0);
        fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    }
    ~FullPipe() {
        for (const int end : ends_)
            if (end >= 0) close(end);
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;

    [[nodiscard]] int WriteEnd() const { return ends_[1]; }
    // The test's own writing end goes, so that the reader meets the end once the program's goes.
    void CloseWriteEnd() {
        close(ends_[1]);
        ends_[1] = -1;
    }
    // Everything in the pipe now, the filler included.
    std::string Drain() {
        std::string text;
        char buffer[65536];
        for (ssize_t got; (got = read(ends_[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

private:
    int ends_[2] = {-1, -1};
};

// What the started program's standard output and error are.
struct Stream {
    enum Kind { Closed, File, Fd } What = File;
    std::string Path;  // File: created or emptied
    int Descriptor = -1;
};

// teskaro-cli started with fork and exec, its streams exactly as given (a closed one really
// closed), and, with holdSignal, SIGINT blocked from before exec on. Returns once exec has
// happened.
pid_t StartCli(const std::vector<std::string>& words, const std::vector<std::string>& environment,
               const Stream& out, const Stream& err, bool holdSignal = false) {
    std::vector<std::string> arguments{TESKARO_CLI_PATH};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::vector<std::string> variables = environment;
    std::vector<char*> argv = testing::ExecArray(arguments);
    std::vector<char*> envp = testing::ExecArray(variables);
    int outFd = -1;
    int errFd = -1;
    for (const auto& [stream, fd] : {std::pair{&out, &outFd}, std::pair{&err, &errFd}}) {
        if (stream->What == Stream::File)
            *fd = open(stream->Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        else if (stream->What == Stream::Fd)
            *fd = stream->Descriptor;
    }
    int exec[2];
    if (pipe2(exec, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe after fork, up to exec.
        if (holdSignal) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGINT);
            sigprocmask(SIG_BLOCK, &set, nullptr);
        }
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        const Stream* streams[] = {&out, &err};
        const int fds[] = {outFd, errFd};
        for (int i = 0; i < 2; ++i) {
            if (streams[i]->What == Stream::Closed)
                close(i + 1);
            else
                dup2(fds[i], i + 1);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(exec[1]);
    char byte;
    while (read(exec[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(exec[0]);
    for (const auto& [stream, fd] : {std::pair{&out, outFd}, std::pair{&err, errFd}})
        if (stream->What == Stream::File && fd >= 0) close(fd);
    return child;
}

// Eight CDR-S2 at targets 0 to 7 in a folder of their own, with their state and trace there.
class Tower {
public:
    explicit Tower(int latencyMs, int count = 8) {
        std::string set;
        for (int target = 0; target < count; ++target)
            set += "drive adapter=0 target=" + std::to_string(target) +
                   " vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 latency_ms=" +
                   std::to_string(latencyMs) + " final_ms=20\n";
        set_ = dir_.WriteBytes("set.drives", set);
        image_ = dir_.WriteImage("fw.bin", SampleImageSpec{});
    }
    [[nodiscard]] const std::string& Image() const { return image_; }
    [[nodiscard]] std::string Trace() const { return dir_.File("trace"); }
    [[nodiscard]] std::string File(const std::string& name) const { return dir_.File(name); }
    [[nodiscard]] const TempDir& Dir() const { return dir_; }
    [[nodiscard]] std::vector<std::string> Environment() const {
        return {"TESKARO_DRIVES=sim:" + set_, "TESKARO_SIM_STATE=" + dir_.File("state"),
                "TESKARO_SIM_TRACE=" + Trace()};
    }
    // The trace's records, each line parsed; a line that is no record fails the test.
    [[nodiscard]] std::vector<Json> Records() const {
        std::vector<Json> records;
        for (const std::string& line : Lines(ReadText(Trace()))) {
            const Json record = Json::parse(line, nullptr, false);
            EXPECT_TRUE(record.is_object() && record.contains("cdb"))
                << "not a record of the drives: " << line;
            if (record.is_object()) records.push_back(record);
        }
        return records;
    }
    // The download commands in the trace, and of them the final ones (byte 5 neither 00 nor
    // ff: the final command carries the last block's KiB).
    [[nodiscard]] int DownloadCommands() const {
        int count = 0;
        for (const Json& record : Records())
            count += record.value("cdb", "").starts_with("ff") ? 1 : 0;
        return count;
    }
    [[nodiscard]] int FinalCommands() const {
        int count = 0;
        for (const Json& record : Records()) {
            const std::string cdb = record.value("cdb", "");
            const std::string byte5 = cdb.size() >= 12 ? cdb.substr(10, 2) : "";
            count += cdb.starts_with("ff") && byte5 != "00" && byte5 != "ff" ? 1 : 0;
        }
        return count;
    }
    testing::CliRun Cli(const std::vector<std::string>& words) const {
        return testing::RunCli(dir_, words, Environment());
    }

private:
    TempDir dir_;
    std::string set_;
    std::string image_;
};

// Waits for pid's exit code within patience; -2 when it had to be killed.
int ExitWithin(pid_t pid, seconds patience) {
    return testing::WaitForExit(pid, patience);
}

bool WaitUntil(const std::function<bool()>& holds, milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (!holds()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// The command's patience with a reader that never reads, and a margin for a loaded machine.
const seconds EndBound = cli::OutcomeLinesPatience + seconds(5);

// ---------------------------------------------------------------------------------------------
// A reader that does not read

TEST(StalledOutput, EveryDriveReceivesItsLastCommandWhileThePipeStaysFull) {
    Tower tower(20);
    FullPipe pipe;
    const auto started = Clock::now();
    const pid_t cli =
        StartCli({"flash", tower.Image(), "--all", "--yes"}, tower.Environment(),
                 {Stream::Fd, {}, pipe.WriteEnd()}, {Stream::Fd, {}, pipe.WriteEnd()});
    // Never read: 8 drives of 9 commands each, the final ones included.
    const bool all = WaitUntil([&] { return tower.FinalCommands() == 8; }, milliseconds(20000));
    const auto lastCommand = Clock::now() - started;
    EXPECT_TRUE(all) << tower.DownloadCommands() << " download commands while the pipe was full";
    EXPECT_EQ(tower.DownloadCommands(), 8 * 9);
    // Its outcome lines never reached anyone: no success, and no process kept forever.
    const int exit = ExitWithin(cli, EndBound);
    EXPECT_EQ(exit, cli::ExitOutputLost);
    EXPECT_LT(Clock::now() - started, lastCommand + EndBound);
    // The drives took the image: their history says so.
    const Json history = Json::parse(tower.Cli({"history", "--json"}).Out);
    ASSERT_EQ(history.at("attempts").size(), 8u) << history;
    for (const Json& attempt : history.at("attempts")) EXPECT_EQ(attempt.at("outcome"), "done");
}

TEST(StalledOutput, ASignalStopsEveryDrivePromptlyWhileThePipeStaysFull) {
    Tower tower(150);
    FullPipe pipe;
    const pid_t cli =
        StartCli({"flash", tower.Image(), "--all", "--yes"}, tower.Environment(),
                 {Stream::Fd, {}, pipe.WriteEnd()}, {Stream::Fd, {}, pipe.WriteEnd()});
    ASSERT_TRUE(WaitUntil([&] { return tower.DownloadCommands() >= 8; }, milliseconds(20000)))
        << "the drives never began";
    kill(cli, SIGINT);
    const int atSignal = tower.DownloadCommands();
    // Each drive may finish the command it is in (150 ms), and sends no other.
    std::this_thread::sleep_for(milliseconds(1500));
    const int afterwards = tower.DownloadCommands();
    EXPECT_LE(afterwards, atSignal + 8) << "the drives went on after SIGINT";
    EXPECT_LT(afterwards, 8 * 8);
    EXPECT_EQ(tower.FinalCommands(), 0);
    EXPECT_EQ(ExitWithin(cli, EndBound), cli::ExitInterrupted);
    // Each drive's attempt is recorded as interrupted.
    const Json history = Json::parse(tower.Cli({"history", "--json"}).Out);
    ASSERT_EQ(history.at("attempts").size(), 8u) << history;
    for (const Json& attempt : history.at("attempts"))
        EXPECT_EQ(attempt.at("outcome"), "interrupted") << attempt;
}

// The queue itself: a full pipe holds back no caller, a drive's progress is coalesced while
// the reader is behind, and every other line arrives, once and in order, when it reads again.
TEST(StalledOutput, ProgressIsCoalescedAndNoOtherLineIsLost) {
    FullPipe pipe;
    std::FILE* stream = fdopen(dup(pipe.WriteEnd()), "w");
    ASSERT_NE(stream, nullptr);
    constexpr int Steps = 20000;
    auto output = std::make_unique<cli::TerminalOutput>(stream, stream, cli::ProgressStyle::Lines);
    auto said = std::async(std::launch::async, [&] {
        for (int step = 1; step <= Steps; ++step) {
            for (const char* drive : {"drive 0: ", "drive 1: "})
                output->Progress(drive, "block " + std::to_string(step) + " sent");
            if (step % 5000 == 0) output->Error("line " + std::to_string(step));
        }
        output->Result("the outcome");
    });
    ASSERT_EQ(said.wait_for(seconds(20)), std::future_status::ready)
        << "a caller waited for the reader";
    output->WaitAtMost(milliseconds(200));
    const auto asked = Clock::now();
    EXPECT_FALSE(output->ResultsWritten()) << "the pipe is still full";
    EXPECT_LT(Clock::now() - asked, seconds(5));

    // The reader reads again.
    output->WaitAtMost(std::nullopt);
    std::thread reader([&] {
        std::string text;
        while (text.find("the outcome\n") == std::string::npos) {
            text += pipe.Drain();
            std::this_thread::sleep_for(milliseconds(5));
        }
        text.erase(0, text.find_first_not_of('x'));
        const std::vector<std::string> lines = Lines(text);
        std::vector<std::string> others;
        std::size_t bytes = 0;
        for (const std::string& line : lines) {
            if (line.find(" sent") == std::string::npos) others.push_back(line);
            bytes += line.size() + 1;
        }
        EXPECT_EQ(others,
                  (std::vector<std::string>{"teskaro-cli: line 5000", "teskaro-cli: line 10000",
                                            "teskaro-cli: line 15000", "teskaro-cli: line 20000",
                                            "the outcome"}));
        for (const char* drive : {"drive 0: ", "drive 1: "})
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                std::string(drive) + "block " + std::to_string(Steps) + " sent"),
                      lines.end())
                << drive << "'s newest step is kept";
        EXPECT_LT(bytes, 4 * cli::ProgressBacklog) << "progress was queued without bound";
    });
    EXPECT_TRUE(output->ResultsWritten());
    output.reset();
    reader.join();
    std::fclose(stream);
}

// ---------------------------------------------------------------------------------------------
// Streams closed at the start

struct ClosedCase {
    const char* Name;
    std::vector<std::string> Words;  // {image} stands for the image
    bool OutClosed;
    bool ErrClosed;
    int Exit;
    bool Flashed;
};

void PrintTo(const ClosedCase& row, std::ostream* out) {
    *out << row.Name;
}

class ClosedStreams : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStreams, NothingSaidLandsInAFileAndTheExitCodeTellsOfAClosedStdout) {
    const ClosedCase& row = GetParam();
    Tower tower(0, 2);
    std::vector<std::string> words;
    for (const std::string& word : row.Words)
        words.push_back(word == "{image}" ? tower.Image() : word);
    const Stream out{row.OutClosed ? Stream::Closed : Stream::File, tower.File("out")};
    const Stream err{row.ErrClosed ? Stream::Closed : Stream::File, tower.File("err")};
    const pid_t cli = StartCli(words, tower.Environment(), out, err);
    EXPECT_EQ(ExitWithin(cli, seconds(60)), row.Exit) << "-2: it hung";
    // Every line of the trace is a record of the drives (Records checks each).
    EXPECT_FALSE(tower.Records().empty());
    EXPECT_EQ(tower.FinalCommands(), row.Flashed ? 1 : 0);
    // The stream left open still has what it is for: the download's progress.
    if (!row.ErrClosed && row.OutClosed && row.Flashed) {
        EXPECT_NE(ReadText(tower.File("err")).find("block 8 of 8 sent\n"), std::string::npos);
    }
    if (row.ErrClosed && !row.OutClosed) {
        EXPECT_FALSE(ReadText(tower.File("out")).empty());
    }
}

// The helper every program calls first, in a child whose streams the test closes: each closed
// one is told and filled with /dev/null, so that the next file opened is none of them.
TEST(ClosedStandardStreams, EachClosedOneIsToldAndFilled) {
    struct Row {
        bool In, Out, Err;
    };
    for (const Row row : {Row{false, true, false}, Row{false, false, true}, Row{true, true, true},
                          Row{false, false, false}}) {
        const pid_t child = fork();
        if (child == 0) {
            if (row.In) close(0);
            if (row.Out) close(1);
            if (row.Err) close(2);
            const ClosedStandardStreams closed = OpenClosedStandardStreams();
            const int next = open("/dev/null", O_RDONLY);
            const bool filled =
                fcntl(0, F_GETFD) >= 0 && fcntl(1, F_GETFD) >= 0 && fcntl(2, F_GETFD) >= 0;
            const bool told = closed.In == row.In && closed.Out == row.Out &&
                              closed.Err == row.Err && !closed.Unfilled;
            _exit(told && filled && next > 2 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "in " << row.In << " out " << row.Out << " err " << row.Err;
    }
}

#ifdef TESKARO_WINDOW_PATH
// The window started with stderr closed: what Qt and the window say there (Qt tells of an unset
// XDG_RUNTIME_DIR, as the environment here leaves it) never lands in the drives' trace.
TEST(WindowClosedStreams, TheWindowSaysNothingIntoTheTrace) {
    Tower tower(0, 2);
    std::vector<std::string> environment = tower.Environment();
    environment.emplace_back("QT_QPA_PLATFORM=offscreen");
    std::vector<std::string> arguments{TESKARO_WINDOW_PATH};
    std::vector<char*> argv = testing::ExecArray(arguments);
    std::vector<char*> envp = testing::ExecArray(environment);
    const pid_t window = fork();
    if (window == 0) {
        const int in = open("/dev/null", O_RDWR);
        dup2(in, 0);
        dup2(in, 1);
        close(2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ASSERT_TRUE(WaitUntil([&] { return tower.Records().size() >= 2; }, milliseconds(20000)));
    // Time for the window to come up and say what it says at its start.
    std::this_thread::sleep_for(milliseconds(1500));
    kill(window, SIGKILL);
    EXPECT_EQ(ExitWithin(window, seconds(20)), -1);
    EXPECT_GE(tower.Records().size(), 2u);  // each line of the trace a record
}
#endif

INSTANTIATE_TEST_SUITE_P(
    , ClosedStreams,
    ::testing::Values(
        ClosedCase{"list_stdout", {"list"}, true, false, cli::ExitOutputLost, false},
        ClosedCase{"list_json_both", {"list", "--json"}, true, true, cli::ExitOutputLost, false},
        ClosedCase{"list_stderr", {"list"}, false, true, cli::ExitDone, false},
        ClosedCase{
            "flash_stdout", {"flash", "{image}", "--yes"}, true, false, cli::ExitOutputLost, true},
        ClosedCase{"flash_stderr", {"flash", "{image}", "--yes"}, false, true, cli::ExitDone, true},
        ClosedCase{"flash_json_stdout",
                   {"flash", "{image}", "--yes", "--json"},
                   true,
                   false,
                   cli::ExitOutputLost,
                   true},
        ClosedCase{"flash_json_both",
                   {"flash", "{image}", "--yes", "--json"},
                   true,
                   true,
                   cli::ExitOutputLost,
                   true},
        // A refusal keeps its own code: it is more than a lost report.
        ClosedCase{"flash_refused_stdout",
                   {"flash", "{image}", "--drive", "5", "--yes"},
                   true,
                   false,
                   cli::ExitRefused,
                   false}),
    [](const auto& test) { return std::string(test.param.Name); });

// ---------------------------------------------------------------------------------------------
// The document of flash --json, whenever a signal comes

void ExpectInterruptedDocument(const std::string& out, const Tower& tower) {
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    const Json document = Json::parse(lines.front(), nullptr, false);
    ASSERT_TRUE(document.is_object()) << "not a whole document: " << out;
    EXPECT_EQ(document.at("version"), 1);
    EXPECT_EQ(document.at("error").at("code"), "interrupted") << document;
    ASSERT_EQ(document.at("drives").size(), 8u) << document;
    for (const Json& drive : document.at("drives")) {
        EXPECT_EQ(drive.at("code"), "interrupted") << drive;
        EXPECT_NE(drive.at("outcome"), "done") << drive;
    }
    EXPECT_EQ(tower.FinalCommands(), 0);
}

TEST(EarlySignal, ASignalPendingAtTheFirstInstructionEndsFlashJsonWithItsDocument) {
    Tower tower(30);
    const pid_t cli =
        StartCli({"flash", tower.Image(), "--all", "--yes", "--json"}, tower.Environment(),
                 {Stream::File, tower.File("out")}, {Stream::File, tower.File("err")}, true);
    kill(cli, SIGINT);
    EXPECT_EQ(ExitWithin(cli, seconds(60)), cli::ExitInterrupted) << ReadText(tower.File("err"));
    ExpectInterruptedDocument(ReadText(tower.File("out")), tower);
    EXPECT_EQ(tower.DownloadCommands(), 0) << "it came before the first command";
}

// As soon as the program shows that it runs (the scan's first INQUIRY), long before any
// download: the moment a user's Ctrl-C at the start arrives.
TEST(EarlySignal, ASignalDuringTheScanEndsFlashJsonWithItsDocument) {
    Tower tower(30);
    const pid_t cli =
        StartCli({"flash", tower.Image(), "--all", "--yes", "--json"}, tower.Environment(),
                 {Stream::File, tower.File("out")}, {Stream::File, tower.File("err")});
    ASSERT_TRUE(WaitUntil([&] { return !ReadText(tower.Trace()).empty(); }, milliseconds(20000)));
    kill(cli, SIGINT);
    EXPECT_EQ(ExitWithin(cli, seconds(60)), cli::ExitInterrupted) << ReadText(tower.File("err"));
    ExpectInterruptedDocument(ReadText(tower.File("out")), tower);
    EXPECT_EQ(tower.DownloadCommands(), 0) << "it came before the first command";
}

// A signal while the question waits for its answer on a terminal ends flash at once, with
// nothing sent and its document whole.
TEST(EarlySignal, ASignalAtTheQuestionEndsFlashWithNothingSent) {
    for (const bool json : {false, true}) {
        Tower tower(0, 2);
        const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(grantpt(terminal), 0);
        ASSERT_EQ(unlockpt(terminal), 0);
        std::vector<std::string> words{"flash", tower.Image()};
        if (json) words.emplace_back("--json");
        testing::CliProcess cli(TESKARO_CLI_PATH, tower.Dir(), words,
                                testing::Launch{.Environment = tower.Environment(),
                                                .StdinPath = ptsname(terminal),
                                                .OutPath = tower.File("out"),
                                                .ErrPath = tower.File("err")});
        EXPECT_TRUE(WaitUntil(
            [&] { return ReadText(tower.File("err")).find("[y/N]") != std::string::npos; },
            milliseconds(20000)))
            << ReadText(tower.File("err"));
        cli.Signal(SIGINT);
        const testing::CliRun run = cli.Wait(seconds(10));
        close(terminal);
        EXPECT_EQ(run.Exit, cli::ExitInterrupted) << json << ReadText(tower.File("err"));
        EXPECT_NE(ReadText(tower.File("err"))
                      .find("interrupted by SIGINT before the download began: nothing was sent"),
                  std::string::npos)
            << ReadText(tower.File("err"));
        EXPECT_EQ(tower.DownloadCommands(), 0);
        if (json) {
            const Json document = Json::parse(ReadText(tower.File("out")), nullptr, false);
            ASSERT_TRUE(document.is_object()) << ReadText(tower.File("out"));
            EXPECT_EQ(document.at("error").at("code"), "interrupted") << document;
        }
    }
}

}  // namespace
}  // namespace teskaro
