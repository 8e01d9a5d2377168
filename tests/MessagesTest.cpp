// What teskaro-cli says when something is wrong: the cause each failure is given, the one piece
// of advice that fits it and the drives in use, the JSON document every outcome gives with
// --json, and outside bytes (names, values, drive and image texts) never reaching the terminal
// raw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliRun.h"
#include "CliTexts.h"
#include "Echo.h"
#include "ExpectedValue.h"
#include "FileFailure.h"
#include "FileStream.h"
#include "FlashHistory.h"
#include "SampleImage.h"
#include "SgTransport.h"
#include "SimDriveSet.h"

namespace teskaro {
namespace {

namespace fs = std::filesystem;

// Checks teskaro-cli from outside, by exit code, stdout and stderr, and then some of its pieces in
// this process. A test that runs the program makes a Fixture folder, fills it and starts the
// program there with a chosen environment. Rows of the message table run once for the text and,
// where they carry an error code, again with --json, and both runs must tell the same story. The
// escape-byte cases share one fixture and depend on their order, since the history rows show what
// earlier flashes recorded. The last tests call the text, file and drive set functions directly.
constexpr const char* Prefix = "teskaro-cli: ";

using testing::CliRun;
using testing::Launch;
using testing::Lines;
using testing::ReadText;
using testing::ValueOrFail;

// A fixture folder every user may enter, with the files the cases name by relative paths.
class Fixture {
public:
    // Some runs are made as nobody, who must be able to enter this folder before the permissions
    // of the files in it can matter.
    Fixture() {
        chmod(dir_.Path().c_str(), 0755);
        // The umask may narrow the mode a new folder gets, so the chmod that follows sets the
        // wanted one; chmod itself is not masked.
        fs::create_directories(dir_.Path() / "state");
        // Sticky, as /tmp: every user may keep state there, and none may replace another's.
        chmod((dir_.Path() / "state").c_str(), 01777);
    }
    // This body runs before dir_ is destroyed, so the folder is open again by the time the TempDir
    // goes. In a fixture that never made a locked folder the chmod fails, and nothing depends on
    // its result.
    ~Fixture() {
        // The locked folder must be opened again before it can be removed.
        chmod((dir_.Path() / "locked").c_str(), 0755);
    }
    // The destructor changes a folder on disk, so a copy that ended early would open locked while
    // the original still needs it closed.
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    [[nodiscard]] const testing::TempDir& Dir() const { return dir_; }
    [[nodiscard]] const fs::path& Path() const { return dir_.Path(); }
    // The stream is a temporary that closes at the end of its statement, so the bytes are written
    // before the mode changes. That order lets a file be given mode 0000 and still have content,
    // and the chmod makes the mode independent of the umask. The folder part of the name must
    // exist already, because a stream that can't open says nothing here.
    void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
        std::ofstream(Path() / name, std::ios::binary) << bytes;
        chmod((Path() / name).c_str(), mode);
    }
    // Set to 0644 whatever the umask, so that a run as another user can read the image unless a
    // case closes the way to it.
    void Image(const std::string& name, const SampleImageSpec& spec = {}) const {
        WriteSampleImage(spec, (Path() / name).string());
        chmod((Path() / name).c_str(), 0644);
    }

private:
    testing::TempDir dir_;
};

// An aggregate without constructors, so a test can pass {row.Environment} or a doubly braced list
// and leave stdin and the user at their defaults. The order of the members matters to those
// callers.
struct RunOptions {
    // Entries have the form NAME=value. RunCli adds the state folder to them; nothing is inherited
    // on purpose, so HOME is unset unless a case gives it.
    std::vector<std::string> Environment;
    std::optional<std::string> Stdin{};  // bytes through a pipe; /dev/null without
    bool AsAnotherUser = false;          // as nobody when run by root, so permissions bite
};

// Runs teskaro-cli in the fixture folder with exactly the environment given.
CliRun RunCli(const Fixture& fixture, const std::vector<std::string>& arguments,
              const RunOptions& options = {}) {
    std::vector<std::string> environment = options.Environment;
    // Added after the entries a case brings. A case may name a state folder of its own, as
    // history_that_is_a_folder does with folder-history, and expects that one to count; a lookup
    // that takes the first match, as glibc's getenv does, finds it before this one.
    environment.push_back("TESKARO_SIM_STATE=" + fixture.Path().string() + "/state");
    return testing::RunCliWith(fixture.Dir(), arguments,
                               Launch{.Environment = environment,
                                      .StdinBytes = options.Stdin,
                                      .Folder = fixture.Path().string(),
                                      .AsNobody = options.AsAnotherUser});
}

// The files the table's cases name.
void MakeMessageFixtures(const Fixture& fixture) {
    // The one good image the rows share: flash rows need it so that the run gets past the image
    // and fails on the drives, and fw.bin/x uses it as a file where a folder should be.
    fixture.Image("fw.bin");
    fixture.Write("one.bin", "x");
    // Mode 0000 does not stop root, so the rows that use this file set Locked and run as nobody
    // when the tests run as root.
    fixture.Write("unreadable.bin", "x", 0000);
    // The image goes in before the folder is closed; with the order turned round, a user other
    // than root could no longer put it there.
    fs::create_directories(fixture.Path() / "locked");
    fixture.Image("locked/fw.bin");
    chmod((fixture.Path() / "locked").c_str(), 0000);
    // Each link points to the other, so following either never ends and the system gives up with
    // ELOOP. A link's target need not exist when the link is made, so the first may point to the
    // second.
    fs::create_symlink("loop2", fixture.Path() / "loop1");
    fs::create_symlink("loop1", fixture.Path() / "loop2");
    // A comment is all it holds, so the set is read without error and still describes no drive:
    // the failure comes from the scan and not from the parser.
    fixture.Write("empty.drives", "# nothing\n");
    fixture.Write("no-adapter.drives", "support adapters=0\n");
    // The drive line alone would be a usable set; ready=0 is the only thing wrong, so the message
    // must name that and nothing else.
    fixture.Write("not-ready.drives",
                  "drive adapter=0 target=1 vendor=T product=CDR-S2 revision=1\n"
                  "support ready=0\n");
    // type=0 makes the drive a disk. One such drive and two of them are separate sets because the
    // message differs: "its one drive is not" against "none of its 2 drives is".
    fixture.Write("only-a-disk.drives",
                  "drive adapter=0 target=0 type=0 vendor=T product=D revision=1\n");
    fixture.Write("two-disks.drives",
                  "drive adapter=0 target=0 type=0 vendor=T product=D revision=1\n"
                  "drive adapter=0 target=1 type=0 vendor=T product=E revision=1\n");
    // With adapters=1 only adapter 0 exists. The disk at adapter 0 is seen and is the wrong class,
    // while the CD-ROM-class drive at adapter 1 lies outside, so the advice must be about adapters
    // and not about type.
    fixture.Write("beyond-the-adapters.drives",
                  "drive adapter=0 target=0 type=0 vendor=T product=D revision=1\n"
                  "drive adapter=1 target=0 vendor=TESKARO product=CDR-S2 revision=1.00\n"
                  "support adapters=1\n");
    // A single listed drive has index 0, so --drive 1 in no_such_drive is the first index past the
    // end.
    fixture.Write("one-drive.drives",
                  "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 "
                  "block_kib=60\n");
    // Flash histories that can't be read, each in the state folder a case names.
    fs::create_directories(fixture.Path() / "folder-history/simulated-history.db");
    // The folder keeps its usual mode and only the file in it is closed, which gives
    // permission_denied; the locked folder gives folder_permission_denied instead.
    fs::create_directories(fixture.Path() / "unreadable-history");
    fixture.Write("unreadable-history/simulated-history.db", "x", 0000);
    fs::create_directories(fixture.Path() / "corrupt-history");
    // A readable regular file of 8192 x bytes passes the checks on type and permission, so the run
    // fails only when it is read as a database.
    fixture.Write("corrupt-history/simulated-history.db", std::string(8192, 'x'));
}

// ---------------------------------------------------------------------------------------------
// The table: each cause, the one line it gives on stderr and the exit code, and the document
// the same run gives with --json.

struct MessageCase {
    // Also becomes part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* Name;
    // With a Code set this must not be empty: its first word decides which shape of JSON document
    // is expected.
    std::vector<std::string> Arguments;
    std::vector<std::string> Environment;
    // Holds for both runs; asking for --json must not change the exit code.
    int Exit;
    // The same text is expected as the message of the JSON error, so a change of wording is made
    // here once for both forms.
    std::string Line;        // the whole line on stderr, after "teskaro-cli: "
    std::string Code;        // the error member's code with --json; empty: no --json
    std::string Cause{};     // the error member's cause, if any
    bool Pipe = false;       // the sample image comes through a pipe on stdin
    bool Locked = false;     // run as a user the fixture's permissions keep out
    // Written with its own trailing comma, as in "drives":[], because the expected document is
    // made by joining strings. Argument errors leave it empty, and the error member then follows
    // the version directly.
    std::string Document{};  // what the JSON document holds before its error member
    std::string Out{};       // found on stdout; empty: stdout stays empty
};

// GoogleTest finds this by the type's namespace when it prints a parameter; without it a failure
// would show the raw bytes of the struct. It must stay in the namespace of MessageCase.
void PrintTo(const MessageCase& row, std::ostream* out) {
    *out << row.Name;
}

// Linux allows 255 bytes for one name, so 300 is refused with ENAMETOOLONG before it matters
// whether the file exists.
const std::string LongName(300, 'n');  // longer than one name of a folder may be

// Rows are filled in member order and may stop early, so one that needs a late member spells out
// those before it: set_without_drives gives an empty Cause and two false flags to reach Document.
// The table is built on the first call and then handed out by reference.
const std::vector<MessageCase>& MessageCases() {
    static const std::vector<MessageCase> cases{
        // Opening or reading the image: the errno's cause, one piece of advice.
        {"not_found",
         {"info", "absent.bin"},
         {},
         1,
         "can't open absent.bin: there is no such file; check the path",
         "image_unreadable",
         "not_found"},
        {"folder_not_found",
         {"info", "nowhere/fw.bin"},
         {},
         1,
         "can't open nowhere/fw.bin: there is no folder nowhere; check the path",
         "image_unreadable",
         "not_found"},
        {"file_on_the_way",
         {"info", "fw.bin/x"},
         {},
         1,
         "can't open fw.bin/x: fw.bin on its way is not a folder; check the path",
         "image_unreadable",
         "not_a_folder"},
        {"a_folder",
         {"info", "."},
         {},
         1,
         "can't open .: it is a folder, not a regular file; name the file inside it",
         "image_unreadable",
         "not_a_regular_file"},
        {"a_pipe",
         {"info", "/dev/stdin"},
         {},
         1,
         "can't open /dev/stdin: it is a pipe, not a regular file; save it to a regular file "
         "first and name that file",
         "image_unreadable",
         "not_a_regular_file",
         true},
        {"name_too_long",
         {"info", LongName},
         {},
         1,
         "can't open " + LongName +
             ": the name is longer than the system allows; move or link the file to a shorter "
             "path",
         "image_unreadable",
         "name_too_long"},
        {"link_loop",
         {"info", "loop1"},
         {},
         1,
         "can't open loop1: too many symbolic links on its way (a link that leads back to "
         "itself?); check where the links point (ls -l)",
         "image_unreadable",
         "too_many_links"},
        {"unreadable_file",
         {"info", "unreadable.bin"},
         {},
         1,
         "can't open unreadable.bin: permission denied: you may not read it; ask its owner for "
         "read permission (ls -l shows who that is)",
         "image_unreadable",
         "permission_denied",
         false,
         true},
        {"folder_not_searchable",
         {"info", "locked/fw.bin"},
         {},
         1,
         "can't open locked/fw.bin: permission denied on the folder locked on its way: you may "
         "not search it; copy the file to a folder you can read",
         "image_unreadable",
         "folder_permission_denied",
         false,
         true},
        // Simulated drives: with real drives and no HOME, a flash also says once that no flash
        // history is kept.
        {"flash_not_found",
         {"flash", "absent.bin", "--yes"},
         {"TESKARO_DRIVES=sim"},
         1,
         "can't open absent.bin: there is no such file; check the path",
         ""},
        // The image's size, in the right number.
        {"one_byte_image",
         {"info", "one.bin"},
         {},
         1,
         "one.bin would be refused for download: the image is 1 byte, too short to hold its "
         "identification record (48 bytes before its end)",
         "image_refused",
         "",
         false,
         false,
         "",
         "size:     1 byte\n"},
        // Simulated sets: what is wrong with the set, never the real drives' advice.
        {"set_without_drives",
         {"list"},
         {"TESKARO_DRIVES=sim:empty.drives"},
         1,
         "the drive command path is not ready (ASPI Not Found!!): the simulated drive set "
         "empty.drives: it describes no drive, so there is no host adapter; add a drive line",
         "command_path_not_ready",
         "",
         false,
         false,
         "\"drives\":[],"},
        {"set_with_no_adapter",
         {"list"},
         {"TESKARO_DRIVES=sim:no-adapter.drives"},
         1,
         "the drive command path is not ready (ASPI Not Found!!): the simulated drive set "
         "no-adapter.drives: its support line says adapters=0, so there is no host adapter; "
         "give adapters=1 or more",
         "command_path_not_ready",
         "",
         false,
         false,
         "\"drives\":[],"},
        {"set_not_ready",
         {"list"},
         {"TESKARO_DRIVES=sim:not-ready.drives"},
         1,
         "the drive command path is not ready (ASPI Not Found!!): the simulated drive set "
         "not-ready.drives: its support line says ready=0; make it ready=1",
         "command_path_not_ready",
         "",
         false,
         false,
         "\"drives\":[],"},
        {"set_of_one_disk",
         {"list"},
         {"TESKARO_DRIVES=sim:only-a-disk.drives"},
         1,
         "no CD-ROM-class drive was found (Drive Not Found!!): the simulated drive set "
         "only-a-disk.drives: its one drive is not CD-ROM-class; give one type=0x05 (or leave "
         "type out)",
         "no_drive",
         "",
         false,
         false,
         "\"drives\":[],"},
        {"set_of_two_disks",
         {"list"},
         {"TESKARO_DRIVES=sim:two-disks.drives"},
         1,
         "no CD-ROM-class drive was found (Drive Not Found!!): the simulated drive set "
         "two-disks.drives: none of its 2 drives is CD-ROM-class; give one type=0x05 (or leave "
         "type out)",
         "no_drive",
         "",
         false,
         false,
         "\"drives\":[],"},
        {"set_with_the_drive_beyond_its_adapters",
         {"list"},
         {"TESKARO_DRIVES=sim:beyond-the-adapters.drives"},
         1,
         "no CD-ROM-class drive was found (Drive Not Found!!): the simulated drive set "
         "beyond-the-adapters.drives: its CD-ROM-class drives sit at adapters its support line "
         "leaves out (adapters=1); raise adapters or move the drives",
         "no_drive",
         "",
         false,
         false,
         "\"drives\":[],"},
        {"flash_on_a_set_of_one_disk",
         {"flash", "fw.bin", "--yes"},
         {"TESKARO_DRIVES=sim:only-a-disk.drives"},
         1,
         "no CD-ROM-class drive was found (Drive Not Found!!): the simulated drive set "
         "only-a-disk.drives: its one drive is not CD-ROM-class; give one type=0x05 (or leave "
         "type out)",
         ""},
        {"unknown_drives_setting",
         {"list"},
         {"TESKARO_DRIVES=scsci"},
         1,
         "TESKARO_DRIVES: unknown value \"scsci\": use scsi, sim, sim:FILE or replay:FILE",
         "drives_setting",
         "",
         false,
         false,
         "\"drives\":[],"},
        {"drive_set_not_found",
         {"list"},
         {"TESKARO_DRIVES=sim:absent.drives"},
         1,
         "TESKARO_DRIVES: can't open the drive set absent.drives: there is no such file; check "
         "the path",
         "drives_setting",
         "",
         false,
         false,
         "\"drives\":[],"},
        {"no_such_drive",
         {"flash", "fw.bin", "--yes", "--drive", "1"},
         {"TESKARO_DRIVES=sim:one-drive.drives"},
         1,
         "there is no drive 1: only drive 0 is listed (teskaro-cli list shows them)",
         ""},
        // Arguments: with --json the refusal is a document too.
        {"list_with_an_extra_word",
         {"list", "extra"},
         {},
         64,
         "list takes no IMAGE, found \"extra\": see teskaro-cli --help",
         "arguments"},
        {"info_without_an_image",
         {"info"},
         {},
         64,
         "info needs an IMAGE: see teskaro-cli --help",
         "arguments"},
        {"help_with_extra_words",
         {"list", "-h", "x", "y"},
         {},
         64,
         "list -h takes nothing after it, found \"x\": see teskaro-cli --help",
         "arguments"},
        {"help_after_an_image",
         {"info", "fw.bin", "--help"},
         {},
         64,
         "--help takes no other words: teskaro-cli help info shows the help of info",
         "arguments"},
        {"help_for_an_unknown_command",
         {"help", "erase"},
         {},
         64,
         "help for an unknown command \"erase\": use list, info, flash, history, verify or sim: "
         "see "
         "teskaro-cli --help",
         "arguments"},
        {"help_for_two_commands",
         {"help", "list", "info"},
         {},
         64,
         "help takes one COMMAND, found \"info\" too: see teskaro-cli --help",
         "arguments"},
        {"unknown_command",
         {"erase"},
         {},
         64,
         "unknown command \"erase\": use list, info, flash, history, verify or sim: see "
         "teskaro-cli --help",
         "arguments"},
        // The flash history: its arguments, its setting, a history that can't be read.
        {"history_with_an_extra_word",
         {"history", "extra"},
         {},
         64,
         "history takes no IMAGE, found \"extra\": see teskaro-cli --help",
         "arguments"},
        {"history_with_a_bad_limit",
         {"history", "--limit", "0"},
         {},
         64,
         "bad --limit \"0\": use a number from 1, or all: see teskaro-cli --help",
         "arguments"},
        {"history_with_two_limits",
         {"history", "--limit", "1", "--limit=2"},
         {},
         64,
         "--limit given twice: see teskaro-cli --help",
         "arguments"},
        {"history_with_a_limit_and_no_number",
         {"history", "--limit"},
         {},
         64,
         "--limit needs a number: see teskaro-cli --help",
         ""},
        {"history_of_an_unknown_drives_setting",
         {"history"},
         {"TESKARO_DRIVES=scsci"},
         1,
         "TESKARO_DRIVES: unknown value \"scsci\": use scsi, sim, sim:FILE or replay:FILE",
         "drives_setting",
         "",
         false,
         false,
         "\"attempts\":[],"},
        {"history_with_no_state_folder",
         {"history"},
         {},
         1,
         "no flash history: neither XDG_STATE_HOME nor HOME is set, so there is no state folder "
         "to keep it in; set XDG_STATE_HOME to an absolute path",
         "history_unreadable",
         "no_state_folder",
         false,
         false,
         "\"attempts\":[],"},
        {"history_that_is_a_folder",
         {"history"},
         {"TESKARO_DRIVES=sim", "TESKARO_SIM_STATE=folder-history"},
         1,
         "can't read the flash history folder-history/simulated-history.db: it is a folder, not a "
         "regular file; move it aside: the next flash starts a new one",
         "history_unreadable",
         "not_a_regular_file",
         false,
         false,
         "\"attempts\":[],"},
        {"history_unreadable",
         {"history"},
         {"TESKARO_DRIVES=sim", "TESKARO_SIM_STATE=unreadable-history"},
         1,
         "can't read the flash history unreadable-history/simulated-history.db: permission "
         "denied: you may not read it; ask its owner for read permission (ls -l shows who that "
         "is)",
         "history_unreadable",
         "permission_denied",
         false,
         true,
         "\"attempts\":[],"},
        {"history_in_a_folder_not_searchable",
         {"history"},
         {"TESKARO_DRIVES=sim", "TESKARO_SIM_STATE=locked"},
         1,
         "can't read the flash history locked/simulated-history.db: permission denied on the "
         "folder locked on its way: you may not search it; ask for search permission on that "
         "folder (ls -ld shows its owner)",
         "history_unreadable",
         "folder_permission_denied",
         false,
         true,
         "\"attempts\":[],"},
        {"history_corrupt",
         {"history"},
         {"TESKARO_DRIVES=sim", "TESKARO_SIM_STATE=corrupt-history"},
         1,
         "can't read the flash history corrupt-history/simulated-history.db: file is not a "
         "database; move it aside: the next flash starts a new one",
         "history_unreadable",
         "damaged",
         false,
         false,
         "\"attempts\":[],"},
    };
    return cases;
}

// Holds nothing: each row makes its own Fixture in the test body, so no row sees files or history
// left by another and they may run in any order.
class Messages : public ::testing::TestWithParam<MessageCase> {};

// A row passes only if stderr is exactly its one line. The second run, with --json, repeats the
// first on the same fixture and must give the same exit code and stderr, plus one line of JSON on
// stdout.
TEST_P(Messages, OneTrueLineOneExitCodeAndTheSameInTheJsonDocument) {
    const MessageCase& row = GetParam();
    Fixture fixture;
    MakeMessageFixtures(fixture);
    RunOptions options{row.Environment};
    // The row is about stdin being a pipe, so the start of an image is enough. 4096 bytes also fit
    // in a Linux pipe's buffer, so writing them does not depend on the program reading them.
    if (row.Pipe) options.Stdin = ReadText(fixture.Path() / "fw.bin").substr(0, 4096);
    options.AsAnotherUser = row.Locked;

    const CliRun text = RunCli(fixture, row.Arguments, options);
    EXPECT_EQ(text.Exit, row.Exit);
    // Compares the whole of stderr, so a second line of advice or a stray warning fails the row as
    // surely as a wrong word.
    EXPECT_EQ(text.Err, Prefix + row.Line + "\n");
    // An empty Out is a demand and not a gap: stdout must then hold nothing. In one_byte_image the
    // program still prints what it knows of the image, and only the size line is looked for.
    if (row.Out.empty()) {
        EXPECT_EQ(text.Out, "");
    } else {
        EXPECT_NE(text.Out.find(row.Out), std::string::npos) << text.Out;
    }
    // Rows without a code have no JSON form to check. In history_with_a_limit_and_no_number an
    // added --json would even stand where the number belongs and change what is tested.
    if (row.Code.empty()) return;

    std::vector<std::string> arguments = row.Arguments;
    // Put last, so in "list extra --json" it comes after the word that is refused, and the refusal
    // must still be given as a document.
    arguments.emplace_back("--json");
    const CliRun json = RunCli(fixture, arguments, options);
    EXPECT_EQ(json.Exit, row.Exit);
    // The JSON does not replace the line for people: stderr stays the same, and stdout alone gains
    // the document.
    EXPECT_EQ(json.Err, text.Err);
    ASSERT_EQ(Lines(json.Out).size(), 1u) << json.Out;
    // JsonString adds the quotes itself. Its limit is the line's own length, so nothing is cut
    // even from the row whose file name alone has 300 bytes; a fixed limit could shorten the
    // expected text.
    std::string error = "\"error\":{\"code\":\"" + row.Code +
                        "\",\"message\":" + JsonString(row.Line, row.Line.size());
    // A row without a cause expects the member to be absent, not present and empty.
    if (!row.Cause.empty()) error += ",\"cause\":\"" + row.Cause + "\"";
    // The first brace closes the error member and the second the document, so error must be the
    // last member.
    error += "}}\n";
    // An image that can't be used still gets its image member, whose content differs from row to
    // row, so only the start and the end are compared. Argument errors are excluded because the
    // command line was refused before there was an image to describe.
    if (row.Arguments.front() == "info" && row.Code != "arguments") {
        // The image's document, with the error member last.
        EXPECT_TRUE(json.Out.starts_with("{\"version\":1,\"image\":")) << json.Out;
        EXPECT_TRUE(json.Out.ends_with("," + error)) << json.Out;
    } else {
        // Nothing varies here, so the document is compared whole. For set_without_drives it is the
        // version, an empty drives list and then the error.
        EXPECT_EQ(json.Out, "{\"version\":1," + row.Document + error);
    }
}

// The row's name ends the test's full name, so one cause can be run alone with a filter such as
// *link_loop.
INSTANTIATE_TEST_SUITE_P(Causes, Messages, ::testing::ValuesIn(MessageCases()),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST(CliMessages, AnImageOfUnknownSizeHasNoSizeInItsDocument) {
    Fixture fixture;
    fixture.Image("fw.bin");
    RunOptions options;
    // Only a pipe gives an image whose size can't be known, so the bytes come through stdin and
    // the image is named as /dev/stdin.
    options.Stdin = ReadText(fixture.Path() / "fw.bin").substr(0, 4096);
    const CliRun run = RunCli(fixture, {"info", "/dev/stdin", "--json"}, options);
    EXPECT_EQ(run.Exit, 1);
    // Unknown is null, which a reader of the JSON can't mistake for a number of bytes.
    EXPECT_NE(run.Out.find("\"opened\":false,\"size\":null,"), std::string::npos) << run.Out;
    // Searches all of stdout for a -1 that stands for no size. The image is named /dev/stdin and
    // not by a temporary path, so no folder name can bring those characters in by chance.
    EXPECT_EQ(run.Out.find("-1"), std::string::npos) << run.Out;
}

TEST(CliMessages, RealDrivesThatAreNotReadySayWhyInOneLine) {
    SgTransportSetup setup;
    // Points the real transport at a prepared tree instead of the machine's own sysfs, so the
    // answer is the same whatever drives the machine has.
    setup.SysfsRoot = std::string(TESKARO_SG_FIXTURES) + "/no-scsi";
    const auto drives = MakeSgTransport(std::move(setup));
    // Built in this process because the command line offers no way here to change the sysfs root.
    // The expected text takes the path from the same macro, so it holds wherever the sources are.
    EXPECT_EQ(cli::CommandPathNotReadyLine(drives->NotReadyReason()),
              "the drive command path is not ready (ASPI Not Found!!): real drives: cannot read " +
                  std::string(TESKARO_SG_FIXTURES) +
                  "/no-scsi/class/scsi_device (No such file or directory); run with "
                  "TESKARO_DRIVES=sim for simulated drives");
    // The same transport is asked for its other reason too; only the advice is looked for, not the
    // wording around it.
    EXPECT_NE(cli::NoDriveLine(drives->NoDriveReason()).find("attach and power the drive"),
              std::string::npos);
}

TEST(CliMessages, AnEndlessSetFileLineIsCutInItsError) {
    Fixture fixture;
    // 1 << 20 is 1048576 bytes in a single word that is no known keyword, so the parser's refusal
    // has to quote it.
    fixture.Write("long.drives", std::string(1 << 20, 'x') + "\n");
    const CliRun run = RunCli(fixture, {"list"}, {{"TESKARO_DRIVES=sim:long.drives"}});
    EXPECT_EQ(run.Exit, 1);
    ASSERT_EQ(Lines(run.Err).size(), 1u);
    // Leaves room for the 256 bytes kept of the line and the words around them, and is far below
    // the length of the line itself.
    EXPECT_LT(run.Err.size(), 400u);
    // 1048576 bytes less the 256 kept leave 1048320 cut. The x's on both sides of the note show
    // that the start and the end are kept.
    EXPECT_NE(run.Err.find("xxx[... 1048320 bytes cut ...]xxx"), std::string::npos) << run.Err;
    EXPECT_TRUE(run.Err.ends_with("xxx\": use drive or support\n")) << run.Err;
}

// The image vanishes while flash waits for its confirmation: the Open command's failure is said
// with its cause too.
TEST(CliMessages, AnImageThatVanishesBeforeTheOpenCommandIsGivenItsCause) {
    Fixture fixture;
    fixture.Image("fw.bin");
    fixture.Write("one-drive.drives",
                  "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 "
                  "block_kib=60\n");
    // flash is run without --yes, so it must find a terminal on stdin to ask its question; a
    // pseudo-terminal provides one. O_NOCTTY keeps it from becoming this process's controlling
    // terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other end can be opened only after it has been granted and then unlocked, so both calls
    // come before the program is given its name.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname returns a pointer into a static buffer that a later call may overwrite, so the name
    // is copied at once.
    const std::string terminal = ptsname(master);
    // stderr goes to a file that can be read again and again while the program is still running,
    // which is how the test sees the question arrive.
    const std::string errPath = (fixture.Path() / "err").string();
    // Started directly and not through RunCli, which waits for the end: the test has to act
    // halfway. The state folder that RunCli would add is therefore given here, and the child must
    // be waited for below.
    const pid_t child = testing::StartProgram(
        TESKARO_CLI_PATH, {"flash", "fw.bin"},
        Launch{.Environment = {"TESKARO_DRIVES=sim:one-drive.drives",
                               "TESKARO_SIM_STATE=" + fixture.Path().string() + "/state"},
               .StdinPath = terminal,
               .ErrPath = errPath,
               .Folder = fixture.Path().string()});
    // Waits for the question, for as long as it takes to come.
    while (ReadText(errPath).find("[y/N] ") == std::string::npos) {
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child still runs. If the program ends without
        // asking, this stops the test and shows its stderr; otherwise the loop would wait for a
        // question that can't come.
        ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << ReadText(errPath);
        // Looks again every 10 ms rather than keeping a processor busy.
        usleep(10000);
    }
    // Only now, since the question shows that the image has passed its first check. Removed any
    // earlier, it would give the plain not_found line that the table already covers.
    fs::remove(fixture.Path() / "fw.bin");
    // What is written to the master end reaches the program as if typed. The newline is needed: a
    // terminal in its usual line mode hands over input only when a line is complete.
    ASSERT_EQ(write(master, "y\n", 2), 2);
    int status = 0;
    // A signal may interrupt the wait, which then has to be made again; any other failure ends the
    // loop.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Kept open until the child has ended, because closing the master hangs up the terminal the
    // program reads its answer from.
    close(master);
    // Death by a signal becomes -1, so it can't pass for exit code 1.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    // Searched for and not compared whole, since stderr also holds the question and what came
    // before it.
    EXPECT_NE(ReadText(errPath).find("teskaro-cli: can't open fw.bin: there is no such file; "
                                     "check the path (Flash File Not Opened!!): it vanished after "
                                     "it was checked, and nothing was sent\n"),
              std::string::npos)
        << ReadText(errPath);
}

// ---------------------------------------------------------------------------------------------
// Help

TEST(CliMessages, HelpForACommandIsThatCommandsHelpEitherWay) {
    Fixture fixture;
    for (const std::string command : {"list", "info", "flash", "history"}) {
        const CliRun help = RunCli(fixture, {"help", command});
        EXPECT_EQ(help.Exit, 0) << command;
        EXPECT_EQ(help.Err, "") << command;
        // The usage line must name this command, which tells its help from the general one.
        EXPECT_TRUE(help.Out.starts_with("Usage: teskaro-cli " + command)) << help.Out;
        // No command's help may show how another is run; this also catches a program that prints
        // all the helps together.
        for (const std::string other : {"list", "info", "flash", "history"}) {
            if (other != command) {
                EXPECT_EQ(help.Out.find("teskaro-cli " + other), std::string::npos) << help.Out;
            }
        }
        // Three ways to ask, one text: "help list", "list --help" and "list -h" must agree byte
        // for byte.
        for (const std::string word : {"--help", "-h"}) {
            const CliRun asked = RunCli(fixture, {command, word});
            EXPECT_EQ(asked.Exit, 0) << command << word;
            EXPECT_EQ(asked.Out, help.Out) << command << word;
        }
    }
    // Without a command, help is the same as --help.
    const CliRun whole = RunCli(fixture, {"help"});
    EXPECT_EQ(whole.Exit, 0);
    EXPECT_EQ(whole.Out, RunCli(fixture, {"--help"}).Out);
    // The short help leaves the JSON error codes to each command's help and to the manual.
    EXPECT_EQ(whole.Out.find("folder_permission_denied"), std::string::npos) << whole.Out;
    // The counterpart of the check above: the code does appear in a command's help, so its absence
    // from the short help can't be due to a change of spelling.
    EXPECT_NE(RunCli(fixture, {"help", "info"}).Out.find("folder_permission_denied"),
              std::string::npos)
        << "the error codes are in a command's help";
}

// ---------------------------------------------------------------------------------------------
// Escape bytes from every outside source

struct EchoCase {
    // Used only in failure messages, as the cases run in a loop inside one test; the checks are
    // the same for every case, so no expected text is kept.
    const char* Name;
    std::vector<std::string> Arguments;
    std::vector<std::string> Environment;
};

// ESC [ 2 J clears the screen of a terminal that receives it raw. The hex escape in the literal
// ends at the bracket, which is no hex digit, so this is four bytes, of which only the first is
// unprintable.
constexpr const char* Esc = "\x1b[2J";

// Puts the sequence between two texts: WithEsc("named", ".bin") is a name with the four bytes
// before its extension.
std::string WithEsc(const std::string& before, const std::string& after = "") {
    return before + Esc + after;
}

// Sets, images and folders whose names or bytes carry escape sequences.
void MakeEchoFixtures(const Fixture& fixture) {
    fixture.Image("fw.bin");
    // Linux refuses only a slash and a zero byte in a name, so such a file can exist and its name
    // can reach the program as an ordinary argument.
    fixture.Image(WithEsc("named", ".bin"));
    SampleImageSpec spec;
    // V and the sequence make 5 bytes, which fit the 8 of a SCSI vendor field, so they get into
    // the image uncut.
    spec.Vendor = WithEsc("V");
    fixture.Image("odd-model.bin", spec);
    // This set and the next four place the sequence where the parser reads something different: a
    // keyword, a key, a word with no value, a drive's number and a support value. Each has a
    // refusal of its own that quotes the text.
    fixture.Write("keyword.drives", WithEsc("", "=1\n"));
    fixture.Write("key.drives", WithEsc("drive ", "=1\n"));
    fixture.Write("bare-word.drives", WithEsc("drive ", "\n"));
    fixture.Write("number.drives", WithEsc("drive adapter=",
                                           " target=1 vendor=A product=B "
                                           "revision=1\n"));
    fixture.Write("support.drives", WithEsc("support ready=", "\n"));
    // The sequence and LONGVENDOR are 4 and 10 bytes, 14 in all and so over the 8 of a SCSI vendor
    // field. The set below has the 4 bytes alone, which fit, and so reach the output as a drive's
    // own answer.
    fixture.Write("long-vendor.drives", WithEsc("drive adapter=0 target=1 vendor=\"",
                                                "LONGVENDOR\" product=B revision=1\n"));
    fixture.Write("inquiry.drives",
                  WithEsc("drive adapter=0 target=1 vendor=\"", "\" product=CDR-S2 revision=1\n"));
    // Ordinary in every field, for the cases whose escape bytes come from the image, the arguments
    // or another setting.
    fixture.Write("good.drives",
                  "drive adapter=0 target=1 vendor=TESKARO product=CDR-S2 revision=1.00 "
                  "block_kib=60\n");
    fs::create_directories(fixture.Path() / WithEsc("trace-folder"));
    // A regular file, used as if it were a folder: the state path below it can't be made or
    // opened, so the program has to name it in a message.
    fixture.Write(WithEsc("state-file"), "x");
}

TEST(CliMessages, NoEscapeByteFromOutsideReachesTheOutputRaw) {
    // One fixture and one state folder for all the cases, so the flashes leave records that the
    // later history cases read.
    Fixture fixture;
    MakeEchoFixtures(fixture);
    const std::string good = "TESKARO_DRIVES=sim:good.drives";
    // Order matters: the history cases must stay after the flashes of the image with the odd name.
    // The state folder they read is the one RunCli adds, while the state_setting and
    // history_state_folder cases bring their own.
    const std::vector<EchoCase> cases{
        {"command", {WithEsc("", "list")}, {}},
        {"option", {"list", WithEsc("--")}, {}},
        {"option_json", {"list", WithEsc("--"), "--json"}, {}},
        {"drive_index", {"flash", "fw.bin", "--drive", Esc}, {}},
        {"list_operand", {"list", Esc}, {}},
        {"second_image", {"info", "fw.bin", Esc}, {}},
        {"help_topic", {"help", Esc}, {}},
        {"after_help", {"list", "-h", Esc}, {}},
        {"absent_image", {"info", WithEsc("absent")}, {}},
        {"absent_image_json", {"info", WithEsc("absent"), "--json"}, {}},
        {"absent_image_flash", {"flash", WithEsc("absent"), "--yes"}, {good}},
        {"image_name", {"info", WithEsc("named", ".bin")}, {}},
        {"image_name_json", {"info", WithEsc("named", ".bin"), "--json"}, {}},
        {"image_name_flash", {"flash", WithEsc("named", ".bin"), "--yes"}, {good}},
        {"image_model", {"info", "odd-model.bin"}, {}},
        {"image_model_json", {"info", "odd-model.bin", "--json"}, {}},
        {"image_model_flash", {"flash", "odd-model.bin", "--yes"}, {good}},
        {"drives_setting", {"list"}, {WithEsc("TESKARO_DRIVES=")}},
        {"drives_setting_json", {"list", "--json"}, {WithEsc("TESKARO_DRIVES=")}},
        {"set_file_name", {"list"}, {WithEsc("TESKARO_DRIVES=sim:")}},
        {"set_keyword", {"list"}, {"TESKARO_DRIVES=sim:keyword.drives"}},
        {"set_key", {"list"}, {"TESKARO_DRIVES=sim:key.drives"}},
        {"set_bare_word", {"list"}, {"TESKARO_DRIVES=sim:bare-word.drives"}},
        {"set_number", {"list"}, {"TESKARO_DRIVES=sim:number.drives"}},
        {"set_support", {"list"}, {"TESKARO_DRIVES=sim:support.drives"}},
        {"set_long_vendor", {"list", "--json"}, {"TESKARO_DRIVES=sim:long-vendor.drives"}},
        {"inquiry", {"list"}, {"TESKARO_DRIVES=sim:inquiry.drives"}},
        {"inquiry_json", {"list", "--json"}, {"TESKARO_DRIVES=sim:inquiry.drives"}},
        {"inquiry_flash",
         {"flash", "fw.bin", "--yes", "--drive", "0"},
         {"TESKARO_DRIVES=sim:inquiry.drives"}},
        {"trace_setting", {"list"}, {good, "TESKARO_SIM_TRACE=" + WithEsc("trace-folder")}},
        {"state_setting",
         {"flash", "fw.bin", "--yes"},
         {good, "TESKARO_SIM_STATE=" + WithEsc("state-file") + "/below"}},
        // The history shows what the flashes above recorded: a name with escape bytes.
        {"history", {"history"}, {good}},
        {"history_json", {"history", "--json"}, {good}},
        {"history_limit", {"history", "--limit", Esc}, {}},
        {"history_limit_json", {"history", "--limit=" + std::string(Esc), "--json"}, {}},
        {"history_state_folder",
         {"history"},
         {good, "TESKARO_SIM_STATE=" + WithEsc("state-file") + "/below"}},
        {"history_state_folder_json",
         {"history", "--json"},
         {good, "TESKARO_SIM_STATE=" + WithEsc("state-file") + "/below"}},
    };
    for (const EchoCase& row : cases) {
        const CliRun run = RunCli(fixture, row.Arguments, {row.Environment});
        // Taken together, because some cases echo the text on stdout and others on stderr, and
        // neither may carry a raw byte.
        const std::string all = run.Out + run.Err;
        for (const char c : all) {
            // Where char is signed, 0xE9 would be -23; as an unsigned byte it compares and prints
            // as 233.
            const auto byte = static_cast<unsigned char>(c);
            // Allows the newline and 0x20 to 0x7E only, so tabs, carriage returns, DEL and every
            // byte of a UTF-8 sequence fail as well as ESC.
            ASSERT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F))
                << row.Name << ": byte " << int{byte} << " in\n"
                << PrintableText(all, 4096);
        }
        // Escaped once: a line kept and shown again (a refusal in the history) is not escaped
        // a second time.
        EXPECT_EQ(all.find("\\x5cx"), std::string::npos) << row.Name << ":\n" << all;
        // The bytes were echoed, escaped: the case can't pass by saying nothing of them.
        EXPECT_TRUE(all.find("\\x1b[2J") != std::string::npos ||
                    all.find("\\u001b[2J") != std::string::npos)
            << row.Name << ":\n"
            << all;
    }
}

