// teskaro-cli's flash history on simulated drives: what flash records for a success, a failed
// block and a refusal, what history shows of it in text and JSON, two flashes at once, and a
// history that can't be written.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "CliRun.h"
#include "ExpectedValue.h"
#include "FlashHistory.h"
#include "SampleImage.h"
#include "Sha256.h"
#include "TempDir.h"

namespace teskaro {
namespace {

using testing::TempDir;
using testing::ValueOrFail;

using testing::CliProcess;
using testing::CliRun;
using testing::Launch;
using testing::Lines;
using testing::ReadText;
using testing::RunCli;

// The JSON objects of an {"attempts":[...]} document, one string each (no nesting inside).
std::vector<std::string> AttemptObjects(const std::string& document) {
    std::vector<std::string> objects;
    for (std::size_t at = document.find("{\"id\":"); at != std::string::npos;
         at = document.find("{\"id\":", at + 1))
        objects.push_back(document.substr(at, document.find('}', at) - at + 1));
    return objects;
}

// The raw JSON value of key in one attempt object.
std::string Value(const std::string& object, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const auto at = object.find(marker);
    if (at == std::string::npos) return "<missing>";
    const auto start = at + marker.size();
    if (object[start] == '"') return object.substr(start, object.find('"', start + 1) - start + 1);
    return object.substr(start, object.find_first_of(",}", start) - start);
}

class HistoryCli : public ::testing::Test {
protected:
    HistoryCli() {
        std::filesystem::create_directories(state);
        WriteSampleImage(SampleImageSpec{}, image);
        SampleImageSpec other;
        other.Vendor = "OTHER";
        other.Product = "CDR-X9";
        WriteSampleImage(other, otherImage);
    }
    // A CDR-S2 at adapter 0 target 1 that fails download command failAt (0: none), and another
    // at target 3.
    std::vector<std::string> Drives(int failAt) {
        const std::string set = dir.WriteBytes(
            "set" + std::to_string(failAt) + ".drives",
            "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
            "final_ms=10 fail_at=" +
                std::to_string(failAt) +
                "\n"
                "drive adapter=0 target=3 vendor=TESKARO product=CDR-S2 revision=1.00 "
                "block_kib=60 final_ms=10\n");
        return {"TESKARO_DRIVES=sim:" + set, "TESKARO_SIM_STATE=" + state.string()};
    }

