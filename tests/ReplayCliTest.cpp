// The recordings under tests/recordings, replayed through teskaro-cli: each gives the exit code,
// the JSON outcome and the lines of the run that was recorded, and a changed image is caught at
// its first command with the difference named.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "TempDir.h"

namespace teskaro {
namespace {

using testing::CliRun;
using testing::ReadText;
using testing::TempDir;

const std::string Recordings = TESKARO_RECORDINGS;

struct Case {
    std::string Name;
    std::vector<std::string> ImageOptions;
    std::vector<std::string> Words;
};

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const std::string& line : testing::Lines(ReadText(Recordings + "/cases"))) {
        if (line.empty() || line[0] == '#') continue;
        // NAME|image options|words[|the set it was recorded on, which a replay does without]
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
        EXPECT_GE(fields.size(), 3U) << line;
        if (fields.size() < 3) continue;
        cases.push_back({fields[0], Words(fields[1]), Words(fields[2])});
    }
    return cases;
}

// The case's image made in dir under the name its second word gives, then teskaro-cli run there
// on the replay of recording.
CliRun Replay(const TempDir& dir, const Case& run, const std::string& recording,
              const std::vector<std::string>& imageOptions) {
    EXPECT_GE(run.Words.size(), 2U);
    std::vector<std::string> make{"--output", dir.File(run.Words.at(1))};
    make.insert(make.end(), imageOptions.begin(), imageOptions.end());
    const CliRun made = testing::CliProcess(TESKARO_MKIMAGE, dir, make, {}).Wait();
    EXPECT_EQ(made.Exit, 0) << made.Err;
    return testing::RunCliWith(dir, run.Words,
                               {.Environment = {"TESKARO_DRIVES=replay:" + recording,
                                                "TESKARO_SIM_STATE=" + dir.File("state"),
                                                "XDG_STATE_HOME=" + dir.File("xdg")},
                                .Folder = dir.Path().string()});
}

// The standard error without the note on the shutdown lock: a replay takes none, being no real
// drive, where a flash of a real drive says what logind gave it on that machine.
std::string WithoutShutdownLockNote(const std::string& text) {
    std::string kept;
    for (const std::string& line : testing::Lines(text))
        if (line.find("shutdown lock") == std::string::npos) kept += line + "\n";
    return kept;
}

TEST(ReplayCli, EachRecordingGivesTheRecordedOutcome) {
    const std::vector<Case> cases = Cases();
    ASSERT_FALSE(cases.empty());
    for (const Case& run : cases) {
        SCOPED_TRACE(run.Name);
        const TempDir dir;
        const std::string base = Recordings + "/" + run.Name;
        const CliRun replayed = Replay(dir, run, base + ".jsonl", run.ImageOptions);
        EXPECT_EQ(std::to_string(replayed.Exit) + "\n", ReadText(base + ".exit"));
        EXPECT_EQ(replayed.Out, ReadText(base + ".out"));
        EXPECT_EQ(WithoutShutdownLockNote(replayed.Err),
                  WithoutShutdownLockNote(ReadText(base + ".err")));
    }
}

TEST(ReplayCli, AnotherImageIsRefusedAtItsFirstBlock) {
    const TempDir dir;
    const Case success = Cases().front();
    ASSERT_EQ(success.Name, "success");
    std::vector<std::string> other = success.ImageOptions;
    other.insert(other.end(), {"--seed", "7"});
    const CliRun replayed = Replay(dir, success, Recordings + "/success.jsonl", other);
    EXPECT_EQ(replayed.Exit, 2);
    // The first block is command 12: after the scan's eight INQUIRY commands and the drive's
    // list of vital product data pages, and the held drive's INQUIRY and page list again.
    EXPECT_NE(
        replayed.Err.find("teskaro-cli: replay: command 12 to adapter 0 target 1 differs from "
                          "the recording's line 16: the data's digest is "),
        std::string::npos)
        << replayed.Err;
    EXPECT_NE(replayed.Out.find("\"code\":\"download_failed\""), std::string::npos) << replayed.Out;
}

}  // namespace
}  // namespace teskaro