// A history is a file anyone may have written: what it holds is shown escaped, whatever field
// it is in, and its counts in the right number.
TEST(CliMessages, TheHistoryShowsWhatItHoldsEscapedAndCountsInTheRightNumber) {
    Fixture fixture;
    {
        // The path is the one the program works out for simulated drives from the state folder
        // that RunCli gives it. The handle lives only in this block, so the history is closed
        // before the program opens it.
        const auto history =
            ValueOrFail(OpenHistory(fixture.Path() / "state" / "simulated-history.db"));
        ASSERT_TRUE(history);
        // All eight texts set below carry the sequence, each with different words around it, so a
        // field shown raw or in the wrong place can be told from the others.
        DownloadAttempt attempt;
        attempt.Started = std::chrono::system_clock::now();
        attempt.FrontEnd = WithEsc("cli");
        attempt.Adapter = 0;
        attempt.Target = 1;
        attempt.Model = WithEsc("TESKARO ", "CDR-S2");
        attempt.RevisionBefore = WithEsc("1.");
        attempt.ImagePath = WithEsc("/images/fw", ".bin");
        // The size, the count of commands and the duration are all 1, to check that the output
        // says 1 byte and 1 command.
        attempt.ImageSize = 1;
        attempt.ImageSha256 = WithEsc("ab");
        attempt.RevisionInstalled = WithEsc("2.");
        attempt.CommandsSent = 0;
        attempt.CommandCount = 1;
        // Goes with CommandsSent 0: the text then says it was refused before anything was sent.
        attempt.Outcome = AttemptOutcome::Refused;
        attempt.Reason = WithEsc("no ", " drive");
        attempt.Sense = WithEsc("sense");
        attempt.DurationMs = 1;
        ASSERT_GT(ValueOrFail(history->Record(attempt)), 0);
    }
    const std::string e = "\\x1b[2J";
    const CliRun text = RunCli(fixture, {"history"}, {{"TESKARO_DRIVES=sim"}});
    EXPECT_EQ(text.Exit, 0) << text.Err;
    EXPECT_EQ(text.Err, "");
    const std::vector<std::string> lines = Lines(text.Out);
    ASSERT_EQ(lines.size(), 7u) << text.Out;
    // Only the end is compared, because the line begins with the time of the attempt, which
    // changes from run to run.
    EXPECT_TRUE(lines[0].ends_with("  cli" + e + "  refused")) << lines[0];
    EXPECT_EQ(lines[1], "   outcome  refused before anything was sent: no " + e + " drive");
    // The model is one recorded text with the sequence in its middle, so the escape appears
    // between TESKARO and CDR-S2.
    EXPECT_EQ(lines[2], "   drive    adapter 0 target 1  TESKARO " + e + "CDR-S2  revision 1." + e);
    EXPECT_EQ(lines[3], "   image    /images/fw" + e + ".bin  1 byte  installs revision 2." + e);
    EXPECT_EQ(lines[4], "   sha256   ab" + e);
    EXPECT_EQ(lines[5], "   sense    sense" + e);
    // The noun follows the total and not the number sent: 0 of 1 gives "command", although 0 alone
    // would take the plural.
    EXPECT_EQ(lines[6], "   sent     0 of 1 command in 1 ms");

    const CliRun json = RunCli(fixture, {"history", "--json"}, {{"TESKARO_DRIVES=sim"}});
    EXPECT_EQ(json.Exit, 0) << json.Err;
    ASSERT_EQ(Lines(json.Out).size(), 1u) << json.Out;
    const std::string u = "\\u001b[2J";
    // Looks for each member by itself, so the check depends neither on the order of members nor on
    // the time of the attempt.
    for (const std::string& member :
         {"\"front_end\":\"cli" + u + "\"", "\"model\":\"TESKARO " + u + "CDR-S2\"",
          "\"revision_before\":\"1." + u + "\"", "\"image\":\"/images/fw" + u + ".bin\"",
          "\"image_sha256\":\"ab" + u + "\"", "\"revision_installed\":\"2." + u + "\"",
          "\"sense\":\"sense" + u + "\"", "\"reason\":\"no " + u + " drive\""}) {
        EXPECT_NE(json.Out.find(member), std::string::npos) << member << " in " << json.Out;
    }
    for (const char c : text.Out + json.Out) {
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F)) << int{byte};
    }
}

