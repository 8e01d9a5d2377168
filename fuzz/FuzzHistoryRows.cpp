// The fuzz target over the flash history's rows: a database is a file another program, a
// damaged disk or an older version of this one may have written, so every column of every row
// may hold any type and any bytes. The input becomes up to eight rows; the history reads them and
// teskaro-cli history shows them as text and as JSON. It aborts unless every row is either shown
// or counted as damaged, newest first, and unless the JSON document parses and holds exactly
// the rows shown, with every text the history shows free of control bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "Commands.h"
#include "DownloadAttempt.h"
#include "FlashHistory.h"
#include "Settings.h"
#include "TerminalOutput.h"
#include "TransportSelection.h"

namespace {

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

constexpr int IdColumn = 0;
constexpr int StartedAtColumn = 1;
constexpr int FrontEndColumn = 2;
constexpr int OutcomeColumn = 13;
constexpr std::array<const char*, 6> Outcomes{
    "done", "command-failed", "final-command-failed", "interrupted", "refused", "current"};

// One folder and one database for the whole run, emptied for every input.
struct Fixture {
    std::filesystem::path Folder;
    std::filesystem::path Database;
    sqlite3* Db = nullptr;

    Fixture() {
        char name[] = "/tmp/teskaro-fuzz-history-XXXXXX";
        Check(mkdtemp(name) != nullptr, "mkdtemp failed");
        Folder = name;
        Database = Folder / "simulated-history.db";
        // The program makes the database and its schema, as a flash would.
        Check(teskaro::OpenHistory(Database).HasValue(), "the history could not be made");
        Check(sqlite3_open(Database.c_str(), &Db) == SQLITE_OK, "sqlite3_open failed");
        setenv("TESKARO_DRIVES", "sim", 1);
        setenv("TESKARO_SIM_STATE", Folder.c_str(), 1);
    }
    ~Fixture() {
        sqlite3_close(Db);
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
};

void BindColumn(sqlite3_stmt* insert, int column, FuzzedDataProvider& input) {
    const int index = column + 1;
    // The columns a row is checked by hold what the program writes unless the input says
    // otherwise (an input that runs out still makes rows that are shown); every other column, and
    // those when it says so, anything at all.
    const bool checked = column == IdColumn || column == StartedAtColumn ||
                         column == FrontEndColumn || column == OutcomeColumn;
    if (checked && !input.ConsumeBool()) {
        if (column == IdColumn) sqlite3_bind_null(insert, index);  // the next row id
        if (column == StartedAtColumn) {
            const std::string when = "2026-12-" +
                                     std::to_string(10 + input.ConsumeIntegralInRange(0, 19)) +
                                     "T10:30:00.123Z";
            sqlite3_bind_text(insert, index, when.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (column == FrontEndColumn) sqlite3_bind_text(insert, index, "cli", -1, SQLITE_STATIC);
        if (column == OutcomeColumn)
            sqlite3_bind_text(insert, index, input.PickValueInArray(Outcomes), -1, SQLITE_STATIC);
        return;
    }
    switch (input.ConsumeIntegralInRange(0, 4)) {
        case 0:
            sqlite3_bind_null(insert, index);
            break;
        case 1:
            sqlite3_bind_int64(insert, index, input.ConsumeIntegral<std::int64_t>());
            break;
        case 2: {
            const std::string text = input.ConsumeRandomLengthString(300);
            sqlite3_bind_text(insert, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
            break;
        }
        case 3: {
            const std::string bytes = input.ConsumeRandomLengthString(300);
            sqlite3_bind_blob(insert, index, bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
            break;
        }
        default:
            sqlite3_bind_double(insert, index, input.ConsumeFloatingPoint<double>());
            break;
    }
}

// teskaro-cli history with these words, its stdout and exit code. The output writes to file
// descriptors, so stdout is a file of its own, read back afterwards.
std::pair<int, std::string> RunHistory(bool json) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::fopen("/dev/null", "w");
    Check(out != nullptr && err != nullptr, "no stream for the output");
    teskaro::cli::CliArguments arguments;
    arguments.Command = teskaro::cli::CliCommand::History;
    arguments.Json = json;
    arguments.Limit = 100;
    int code = 0;
    {
        teskaro::cli::TerminalOutput output(out, err, teskaro::cli::ProgressStyle::Lines);
        // Read as the program's start reads them: the environment set up once above.
        const teskaro::ProgramSettings settings =
            teskaro::ParseSettings(teskaro::SettingsFromEnvironment());
        code = teskaro::cli::RunHistory(arguments, settings, output);
    }
    std::string shown;
    std::rewind(out);
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, out)) > 0;)
        shown.append(chunk, got);
    std::fclose(out);
    std::fclose(err);
    return {code, shown};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    FuzzedDataProvider input(data, size);
    Check(sqlite3_exec(fixture.Db, "DELETE FROM attempts", nullptr, nullptr, nullptr) == SQLITE_OK,
          "the rows could not be emptied");

    // Every column the schema has now, however many a later version adds.
    static const int Columns = [&] {
        sqlite3_stmt* count = nullptr;
        Check(sqlite3_prepare_v2(fixture.Db, "SELECT count(*) FROM pragma_table_info('attempts')",
                                 -1, &count, nullptr) == SQLITE_OK &&
                  sqlite3_step(count) == SQLITE_ROW,
              "the columns could not be counted");
        const int columns = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
        Check(columns > OutcomeColumn, "the attempts have fewer columns than the outcome's");
        return columns;
    }();
    std::string placeholders = "?";
    for (int column = 1; column < Columns; ++column) placeholders += ",?";
    const std::string statement = "INSERT OR REPLACE INTO attempts VALUES (" + placeholders + ")";
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(fixture.Db, statement.c_str(), -1, &insert, nullptr) == SQLITE_OK,
          "the insert could not be prepared");
    const int wanted = input.ConsumeIntegralInRange(0, 8);
    for (int row = 0; row < wanted; ++row) {
        for (int column = 0; column < Columns; ++column) BindColumn(insert, column, input);
        // A row the table's constraints refuse is no row: the database never held it.
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
    }
    sqlite3_finalize(insert);

    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(fixture.Db, "SELECT count(*) FROM attempts", -1, &count, nullptr);
    Check(sqlite3_step(count) == SQLITE_ROW, "the rows could not be counted");
    const auto rows = static_cast<std::size_t>(sqlite3_column_int64(count, 0));
    sqlite3_finalize(count);