    TempDir dir;
    std::filesystem::path state = dir.Path() / "state";
    std::string image = dir.File("fw.bin");
    std::string otherImage = dir.File("other.bin");
};

TEST_F(HistoryCli, ShowsASuccessAFailedBlockAndARefusalNewestFirst) {
    EXPECT_EQ(RunCli(dir, {"flash", image, "--yes"}, Drives(0)).Exit, 0);
    EXPECT_EQ(RunCli(dir, {"flash", image, "--yes"}, Drives(3)).Exit, 2);
    EXPECT_EQ(RunCli(dir, {"flash", otherImage, "--yes"}, Drives(0)).Exit, 1);
    EXPECT_TRUE(std::filesystem::exists(state / "simulated-history.db"));

    const CliRun json = RunCli(dir, {"history", "--json"}, Drives(0));
    ASSERT_EQ(json.Exit, 0) << json.Err;
    EXPECT_EQ(json.Err, "");
    const auto attempts = AttemptObjects(json.Out);
    ASSERT_EQ(attempts.size(), 3u) << json.Out;
    const std::string digest = "\"" + Sha256Hex(MakeSampleImage(SampleImageSpec{})) + "\"";
    struct Expected {
        const char* Outcome;
        const char* Sent;
        const char* Failed;
        const char* Status;
        const char* Adapter;
        const char* Sense;
    };
    // The simulated drive answers a failed command with ILLEGAL REQUEST, as the kernel's target
    // would send it.
    const Expected expected[] = {
        {"\"refused\"", "0", "null", "null", "null", "null"},
        {"\"command-failed\"", "3", "3", "4", "0",
         "\"Illegal Request, Invalid field in parameter list\""},
        {"\"done\"", "9", "null", "1", "0", "null"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(attempts[i]);
        EXPECT_EQ(Value(attempts[i], "outcome"), expected[i].Outcome);
        EXPECT_EQ(Value(attempts[i], "commands_sent"), expected[i].Sent);
        EXPECT_EQ(Value(attempts[i], "failed_command"), expected[i].Failed);
        EXPECT_EQ(Value(attempts[i], "status"), expected[i].Status);
        EXPECT_EQ(Value(attempts[i], "adapter"), expected[i].Adapter);
        EXPECT_EQ(Value(attempts[i], "front_end"), "\"cli\"");
        EXPECT_EQ(Value(attempts[i], "command_count"), "9");
        EXPECT_EQ(Value(attempts[i], "sense"), expected[i].Sense);
    }
    EXPECT_EQ(Value(attempts[1], "image"), "\"" + image + "\"");
    EXPECT_EQ(Value(attempts[1], "image_sha256"), digest);
    EXPECT_EQ(Value(attempts[2], "image_sha256"), digest);
    EXPECT_EQ(Value(attempts[2], "revision_before"), "\"1.00\"");
    EXPECT_EQ(Value(attempts[2], "revision_installed"), "\"2.00\"");
    EXPECT_EQ(Value(attempts[1], "revision_before"), "\"2.00\"") << "the drive took the image";
    EXPECT_NE(attempts[0].find("\"reason\":\"no listed drive is a \\\"OTHER   CDR-X9"),
              std::string::npos);

    const CliRun text = RunCli(dir, {"history"}, Drives(0));
    ASSERT_EQ(text.Exit, 0) << text.Err;
    std::vector<std::string> headers;
    for (const auto& line : Lines(text.Out))
        if (!line.empty() && line[0] != ' ') headers.push_back(line.substr(line.rfind("  ") + 2));
    EXPECT_EQ(headers, (std::vector<std::string>{"refused", "command-failed", "done"}));
    EXPECT_NE(text.Out.find("download command 3 of 9 failed with status 0x04"), std::string::npos)
        << text.Out;
    EXPECT_NE(text.Out.find("adapter 0 target 1  TESKARO CDR-S2  revision 1.00"), std::string::npos)
        << text.Out;

    const CliRun limited = RunCli(dir, {"history", "--json", "--limit", "1"}, Drives(0));
    ASSERT_EQ(AttemptObjects(limited.Out).size(), 1u);
    EXPECT_EQ(Value(AttemptObjects(limited.Out)[0], "outcome"), "\"refused\"");
}

TEST_F(HistoryCli, NothingRecordedYetIsAnEmptyHistory) {
    const CliRun text = RunCli(dir, {"history"}, Drives(0));
    EXPECT_EQ(text.Exit, 0);
    EXPECT_EQ(text.Out, "no download attempt has been recorded yet\n");
    const CliRun json = RunCli(dir, {"history", "--json"}, Drives(0));
    EXPECT_EQ(json.Exit, 0);
    EXPECT_EQ(json.Out, "{\"version\":1,\"attempts\":[],\"damaged\":0}\n");
    EXPECT_FALSE(std::filesystem::exists(state / "simulated-history.db")) << "reading makes none";

    const CliRun bad = RunCli(dir, {"history", "--limit", "0"}, Drives(0));
    EXPECT_EQ(bad.Exit, 64) << "a usage error";
    EXPECT_NE(bad.Err.find("--limit"), std::string::npos);
}

// A history of count attempts written by the program's own store, one a minute, the last
// recorded the newest; gives the ids newest first.
std::vector<std::int64_t> WriteAttempts(const std::filesystem::path& path, int count) {
    auto history = ValueOrFail(OpenHistory(path));
    std::vector<std::int64_t> ids;
    if (!history) return ids;
    DownloadAttempt attempt;
    attempt.FrontEnd = "cli";
    attempt.Adapter = 0;
    attempt.Target = 1;
    attempt.Model = "TESKARO CDR-S2";
    attempt.ImagePath = "/home/user/fw.bin";
    attempt.ImageSha256 = std::string(64, 'e');
    attempt.CommandCount = 9;
    attempt.CommandsSent = 9;
    attempt.Outcome = AttemptOutcome::Done;
    const auto start = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    for (int k = 0; k < count; ++k) {
        attempt.Started = start + std::chrono::minutes(k);
        ids.insert(ids.begin(), ValueOrFail(history->Record(attempt)));
    }
    return ids;
}

// The ids of a history --json document's attempts, in its order.
std::vector<std::int64_t> DocumentIds(const nlohmann::json& document) {
    std::vector<std::int64_t> ids;
    for (const auto& attempt : document["attempts"]) ids.push_back(attempt["id"]);
    return ids;
}

// More attempts than fit in one write of the output: --limit all shows every one, newest first,
// in lines and in one document; without it, the newest 20.
TEST_F(HistoryCli, LimitAllShowsEveryAttemptNewestFirstAsLinesAndAsOneDocument) {
    const auto path = state / "simulated-history.db";
    const std::vector<std::int64_t> ids = WriteAttempts(path, 600);
    ASSERT_EQ(ids.size(), 600u);

    const CliRun json = RunCli(dir, {"history", "--json", "--limit", "all"}, Drives(0));
    ASSERT_EQ(json.Exit, 0) << json.Err;
    ASSERT_GT(json.Out.size(), 128u * 1024) << "the output spans several writes";
    const auto document = nlohmann::json::parse(json.Out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << json.Out.substr(json.Out.size() - 200);
    EXPECT_EQ(DocumentIds(document), ids);
    EXPECT_EQ(document["damaged"], 0);
    EXPECT_EQ(document["version"], 1);

    const CliRun text = RunCli(dir, {"history", "--limit", "all"}, Drives(0));
    ASSERT_EQ(text.Exit, 0) << text.Err;
    const auto lines = Lines(text.Out);
    std::vector<std::int64_t> shown;
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (k == 0 || lines[k - 1].empty()) shown.push_back(std::stoll(lines[k]));
    EXPECT_EQ(shown, ids) << "each attempt's first line names it, a blank line before the next";

    const CliRun newest = RunCli(dir, {"history", "--json"}, Drives(0));
    ASSERT_EQ(newest.Exit, 0) << newest.Err;
    EXPECT_EQ(DocumentIds(nlohmann::json::parse(newest.Out)),
              std::vector<std::int64_t>(ids.begin(), ids.begin() + 20));
}

// A database found damaged part way through the rows, once attempts are out already: what was
// shown stays, the document still ends as a document and says why it ends there, and the exit
// code says the history was not read whole.
TEST_F(HistoryCli, DamageFoundAfterTheFirstAttemptsEndsTheDocumentWithTheError) {
    const auto path = state / "simulated-history.db";
    const std::vector<std::int64_t> ids = WriteAttempts(path, 600);
    ASSERT_EQ(ids.size(), 600u);
    // The table's first leaf holds the oldest rows, read last: it is overwritten.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* page = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT pageno, (SELECT page_size FROM pragma_page_size) FROM "
                                 "dbstat WHERE name = 'attempts' AND pagetype = 'leaf' "
                                 "ORDER BY path LIMIT 1",
                                 -1, &page, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(page), SQLITE_ROW);
    const auto pageNumber = sqlite3_column_int64(page, 0);
    const auto pageSize = sqlite3_column_int64(page, 1);
    sqlite3_finalize(page);
    sqlite3_close(db);  // the last connection: the log is written back into the file
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((pageNumber - 1) * pageSize);
        const std::string garbage(static_cast<std::size_t>(pageSize), '\xff');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        ASSERT_TRUE(file.good());
    }

    const CliRun json = RunCli(dir, {"history", "--json", "--limit", "all"}, Drives(0));
    EXPECT_EQ(json.Exit, 1);
    EXPECT_NE(json.Err.find("can't read the flash history"), std::string::npos) << json.Err;
    const auto document = nlohmann::json::parse(json.Out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << json.Out.substr(json.Out.size() - 300);
    const std::vector<std::int64_t> shown = DocumentIds(document);
    ASSERT_GT(shown.size(), 0u) << "the first attempts were out before the damage was found";
    ASSERT_LT(shown.size(), ids.size());
    EXPECT_EQ(shown, std::vector<std::int64_t>(ids.begin(), ids.begin() + shown.size()));
    EXPECT_EQ(document["error"]["code"], "history_unreadable") << document["error"];
    EXPECT_EQ(document["error"]["cause"], "damaged") << document["error"];
    EXPECT_FALSE(document.contains("damaged")) << "no count of a read that did not end";

    const CliRun text = RunCli(dir, {"history", "--limit", "all"}, Drives(0));
    EXPECT_EQ(text.Exit, 1);
    EXPECT_NE(text.Out.find(std::to_string(ids.front()) + "  "), std::string::npos);
    EXPECT_NE(text.Err.find("move it aside"), std::string::npos) << text.Err;
}

TEST_F(HistoryCli, TwoFlashesAtOnceAreBothRecorded) {
    CliProcess first(TESKARO_CLI_PATH, dir, {"flash", image, "--yes", "--drive", "0"},
                     Launch{.Environment = Drives(0)});
    CliProcess second(TESKARO_CLI_PATH, dir, {"flash", image, "--yes", "--drive", "1"},
                      Launch{.Environment = Drives(0)});
    const CliRun one = first.Wait();
    const CliRun two = second.Wait();
    EXPECT_EQ(one.Exit, 0) << one.Err;
    EXPECT_EQ(two.Exit, 0) << two.Err;
    EXPECT_EQ(one.Err.find("flash history"), std::string::npos) << one.Err;
    EXPECT_EQ(two.Err.find("flash history"), std::string::npos) << two.Err;

    const auto attempts = AttemptObjects(RunCli(dir, {"history", "--json"}, Drives(0)).Out);
    ASSERT_EQ(attempts.size(), 2u);
    std::vector<std::string> targets;
    for (const auto& attempt : attempts) {
        EXPECT_EQ(Value(attempt, "outcome"), "\"done\"");
        targets.push_back(Value(attempt, "target"));
    }
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"1", "3"}));
}