// ---------------------------------------------------------------------------------------------
// The pieces, in this process

TEST(Echo, ShowsOutsideBytesEscapedAndCutsLongTextsSayingSo) {
    struct Row {
        const char* Name;
        std::string Text;
        // Counts bytes of the text before escaping, so the result may be longer than the limit.
        std::size_t Limit;
        // The form for a terminal. A quote and a backslash are escaped in it too, which lets
        // BytesOfPrintable turn the line back without doubt.
        std::string Line;
        std::string Json;
    };
    // Half the limit is kept at each end: 9 bytes with limit 8 keep abcd and fghi and cut 1. In
    // the last row ESC, 100 x and ESC make 102 bytes; limit 10 keeps 5 at each end and cuts 92.
    // The cut comes before the escaping, so no escape is split. The row with a zero byte gives its
    // length, 4, because a plain literal would end there.
    const std::vector<Row> rows{
        {"plain", "TESKARO CDR-S2", 256, "TESKARO CDR-S2", "\"TESKARO CDR-S2\""},
        {"escape_sequence", "\x1b[2J", 256, "\\x1b[2J", "\"\\u001b[2J\""},
        {"quote_and_backslash", "a\"b\\c", 256, "a\\x22b\\x5cc", "\"a\\\"b\\\\c\""},
        {"control_zero_delete_high", std::string("\t\0\x7f\xe9", 4), 256, "\\x09\\x00\\x7f\\xe9",
         "\"\\u0009\\u0000\\u007f\\u00e9\""},
        {"at_the_limit", "abcdefgh", 8, "abcdefgh", "\"abcdefgh\""},
        {"one_beyond_the_limit", "abcdefghi", 8, "abcd[... 1 byte cut ...]fghi",
         "\"abcd[... 1 byte cut ...]fghi\""},
        {"cut_escapes_what_it_keeps", "\x1b" + std::string(100, 'x') + "\x1b", 10,
         "\\x1bxxxx[... 92 bytes cut ...]xxxx\\x1b",
         "\"\\u001bxxxx[... 92 bytes cut ...]xxxx\\u001b\""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PrintableText(row.Text, row.Limit), row.Line) << row.Name;
        EXPECT_EQ(JsonString(row.Text, row.Limit), row.Json) << row.Name;
        // A line already shown gives back the bytes it stands for (what was cut stays cut).
        if (row.Text.size() <= row.Limit) {
            // The way back: the shown form of ESC becomes one byte again. Rows over their limit
            // are left out because the note about the cut replaced bytes that can't be recovered.
            EXPECT_EQ(BytesOfPrintable(row.Line), row.Text) << row.Name;
        }
    }
    // Text that only looks like an escape stays as it is.
    EXPECT_EQ(BytesOfPrintable("\\x1 \\xg0 \\x"), "\\x1 \\xg0 \\x");
    // Only 1 takes the singular; 0 takes the plural.
    EXPECT_EQ(CountOf(1, "byte", "bytes"), "1 byte");
    EXPECT_EQ(CountOf(0, "byte", "bytes"), "0 bytes");
    EXPECT_EQ(CountOf(2, "drive", "drives"), "2 drives");
}