    auto history = teskaro::OpenHistoryToRead(fixture.Database);
    Check(history.HasValue(), "the history could not be opened to read");
    auto read = (*history)->Newest(100);
    Check(read.HasValue(), "the history could not be read");
    Check(read->Attempts.size() + static_cast<std::size_t>(read->Damaged) == rows,
          "a row was neither shown nor counted as damaged");
    for (std::size_t k = 0; k < read->Attempts.size(); ++k) {
        Check(read->Attempts[k].Id > 0, "an attempt shown without its row");
        if (k > 0)
            Check(read->Attempts[k - 1].Started >= read->Attempts[k].Started,
                  "attempts not newest first");
    }

    const auto [textCode, text] = RunHistory(false);
    Check(textCode == 0, "history failed on a database it could read");
    for (const char c : text)
        Check(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F),
              "history printed a control byte");

    const auto [jsonCode, json] = RunHistory(true);
    Check(jsonCode == 0, "history --json failed on a database it could read");
    const auto document = nlohmann::json::parse(json, nullptr, false);
    Check(!document.is_discarded(), "history --json printed no JSON");
    Check(document["attempts"].size() == read->Attempts.size(),
          "history --json holds other attempts than the history read");
    Check(document["damaged"] == read->Damaged, "history --json counts other damage");
    return 0;
}