// A flash killed outright says nothing more, but its row says how far the drive got, give or
// take the last second: written at the first block and then once a second, by one drive's
// flash and by every drive of a flash of several at once.
TEST_F(HistoryCli, AFlashKilledOutrightLeavesARowThatSaysHowFarTheDriveGot) {
    struct Row {
        const char* Name;
        std::vector<std::string> Choice;
        std::size_t Drives;
    };
    const Row rows[] = {{"one drive", {"--drive", "0"}, 1}, {"every drive at once", {"--all"}, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TempDir run;
        const std::filesystem::path trace = run.Path() / "trace.jsonl";
        const std::string set = run.WriteBytes(
            "slow.drives",
            "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
            "latency_ms=250\n"
            "drive adapter=0 target=3 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
            "latency_ms=250\n");
        const std::vector<std::string> environment = {
            "TESKARO_DRIVES=sim:" + set, "TESKARO_SIM_STATE=" + (run.Path() / "state").string(),
            "TESKARO_SIM_TRACE=" + trace.string()};
        std::vector<std::string> arguments = {"flash", image, "--yes"};
        arguments.insert(arguments.end(), row.Choice.begin(), row.Choice.end());
        CliProcess flash(TESKARO_CLI_PATH, dir, arguments, Launch{.Environment = environment});
        // The download commands the drives have answered.
        const auto answered = [&trace] {
            std::ifstream in(trace);
            int count = 0;
            for (std::string line; std::getline(in, line);)
                if (line.find("\"cdb\":\"ff") != std::string::npos) ++count;
            return count;
        };
        const int enough = 5 * static_cast<int>(row.Drives);
        for (int i = 0; i < 200 && answered() < enough && flash.Running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GE(answered(), enough);
        ::kill(flash.Pid(), SIGKILL);
        flash.Wait();
        const int received = answered();

        const auto attempts = AttemptObjects(RunCli(dir, {"history", "--json"}, environment).Out);
        ASSERT_EQ(attempts.size(), row.Drives);
        int recorded = 0;
        for (const auto& attempt : attempts) {
            EXPECT_EQ(Value(attempt, "outcome"), "\"interrupted\"");
            const std::string sent = Value(attempt, "commands_sent");
            ASSERT_NE(sent, "null") << attempt;
            EXPECT_GE(std::stoi(sent), 1) << attempt;
            recorded += std::stoi(sent);
        }
        // Four commands a second go to each drive: the rows may lag by up to that many each.
        EXPECT_LE(recorded, received);
        EXPECT_GE(recorded, received - 5 * static_cast<int>(row.Drives));
    }
}

TEST_F(HistoryCli, AHistoryThatCantBeWrittenIsSaidOnceAndTheFlashGoesOn) {
    struct Row {
        const char* Name;
        std::function<void()> Break;
    };
    const Row rows[] = {
        {"corrupt",
         [this] {
             std::ofstream(state / "simulated-history.db", std::ios::binary)
                 << std::string(8192, 'x');
         }},
        {"unwritable",
         [this] {
             // The state folder's history can't be made: a folder stands where it would go.
             std::filesystem::create_directories(state / "simulated-history.db");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::filesystem::remove_all(state);
        std::filesystem::create_directories(state);
        row.Break();
        const CliRun run = RunCli(dir, {"flash", image, "--yes"}, Drives(0));
        EXPECT_EQ(run.Exit, 0) << run.Err;
        std::size_t historyLines = 0;
        for (const auto& line : Lines(run.Err))
            historyLines += line.starts_with("teskaro-cli: flash history ") ? 1 : 0;
        EXPECT_EQ(historyLines, 1u) << run.Err;
        EXPECT_NE(run.Out.find("DOWNLOAD OK!!"), std::string::npos) << run.Out;
        // The drive's revision is the one its kept image's record names.
        const std::string kept = ReadText(state / "drive-a0-t1.bin");
        ASSERT_GE(kept.size(), 48u);
        EXPECT_EQ(kept.substr(kept.size() - 48 + 24, 4), "2.00");

        const CliRun history = RunCli(dir, {"history"}, Drives(0));
        EXPECT_EQ(history.Exit, 1);
        EXPECT_NE(history.Err.find("can't read the flash history"), std::string::npos);
    }
}

// The text form says what JSON says: why the program stopped an attempt, and that a program
// which was killed could not say anything.
TEST_F(HistoryCli, TheTextSaysWhyAnAttemptWasInterrupted) {
    {
        const auto history = ValueOrFail(OpenHistory(state / "simulated-history.db"));
        ASSERT_TRUE(history);
        DownloadAttempt killed;
        killed.FrontEnd = "cli";
        killed.CommandCount = 9;
        ASSERT_GT(ValueOrFail(history->Record(killed)), 0);
        DownloadAttempt stopped = killed;
        stopped.CommandsSent = 4;
        stopped.Reason = "SIGINT received: stopped before command 5 of 9";
        ASSERT_GT(ValueOrFail(history->Record(stopped)), 0);
    }
    const CliRun text = RunCli(dir, {"history"}, Drives(0));
    ASSERT_EQ(text.Exit, 0) << text.Err;
    EXPECT_NE(text.Out.find("outcome  stopped: SIGINT received: stopped before command 5 of 9; "
                            "the final command was not sent"),
              std::string::npos)
        << text.Out;
    EXPECT_NE(text.Out.find("outcome  the program ended before the outcome was known (it was "
                            "killed, or the machine stopped)"),
              std::string::npos)
        << text.Out;
}

// history reads whatever state the database is in, and advises moving it aside only when SQLite
// calls it damaged.
TEST_F(HistoryCli, ReadsAHealthyHistoryWhateverHoldsItAndAdvisesOnlyOnDamage) {
    ASSERT_EQ(RunCli(dir, {"flash", image, "--yes"}, Drives(0)).Exit, 0);
    const auto path = state / "simulated-history.db";

    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; UPDATE attempts SET duration_ms = 1", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    const CliRun locked = RunCli(dir, {"history", "--json"}, Drives(0));
    EXPECT_EQ(locked.Exit, 0) << locked.Err;
    EXPECT_EQ(AttemptObjects(locked.Out).size(), 1u) << locked.Out;
    const CliRun checkedWhileLocked = RunCli(dir, {"history", "--check"}, Drives(0));
    EXPECT_EQ(checkedWhileLocked.Exit, 0) << checkedWhileLocked.Err;
    EXPECT_NE(checkedWhileLocked.Out.find("passed SQLite's integrity check"), std::string::npos);
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);

    // A database of a later version is read by no one, and left as it is.
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    sqlite3_exec(writer, "PRAGMA user_version = 9", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    const CliRun later = RunCli(dir, {"history"}, Drives(0));
    EXPECT_EQ(later.Exit, 1);
    EXPECT_NE(later.Err.find("later version"), std::string::npos) << later.Err;
    EXPECT_EQ(later.Err.find("move it aside"), std::string::npos) << later.Err;

    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    sqlite3_exec(writer, "PRAGMA user_version = 1", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    std::filesystem::resize_file(path, 5000);
    const CliRun damaged = RunCli(dir, {"history", "--check", "--json"}, Drives(0));
    EXPECT_EQ(damaged.Exit, 1);
    EXPECT_NE(damaged.Err.find("move it aside"), std::string::npos) << damaged.Err;
}

// A history in a folder others can write, or with a file of another user's, is refused in one
// line, whatever its rows say: there another user could have planted the database, its
// write-ahead log or its index, and shown rows the user never wrote. XDG_STATE_HOME is a folder
// every user may write in (mode 1777), as on a shared machine.
class SharedHistoryCli : public HistoryCli {
protected:
    struct Row {
        const char* Name;
        std::function<void()> Arrange;
        std::string Refusal;  // the line after the program's name; empty: read as usual
    };

    void ExpectEach(const std::vector<Row>& rows) {
        ASSERT_EQ(RunCli(dir, {"flash", image, "--yes"}, Drives(0)).Exit, 0);
        using std::filesystem::perms;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.Name);
            std::filesystem::remove_all(shared);
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(shared, perms::all | perms::sticky_bit);
            std::filesystem::permissions(folder, perms::owner_all);
            std::filesystem::copy_file(state / "simulated-history.db", path);
            row.Arrange();
            for (const bool json : {false, true}) {
                std::vector<std::string> arguments{"history"};
                if (json) arguments.push_back("--json");
                const CliRun run = RunCli(dir, arguments, {"XDG_STATE_HOME=" + shared.string()});
                if (row.Refusal.empty()) {
                    EXPECT_EQ(run.Exit, 0) << run.Err;
                    if (json) {
                        EXPECT_EQ(AttemptObjects(run.Out).size(), 1u) << run.Out;
                    }
                    continue;
                }
                EXPECT_EQ(run.Exit, 1) << run.Out;
                EXPECT_EQ(Lines(run.Err), std::vector<std::string>{"teskaro-cli: " + row.Refusal});
                EXPECT_EQ(AttemptObjects(run.Out).size(), 0u) << "no row is shown: " << run.Out;
                if (json) {
                    EXPECT_NE(run.Out.find(R"("cause":"unsafe")"), std::string::npos) << run.Out;
                }
            }
        }
    }

    std::function<void()> Chmod(std::filesystem::perms perms) const {
        return [this, perms] { std::filesystem::permissions(folder, perms); };
    }
    static std::function<void()> GivenToNobody(const std::filesystem::path& file) {
        return [file] {
            if (!std::filesystem::exists(file)) std::ofstream(file) << "";
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        };
    }

    std::filesystem::path shared = dir.Path() / "shared";
    std::filesystem::path folder = shared / "teskaro";
    std::filesystem::path path = folder / "history.db";
    std::string refusing = "refusing the flash history " + path.string() + ": ";
};

TEST_F(SharedHistoryCli, AFolderOthersCanWriteInIsRefusedUnlessSticky) {
    using std::filesystem::perms;
    ExpectEach({
        {"writable_by_others", Chmod(perms::all),
         refusing + "its folder " + folder.string() + " is writable by others (mode 0777)"},
        {"writable_by_its_group",
         Chmod(perms::owner_all | perms::group_all | perms::others_read | perms::others_exec),
         refusing + "its folder " + folder.string() + " is writable by its group (mode 0775)"},
        {"world_writable_and_sticky_as_tmp", Chmod(perms::all | perms::sticky_bit), ""},
        {"write_ahead_log_is_a_link",
         [this] {
             std::filesystem::create_symlink(dir.Path() / "elsewhere", path.string() + "-wal");
         },
         refusing + "its write-ahead log " + path.string() + "-wal is a symbolic link"},
    });
}

TEST_F(SharedHistoryCli, AFileOfAnotherUsersIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    ExpectEach({
        {"folder", GivenToNobody(folder),
         refusing + "its folder " + folder.string() + " belongs to user 65534, not to this one"},
        {"database", GivenToNobody(path), refusing + "it belongs to user 65534, not to this one"},
        {"write_ahead_log", GivenToNobody(path.string() + "-wal"),
         refusing + "its write-ahead log " + path.string() +
             "-wal belongs to user 65534, not to this one"},
        {"index", GivenToNobody(path.string() + "-shm"),
         refusing + "its shared-memory index " + path.string() +
             "-shm belongs to user 65534, not to this one"},
    });
}

// A file refused before it was accepted is recorded without a digest: the program does not read
// 4 GiB to hash a file it would never send.
TEST_F(HistoryCli, ARefusedHugeFileIsRecordedWithoutADigest) {
    const std::string huge = dir.File("huge.bin");
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, 4ULL << 30);
    const CliRun run = RunCli(dir, {"flash", huge, "--yes"}, Drives(0));
    EXPECT_EQ(run.Exit, 1);
    const auto attempts = AttemptObjects(RunCli(dir, {"history", "--json"}, Drives(0)).Out);
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(Value(attempts[0], "outcome"), "\"refused\"");
    EXPECT_EQ(Value(attempts[0], "image_size"), "4294967296");
    EXPECT_EQ(Value(attempts[0], "image_sha256"), "null");
}

// Checks pred every 20 ms until it holds, for at most limit.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<DownloadAttempt> ReadRows(const std::filesystem::path& path) {
    const auto opened = OpenHistoryToRead(path);
    if (!opened || !*opened) return {};
    auto read = (*opened)->Newest(10);
    if (!read) return {};
    return std::move(read->Attempts);
}

// The final command's time is kept for each attempt whose drive answered it, by one drive's
// flash and by each drive of a tower, and never for one that stopped before it: the drives
// answer it 10 ms after it is sent.
TEST_F(HistoryCli, TheFinalCommandsTimeIsKeptForEachAttemptThatSentIt) {
    ASSERT_EQ(RunCli(dir, {"flash", image, "--yes"}, Drives(0)).Exit, 0);
    std::vector<DownloadAttempt> rows = ReadRows(state / "simulated-history.db");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].FinalCommandMs);
    EXPECT_GE(*rows[0].FinalCommandMs, 10);
    EXPECT_LE(*rows[0].FinalCommandMs, rows[0].DurationMs);

    // Target 1 fails at its third command, target 3 is written.
    ASSERT_EQ(RunCli(dir, {"flash", image, "--all", "--yes"}, Drives(3)).Exit, 2);
    rows = ReadRows(state / "simulated-history.db");
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        const DownloadAttempt& row = rows[i];
        SCOPED_TRACE("target " + std::to_string(row.Target.value_or(-1)));
        if (row.Target == 1) {
            EXPECT_EQ(row.Outcome, AttemptOutcome::CommandFailed);
            EXPECT_FALSE(row.FinalCommandMs);
        } else {
            EXPECT_EQ(row.Outcome, AttemptOutcome::Done);
            ASSERT_TRUE(row.FinalCommandMs);
            EXPECT_GE(*row.FinalCommandMs, 10);
        }
    }
}