// Causes a test can't make a file give: the number the system would return, injected.
TEST(FileFailure, GivesEachErrorNumberItsCauseAndOneAdvice) {
    Fixture fixture;
    fixture.Image("fw.bin");
    // The file exists and can be read, so nothing on the path itself explains a failure and the
    // description has to follow from the number given.
    const std::string file = (fixture.Path() / "fw.bin").string();
    struct Row {
        // An errno value, or 0 for a read that came up short without the system reporting an
        // error.
        int Error;
        std::string_view Code;
        std::string Line;
    };
    // The number also picks the verb: EIO, ESPIPE and 0 say "can't read", the others "can't open".
    // EMFILE stands for numbers without a text of their own, which get the system's wording; it is
    // taken from strerror here so the row holds with any C library.
    const std::vector<Row> rows{
        {EIO, "io_error",
         "can't read F: the system reported an input/output error; check the disk it is on "
         "(dmesg shows the error)"},
        {ESPIPE, "size_unknown",
         "can't read F: its size can't be known: it can't be seeked; save it to a regular file "
         "first and name that file"},
        {EACCES, "permission_denied",
         "can't open F: permission denied: you may not read it; ask its owner for read "
         "permission (ls -l shows who that is)"},
        {ENAMETOOLONG, "name_too_long",
         "can't open F: the name is longer than the system allows; move or link the file to a "
         "shorter path"},
        {ELOOP, "too_many_links",
         "can't open F: too many symbolic links on its way (a link that leads back to itself?); "
         "check where the links point (ls -l)"},
        {EMFILE, "other",
         "can't open F: " + std::string(std::strerror(EMFILE)) + "; check the file and try again"},
        {0, "other",
         "can't read F: it ended before what it promised could be read; check that nothing "
         "changes the file, then try again"},
    };
    for (const Row& row : rows) {
        const FileFailure failure = DescribeFileFailure(file, row.Error);
        EXPECT_EQ(failure.Code, row.Code) << row.Error;
        // The name shown is given apart from the path examined, so the expected lines can say F
        // and not a temporary path.
        EXPECT_EQ(FileFailureLine("F", failure), row.Line) << row.Error;
    }
}

