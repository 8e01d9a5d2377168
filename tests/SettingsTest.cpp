// The environment read once into the program's settings, and the one rule for where what the
// program records is kept, over every way the environment can name a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HistoryLocation.h"
#include "Settings.h"
#include "SimTestSupport.h"
#include "StateFolder.h"

namespace teskaro {
namespace {

using testing::ScopedEnvironment;

// Each variable lands in its own setting. An empty value counts as unset, except for
// TESKARO_DRIVES, where an empty value is one the program refuses rather than the real drives.
TEST(SettingsTest, EachVariableIsReadIntoItsSetting) {
    struct Row {
        std::string Variable;
        std::optional<std::string> Settings::*Field;
    };
    const std::vector<Row> rows{
        {"TESKARO_DRIVES", &Settings::Drives},      {"TESKARO_SIM_STATE", &Settings::SimState},
        {"TESKARO_SIM_TRACE", &Settings::SimTrace}, {"TESKARO_RECORD", &Settings::Record},
        {"XDG_STATE_HOME", &Settings::StateHome},   {"HOME", &Settings::Home},
    };
    // Every variable unset to begin with, so that each row sees its own alone.
    std::vector<std::unique_ptr<ScopedEnvironment>> cleared;
    for (const Row& row : rows)
        cleared.push_back(std::make_unique<ScopedEnvironment>(row.Variable, std::nullopt));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Variable);
        {
            ScopedEnvironment set(row.Variable, "/a folder/x\n");
            const Settings read = SettingsFromEnvironment();
            for (const Row& other : rows)
                EXPECT_EQ(read.*other.Field, other.Field == row.Field
                                                 ? std::optional<std::string>("/a folder/x\n")
                                                 : std::nullopt)
                    << other.Variable;
        }
        ScopedEnvironment empty(row.Variable, "");
        const bool kept = row.Variable == "TESKARO_DRIVES";
        EXPECT_EQ(SettingsFromEnvironment().*row.Field,
                  kept ? std::optional<std::string>("") : std::nullopt);
    }
}

// The state folders the real drives and the simulated ones get, and their histories, for each
// way the environment names a folder or none; when none, the line that says why.
TEST(StateFolderTest, OneRuleForTheRealAndTheSimulatedDrives) {
    struct Row {
        Settings Given;
        std::string Real;       // the folder, or (when it starts with "!") the reason for none
        std::string Simulated;  // the same for the simulated drives
    };
    const std::string neither = "!neither XDG_STATE_HOME nor HOME is set";
    const std::string noSimState = "!TESKARO_SIM_STATE is not set, ";
    const std::string relative =
        "XDG_STATE_HOME is \"state\", not an absolute path, so it is not used, and HOME is not set";
    const std::vector<Row> rows{
        {{.StateHome = "/x", .Home = "/h"}, "/x/teskaro", "/x/teskaro"},
        {{.StateHome = "/x"}, "/x/teskaro", "/x/teskaro"},
        {{.Home = "/h"}, "/h/.local/state/teskaro", "/h/.local/state/teskaro"},
        // The XDG rules pass over a relative XDG_STATE_HOME.
        {{.StateHome = "state", .Home = "/h"},
         "/h/.local/state/teskaro",
         "/h/.local/state/teskaro"},
        {{.StateHome = "state"}, "!" + relative, noSimState + relative},
        {{}, neither, noSimState + neither.substr(1)},
        // The simulated drives' own folder is theirs alone, taken as it is written.
        {{.SimState = "/s", .StateHome = "/x", .Home = "/h"}, "/x/teskaro", "/s"},
        {{.SimState = "s"}, neither, "s"},
        // A folder's name is shown as a line can show it, whatever its bytes.
        {{.StateHome = "st\x1b[2J"},
         "!XDG_STATE_HOME is \"st\\x1b[2J\", not an absolute path, so it is not used, and HOME "
         "is not set",
         noSimState +
             "XDG_STATE_HOME is \"st\\x1b[2J\", not an absolute path, so it is not used, and "
             "HOME is not set"},
    };
    struct Kind {
        TransportKind Drives;
        std::string Row::*Expected;
        std::string History;
    };
    const std::vector<Kind> kinds{
        {TransportKind::RealDrives, &Row::Real, "history.db"},
        {TransportKind::SimulatedDrives, &Row::Simulated, "simulated-history.db"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Real + " | " + row.Simulated);
        for (const Kind& kind : kinds) {
            const std::string& expected = row.*kind.Expected;
            const auto folder = StateFolder(kind.Drives, row.Given);
            const auto history = HistoryPath(kind.Drives, row.Given);
            if (expected.starts_with('!')) {
                ASSERT_FALSE(folder) << folder->string();
                EXPECT_EQ(folder.Problem().Message(), expected.substr(1));
                ASSERT_FALSE(history);
                EXPECT_EQ(history.Problem(), folder.Problem());
            } else {
                ASSERT_TRUE(folder) << folder.Problem().Message();
                EXPECT_EQ(folder->string(), expected);
                ASSERT_TRUE(history) << history.Problem().Message();
                EXPECT_EQ(*history, std::filesystem::path(expected) / kind.History);
            }
        }
    }
}

}  // namespace
}  // namespace teskaro