// Each attempt shows its final command's time where it has one, as a number in the document and
// on the line of commands sent, and null or nothing where the drive never answered it: a done
// attempt, a failed final command (the drive answered, with a failure) and a failed block.
TEST_F(HistoryCli, ShowsEachAttemptsFinalCommandTimeWhereItHasOne) {
    struct Row {
        AttemptOutcome Outcome;
        int Sent;
        std::optional<std::int64_t> FinalMs;
        const char* Json;
        const char* SentLine;
    };
    const Row rows[] = {
        // Oldest first, as recorded; shown newest first.
        {AttemptOutcome::Done, 9, 8'734, "8734",
         "   sent     9 of 9 commands in 9100 ms, final command answered in 8734 ms"},
        {AttemptOutcome::FinalCommandFailed, 9, 0, "0",
         "   sent     9 of 9 commands in 9100 ms, final command answered in 0 ms"},
        {AttemptOutcome::CommandFailed, 3, std::nullopt, "null",
         "   sent     3 of 9 commands in 9100 ms"},
    };
    {
        const auto history = ValueOrFail(OpenHistory(state / "simulated-history.db"));
        ASSERT_TRUE(history);
        for (const Row& row : rows) {
            DownloadAttempt attempt;
            attempt.FrontEnd = "cli";
            attempt.Adapter = 0;
            attempt.Target = 1;
            attempt.Model = "TESKARO CDR-S2";
            attempt.CommandCount = 9;
            attempt.CommandsSent = row.Sent;
            attempt.FailedCommand = row.Outcome == AttemptOutcome::Done ? 0 : row.Sent;
            attempt.Status = row.Outcome == AttemptOutcome::Done ? 1 : 4;
            attempt.Outcome = row.Outcome;
            attempt.DurationMs = 9'100;
            attempt.FinalCommandMs = row.FinalMs;
            ASSERT_GT(ValueOrFail(history->Record(attempt)), 0);
        }
    }
    const CliRun json = RunCli(dir, {"history", "--json"}, Drives(0));
    ASSERT_EQ(json.Exit, 0) << json.Err;
    const auto attempts = AttemptObjects(json.Out);
    ASSERT_EQ(attempts.size(), 3u) << json.Out;
    const CliRun text = RunCli(dir, {"history"}, Drives(0));
    ASSERT_EQ(text.Exit, 0) << text.Err;
    std::vector<std::string> sentLines;
    for (const auto& line : Lines(text.Out))
        if (line.starts_with("   sent ")) sentLines.push_back(line);
    ASSERT_EQ(sentLines.size(), 3u) << text.Out;
    for (std::size_t i = 0; i < 3; ++i) {
        const Row& row = rows[2 - i];
        SCOPED_TRACE(attempts[i]);
        EXPECT_EQ(Value(attempts[i], "final_command_ms"), row.Json);
        EXPECT_EQ(sentLines[i], row.SentLine);
    }
}