TEST(FileFailure, TheFileStreamKeepsTheErrorNumberPastClose) {
    Fixture fixture;
    fixture.Image("fw.bin");
    // One stream goes through all the steps, since the test is about what LastError() keeps from
    // one call to the next.
    FileStream file;
    const std::string absent = (fixture.Path() / "absent.bin").string();
    const MaybeError notThere = file.Open(absent);
    ASSERT_TRUE(notThere);
    EXPECT_EQ(notThere->Code(), ENOENT);
    EXPECT_EQ(notThere->Message(),
              "can't open " + absent + ": there is no such file; check the path");
    EXPECT_EQ(file.LastError(), ENOENT);
    // Opened again without a Close() between: the new failure must replace ENOENT and not leave
    // the old cause standing.
    const MaybeError folder = file.Open(fixture.Path().string());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->Code(), EISDIR);
    EXPECT_EQ(file.LastError(), EISDIR);
    ASSERT_FALSE(file.Open((fixture.Path() / "fw.bin").string()));
    // A successful open sets the number back to 0, so an old failure can't be taken for a new one.
    EXPECT_EQ(file.LastError(), 0);
    file.Close();
    // fw.bin is a regular file, so a path that goes through it fails with ENOTDIR, not ENOENT.
    const MaybeError belowAFile = file.Open((fixture.Path() / "fw.bin/x").string());
    ASSERT_TRUE(belowAFile);
    EXPECT_EQ(belowAFile->Code(), ENOTDIR);
    file.Close();
    // Close() leaves the number alone, so a caller may close first and ask for the cause
    // afterwards.
    EXPECT_EQ(file.LastError(), ENOTDIR);
}