// A tmpfs of 2 MiB at folder, in a mount namespace of this test process's own, so that nothing
// outside sees it and it goes with the process; why not, when it can't be had (no root).
std::string MountSmallTmpfs(const std::filesystem::path& folder) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") != 0)
        return std::string("mount tmpfs: ") + std::strerror(errno);
    return {};
}

// What holds the history when the outcome is known, and lets it go again.
struct Obstacle {
    const char* Name;
    std::function<void(const std::filesystem::path& state)> Take;
    std::function<void(const std::filesystem::path& state)> Release;
};

// Fills the file system at `at`.
void FillTheDisk(const std::filesystem::path& at) {
    const std::string block(65536, '\0');
    std::ofstream filler(at / "filler", std::ios::binary);
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
}

// The simulated drive keeps its image beside the history, and one that can't keep what it
// programs fails the final command: it is given the image it already keeps, which leaves it
// nothing to write on the full disk, so only the history finds no room.
void KeepAlready(const std::filesystem::path& at, const std::string& image) {
    std::filesystem::copy_file(image, at / "drive-a0-t1.bin");
    std::filesystem::permissions(at / "drive-a0-t1.bin", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
}

// The flash succeeds while another program holds the history's write lock, or the disk it is on
// has filled, from before the final command's answer: DOWNLOAD OK is said at once (the program
// still running, waiting for the history), and the row says "done" once the way is free.
TEST_F(HistoryCli, ASuccessIsShownAtOnceAndRecordedOnceTheHistoryIsFreeAgain) {
    std::filesystem::create_directories(dir.Path() / "small");
    const std::string whyNoTmpfs = MountSmallTmpfs(dir.Path() / "small");
    if (!whyNoTmpfs.empty()) GTEST_SKIP() << "no small file system to fill: " << whyNoTmpfs;

    sqlite3* locker = nullptr;
    const Obstacle obstacles[] = {
        {"a write lock",
         [&locker](const std::filesystem::path& at) {
             ASSERT_EQ(sqlite3_open((at / "simulated-history.db").c_str(), &locker), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE; UPDATE attempts SET id = id", nullptr,
                                    nullptr, nullptr),
                       SQLITE_OK);
         },
         [&locker](const std::filesystem::path&) {
             sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr);
             sqlite3_close(locker);
         }},
        {"a full disk", FillTheDisk,
         [](const std::filesystem::path& at) { std::filesystem::remove(at / "filler"); }},
    };
    const auto at = dir.Path() / "small";
    const std::string set = dir.WriteBytes(
        "slow.drives",
        "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
        "final_ms=1500\n");
    for (const Obstacle& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.Name);
        for (const auto& entry : std::filesystem::directory_iterator(at))
            std::filesystem::remove_all(entry.path());
        KeepAlready(at, image);
        CliProcess flash(TESKARO_CLI_PATH, dir, {"flash", image, "--yes"},
                         Launch{.Environment = {"TESKARO_DRIVES=sim:" + set,
                                                "TESKARO_SIM_STATE=" + at.string()}});
        const auto history = at / "simulated-history.db";
        ASSERT_TRUE(
            WaitUntil([&] { return ReadRows(history).size() == 1; }, std::chrono::seconds(30)));
        obstacle.Take(at);
        ASSERT_TRUE(
            WaitUntil([&] { return flash.OutSoFar().find("DOWNLOAD OK!!") != std::string::npos; },
                      std::chrono::seconds(30)));
        EXPECT_TRUE(flash.Running()) << "the outcome waited for the history";
        obstacle.Release(at);
        const CliRun run = flash.Wait();
        EXPECT_EQ(run.Exit, 0) << run.Err;
        EXPECT_EQ(run.Err.find("still reads"), std::string::npos) << run.Err;
        const auto rows = ReadRows(history);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Outcome, AttemptOutcome::Done);
    }
    ::umount2(at.c_str(), MNT_DETACH);
}