TEST(SimSetReasons, SayWhatInTheSetKeepsTheScanEmpty) {
    struct Row {
        const char* Name;
        std::string Set;
        // Empty here and in NoDrive means that nothing in the set stands in the way.
        std::string NotReady;
        std::string NoDrive;
    };
    // No type is given, so the drive gets the default, 0x05, which is CD-ROM-class.
    const std::string cdRom = "drive adapter=0 target=1 vendor=A product=B revision=1\n";
    // The two reasons are worked out apart from each other. Without adapters both apply; with
    // ready=0 only the first does, since the drive itself is fine; and one CD-ROM-class drive is
    // enough even when a disk comes before it.
    const std::vector<Row> rows{
        {"fine", cdRom, "", ""},
        {"fine_behind_a_disk",
         "drive adapter=0 target=0 type=0 vendor=A product=B revision=1\n" + cdRom, "", ""},
        {"nothing", "", "it describes no drive, so there is no host adapter; add a drive line",
         "it describes no drive; add a drive line (type=0x05, a CD-ROM-class drive, is the "
         "default)"},
        {"no_adapter", cdRom + "support adapters=0\n",
         "its support line says adapters=0, so there is no host adapter; give adapters=1 or more",
         "its CD-ROM-class drives sit at adapters its support line leaves out (adapters=0); "
         "raise adapters or move the drives"},
        {"not_ready", cdRom + "support ready=0\n", "its support line says ready=0; make it ready=1",
         ""},
    };
    for (const Row& row : rows) {
        const auto parsed = ParseSimDriveSet(row.Set);
        // An empty set is valid text and must parse, so its emptiness is reported by the reasons
        // and not as a parse error. The assertion also comes before the value is used.
        ASSERT_TRUE(parsed) << row.Name << parsed.Problem().Message();
        EXPECT_EQ(SimSetNotReadyReason(*parsed), row.NotReady) << row.Name;
        EXPECT_EQ(SimSetNoDriveReason(*parsed), row.NoDrive) << row.Name;
    }
}

TEST(CliArgumentsJson, ARefusalKnowsWhetherJsonWasAskedFor) {
    // Here --json stands before the word that is refused; the table's runs put it last. Both must
    // count, because the refusal is then written as a JSON document.
    EXPECT_TRUE(cli::ParseCliArguments({"list", "--json", "extra"}).Json);
    EXPECT_TRUE(cli::ParseCliArguments({"flash", "a.bin", "--json"}).Json);
    EXPECT_FALSE(cli::ParseCliArguments({"info", "--", "--json", "x"}).Json)
        << "after --, --json is an image's name";
    EXPECT_FALSE(cli::ParseCliArguments({"list", "extra"}).Json);
}

}  // namespace
}  // namespace teskaro