// The disk stays full past the retries: the flash still says DOWNLOAD OK and exits 0, and says
// once that its row still reads "interrupted" although it succeeded.
TEST_F(HistoryCli, ASuccessWhoseRowCantBeWrittenSaysSoAndStillExitsZero) {
    std::filesystem::create_directories(dir.Path() / "small");
    const std::string whyNoTmpfs = MountSmallTmpfs(dir.Path() / "small");
    if (!whyNoTmpfs.empty()) GTEST_SKIP() << "no small file system to fill: " << whyNoTmpfs;
    const auto at = dir.Path() / "small";
    const std::string set = dir.WriteBytes(
        "slow.drives",
        "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
        "final_ms=1500\n");
    KeepAlready(at, image);
    CliProcess flash(
        TESKARO_CLI_PATH, dir, {"flash", image, "--yes"},
        Launch{.Environment = {"TESKARO_DRIVES=sim:" + set, "TESKARO_SIM_STATE=" + at.string()}});
    const auto history = at / "simulated-history.db";
    ASSERT_TRUE(WaitUntil([&] { return ReadRows(history).size() == 1; }, std::chrono::seconds(30)));
    FillTheDisk(at);
    const CliRun run = flash.Wait();
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Out.find("DOWNLOAD OK!!"), std::string::npos) << run.Out;
    std::size_t lost = 0;
    for (const auto& line : Lines(run.Err))
        lost += line.find("still reads \"interrupted\", although the flash succeeded") !=
                        std::string::npos
                    ? 1
                    : 0;
    EXPECT_EQ(lost, 1u) << run.Err;
    const auto rows = ReadRows(history);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Outcome, AttemptOutcome::Interrupted);
    ::umount2(at.c_str(), MNT_DETACH);
}

// Once the drive has answered the final command, a signal is no longer said to be held until it
// answers: with --poweroff the program lives on for a tick after DOWNLOAD OK, and a Ctrl-C then
// only keeps the machine on.
TEST_F(HistoryCli, ASignalAfterTheDrivesAnswerIsNotSaidToBeHeld) {
    const std::string set = dir.WriteBytes(
        "slow-final.drives",
        "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 block_kib=60 "
        "final_ms=1000\n");
    CliProcess flash(TESKARO_CLI_PATH, dir, {"flash", image, "--yes", "--poweroff"},
                     Launch{.Environment = {"TESKARO_DRIVES=sim:" + set,
                                            "TESKARO_SIM_STATE=" + state.string()}});
    ASSERT_TRUE(
        WaitUntil([&] { return flash.OutSoFar().find("DOWNLOAD OK!!") != std::string::npos; },
                  std::chrono::seconds(30)));
    flash.Signal(SIGINT);
    const CliRun run = flash.Wait();
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Err.find("held until the drive answers"), std::string::npos) << run.Err;
}

}  // namespace
}  // namespace teskaro
