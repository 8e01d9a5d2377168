// The real-drive transport on fake sysfs trees and a scripted pass-through: which adapter and
// target reach which sg node, the support word, the status for each way a command can end and the
// line it leaves on stderr.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ExecuteScsiCommand.h"
#include "SgPassThrough.h"
#include "SgTransport.h"
#include "SysfsScsiDevices.h"
#include "TempDir.h"

namespace teskaro {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The root of the fixture trees, given by the build as a macro. Each tree stands in for a sysfs
// root, so the devices a test sees are those under class/scsi_device in the tree it names,
// whatever drives the machine has.
const fs::path FixtureRoot = TESKARO_SG_FIXTURES;

// Byte 4 is the allocation length, 0x24 = 36, the same 36 that the Inquiry helper below passes as
// its data length. Change the two together.
const std::uint8_t InquiryCdb[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
// The first three bytes, FF 00 01, are what makes this the download command for these tests: FF 00
// 04 shares the opcode and the long timeout but is sent as another kind of command. The data
// length isn't taken from here; the tests pass 65536 beside it.
const std::uint8_t DownloadCdb[12] = {0xFF, 0x00, 0x01, 0x00, 0x00, 0xFF,
                                      0x40, 0x00, 0x00, 0x00, 0x00, 0x00};

// What the transport handed to the pass-through, copied while the call is on.
struct SeenCommand {
    // The path and the command bytes are copies, so they can be compared after the request they
    // came from has gone.
    std::string NodePath;
    std::vector<std::uint8_t> Cdb;
    SgDirection Direction = SgDirection::None;
    // Only the address is kept, to show that the caller's own buffer was handed on. The bytes
    // behind it are not recorded and may have changed by the time a test looks.
    const std::uint8_t* Data = nullptr;
    int DataLength = 0;
    int TimeoutSeconds = 0;
    // The descriptor of a held node, or -1 when the pass-through is to open the node by its path
    // itself.
    int Fd = -1;
};

// The scripted pass-through's state stays with the test; the transport owns the pass-through.
struct Script {
    // The one outcome given to each command run, however many there are; a test that wants another
    // outcome sets it before the next command or makes a new script.
    SgOutcome Answer;
    std::vector<std::uint8_t> DataIn;  // written into the buffer of a data-in command
    std::vector<SeenCommand> Seen;
    // A failure is written as in -EBUSY. A value of zero or more counts as a descriptor and is
    // expected back in Closed once the hold ends.
    int OpenAnswer = 7;                      // what Open returns: a descriptor, or a negated errno
    std::map<std::string, int> OpenAnswers;  // the same for one path, in place of OpenAnswer
    struct Opening {
        std::string Path;
        int Flags = 0;
    };
    // Openings made through Open alone, in order. A command run with Fd -1 adds nothing here,
    // since opening its node is part of Run.
    std::vector<Opening> Opened;
    // The descriptors given back, in order, repeats included, so that a double close shows up as a
    // second entry.
    std::vector<int> Closed;
};

// Stands where the real pass-through would: it records what it is given and answers from the
// script, and touches no device. It holds the script by reference, so the script must outlive the
// transport that owns this object; the tests declare the script first for that reason.
class ScriptedPassThrough : public SgPassThrough {
public:
    explicit ScriptedPassThrough(Script& script) : script_(script) {}
    SgOutcome Run(const SgCommand& command) override {
        // Recorded before the answer is given, so a command that is scripted to fail still counts
        // as handed over. A test that finds Seen empty therefore knows that the transport stopped
        // the command itself.
        script_.Seen.push_back({command.NodePath,
                                {command.Cdb.begin(), command.Cdb.end()},
                                command.Direction,
                                command.Data,
                                command.DataLength,
                                command.TimeoutSeconds,
                                command.Fd});
        // Copies no more than the shorter of the script's bytes and the command's length: four
        // scripted bytes for a 36-byte INQUIRY fill the first four and leave the other 32 as they
        // were. With no DataIn nothing is written. The scripted outcome plays no part, so data can
        // land even with a failure.
        if (command.Direction == SgDirection::In)
            std::copy_n(script_.DataIn.begin(),
                        std::min<std::size_t>(script_.DataIn.size(), command.DataLength),
                        command.Data);
        return script_.Answer;
    }
    int Open(const std::string& path, int flags) override {
        script_.Opened.push_back({path, flags});
        // The path's own answer wins over the general one. This is how a test gives the sg node
        // descriptor 42 and lets /dev/sr0 fail or take 43.
        const auto answer = script_.OpenAnswers.find(path);
        return answer == script_.OpenAnswers.end() ? script_.OpenAnswer : answer->second;
    }
    void Close(int fd) override { script_.Closed.push_back(fd); }

private:
    Script& script_;
};

// Success with every other member at its default. The helpers further down build on the same
// pattern: start from a plain outcome and set just the members the case is about.
SgOutcome Good() {
    SgOutcome outcome;
    outcome.Opened = true;
    outcome.Kind = SgResultKind::Good;
    return outcome;
}

// The sg transport, keeping each line it gives with a command's result or a refused hold: what
// a front end would say. The sg transport completes every request before Submit returns.
class KeepingLines : public Transport {
public:
    // Takes over the inner transport but only refers to the caller's list, which must be declared
    // before the transport and live as long as it does.
    KeepingLines(std::unique_ptr<Transport> inner, std::vector<std::string>& lines)
        : inner_(std::move(inner)), lines_(lines) {}
    std::uint32_t GetSupportInfo() override { return inner_->GetSupportInfo(); }
    void Submit(ScsiRequest& request) override {
        inner_->Submit(request);
        // The line is read straight after Submit, which is right only if the request has completed
        // by then. Were the inner transport to finish requests later on another thread, Detail
        // would be read while still being written, so a pending status fails the test here.
        EXPECT_NE(request.Status.load(), SS_PENDING) << "completed on the sending thread";
        if (!request.Detail.Line.empty()) lines_.push_back(request.Detail.Line);
    }
    ExclusiveHold BeginExclusive(std::uint8_t adapter, std::uint8_t target) override {
        // The hold is passed on unchanged after its refusal has been noted, so a test can check
        // both the returned value and the line. A refusal with no text fails in whichever test
        // meets it.
        ExclusiveHold hold = inner_->BeginExclusive(adapter, target);
        if (hold.Refusal) {
            EXPECT_FALSE(hold.Refusal->Message().empty()) << "a refusal says why";
            lines_.push_back(hold.Refusal->Message());
        }
        return hold;
    }
    void EndExclusive(std::uint8_t adapter, std::uint8_t target) override {
        inner_->EndExclusive(adapter, target);
    }
    [[nodiscard]] std::string NotReadyReason() const override { return inner_->NotReadyReason(); }
    [[nodiscard]] std::string NoDriveReason() const override { return inner_->NoDriveReason(); }

private:
    std::unique_ptr<Transport> inner_;
    std::vector<std::string>& lines_;
};

// A transport over the fixture tree, talking through the script, keeping its lines in lines.
std::unique_ptr<Transport> MakeTransport(const std::string& tree, Script& script,
                                         std::vector<std::string>& lines,
                                         const std::string& devFolder = "/dev") {
    // Nodes get their names from devFolder and the fixture's sg names, as in /dev/sg1. With the
    // scripted pass-through no such node is opened; a test passes its own folder when the
    // transport has to read a node's mode and group.
    SgTransportSetup setup;
    setup.SysfsRoot = (FixtureRoot / tree).string();
    setup.DevFolder = devFolder;
    setup.PassThrough = std::make_unique<ScriptedPassThrough>(script);
    return std::make_unique<KeepingLines>(MakeSgTransport(std::move(setup)), lines);
}

// Sends a 36-byte INQUIRY and returns the status, so buffer needs room for at least 36 bytes.
// Adapter and target are cut to one byte each, which lets the tables hold them as int; keep them
// within 0 to 255.
int Inquiry(Transport& transport, int adapter, int target, std::uint8_t* buffer) {
    return ExecuteScsiCommand(transport, static_cast<std::uint8_t>(adapter),
                              static_cast<std::uint8_t>(target), InquiryCdb, 6, buffer, 36);
}

// Names each row of a table after its Name field, in test names and in failure reports.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
    // GoogleTest builds the test's full name from this, so a Name must be unique in its table and
    // hold just letters, digits and underscores.
    return row.param.Name;
}
// GoogleTest finds PrintTo by the argument's namespace and would otherwise print a row as raw
// bytes. The constraint limits this to types with a Name member; without it the template would
// also be chosen for types that have none and fail to compile.
template <typename Case>
requires requires(const Case& row) {
    row.Name;
}
void PrintTo(const Case& row, std::ostream* out) {
    *out << row.Name;
}

// --- sysfs reading -------------------------------------------------------------------------

TEST(SysfsScsiDevices, ListsEveryDeviceInNumericOrderWithTypeAndNode) {
    // The list is the raw reading, before the transport picks from it: target 9, LUN 1 and the
    // device without an sg node are all in it, though the transport reaches none of the three.
    const ScsiDeviceList list = ReadScsiDevices(FixtureRoot / "two-hosts");
    ASSERT_TRUE(list.Readable);
    struct Row {
        std::string Address;
        int Type;
        std::string Node;
    };
    // Host 2 before host 10, though "10" sorts first as text; the README is no device.
    const std::vector<Row> expected = {
        {"2:0:0:0", 0, "sg0"},  {"2:0:1:0", 5, "sg1"},  {"10:0:3:0", 5, "sg2"},
        {"10:0:9:0", 5, "sg3"}, {"10:1:0:0", 5, "sg4"}, {"10:1:0:1", 5, "sg5"},
        {"10:1:2:0", 5, ""},
    };
    // An assertion rather than an expectation: the loop indexes both lists by the same i, so a
    // shorter result must end the test before it reads past the end.
    ASSERT_EQ(list.Devices.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].Address);
        EXPECT_EQ(list.Devices[i].Address(), expected[i].Address);
        EXPECT_EQ(list.Devices[i].PeripheralType, expected[i].Type);
        EXPECT_EQ(list.Devices[i].SgNode, expected[i].Node);
    }
}

// Keeps two cases apart that both give no devices. The transport turns them into different advice:
// an unreadable folder is named with its error, an empty one asks for a drive to be attached.
TEST(SysfsScsiDevices, MissingFolderIsUnreadableAndEmptyFolderIsReadable) {
    const ScsiDeviceList missing = ReadScsiDevices(FixtureRoot / "no-scsi");
    EXPECT_FALSE(missing.Readable);
    // The folder is filled in on failure too, because the message to the user has to name the path
    // that could not be read.
    EXPECT_EQ(missing.Folder, (FixtureRoot / "no-scsi" / "class" / "scsi_device").string());
    EXPECT_EQ(missing.Problem, std::strerror(ENOENT));
    EXPECT_TRUE(missing.Devices.empty());

    const ScsiDeviceList empty = ReadScsiDevices(FixtureRoot / "empty");
    EXPECT_TRUE(empty.Readable);
    EXPECT_TRUE(empty.Devices.empty());
}

// --- support word --------------------------------------------------------------------------

struct SupportCase {
    const char* Name;
    std::string Tree;
    // The whole support word, with the number of buses in its low byte: 0x0103 for three buses. It
    // is zero as soon as there is nothing to talk to.
    std::uint32_t Word;
    std::string Reason;  // with {folder} for the fixture tree's folder; empty when ready
};

class SgSupportWord : public ::testing::TestWithParam<SupportCase> {};

// Asks for the support word twice and then for the reason. The answer must be the same each time
// and must come from sysfs alone, so at the end the script has seen no command.
TEST_P(SgSupportWord, CountsBusesAndSaysWhyItIsNotReady) {
    const SupportCase& row = GetParam();
    Script script;
    std::vector<std::string> lines;
    auto transport = MakeTransport(row.Tree, script, lines);
    EXPECT_EQ(transport->GetSupportInfo(), row.Word);
    EXPECT_EQ(SupportReady(transport->GetSupportInfo()), row.Word != 0);

    const std::string folder = (FixtureRoot / row.Tree / "class" / "scsi_device").string();
    std::string expected = row.Reason;
    // The 8 is the length of "{folder}". An empty reason is skipped because find would give npos
    // and replace would throw; a reason that isn't empty needs the placeholder, and only its first
    // occurrence is filled in.
    if (!expected.empty()) expected.replace(expected.find("{folder}"), 8, folder);
    EXPECT_EQ(transport->NotReadyReason(), expected);
    // The reason is the front end's to say, once: the transport says nothing of it itself.
    EXPECT_EQ(lines, std::vector<std::string>{});
    EXPECT_TRUE(script.Seen.empty());
}

// One row for each way of being ready or not. The three rows that are not ready share the word
// 0x0000, so the text alone tells the user which of them it is and what to do about it.
INSTANTIATE_TEST_SUITE_P(
    Trees, SgSupportWord,
    ::testing::Values(
        // Buses (2,0), (10,0), (10,1).
        SupportCase{"TwoHostsThreeBuses", "two-hosts", 0x0103, ""},
        // Devices but not one sg node: not ready, with one line instead of an empty list.
        SupportCase{"NoSgModule", "no-sg", 0x0000,
                    "real drives: no SCSI device in {folder} has an sg node; load the sg module "
                    "(sudo modprobe sg)"},
        SupportCase{"EmptyTree", "empty", 0x0000,
                    "real drives: the kernel lists no SCSI devices in {folder}; attach a drive, or "
                    "run with TESKARO_DRIVES=sim for simulated drives"},
        SupportCase{"MissingFolder", "no-scsi", 0x0000,
                    "real drives: cannot read {folder} (No such file or directory); run with "
                    "TESKARO_DRIVES=sim for simulated drives"}),
    CaseName<SupportCase>);

// --- which adapter and target reach which node ----------------------------------------------

struct RouteCase {
    const char* Name;
    int Adapter;
    int Target;
    // 1 for a command that succeeded, 0x82 where the bus exists but no usable device answers to
    // that target, and 0x81 where the adapter number is past the last bus.
    int Status;
    std::string Node;  // the node the command went to; empty when none
    std::vector<std::string> Lines;
};

class SgRouting : public ::testing::TestWithParam<RouteCase> {};

// Adapters are the buses in numeric order of host and channel: adapter 0 is (2,0), 1 is (10,0) and
// 2 is (10,1). Adapter 1 with target 3 thus means 10:0:3:0, whose node is sg2. A row without a
// node must end inside the transport, with nothing handed to the pass-through.
TEST_P(SgRouting, ReachesTheLunZeroDeviceOfTheBus) {
    const RouteCase& row = GetParam();
    Script script;
    script.Answer = Good();
    std::vector<std::string> lines;
    auto transport = MakeTransport("two-hosts", script, lines);
    std::uint8_t buffer[64] = {};
    EXPECT_EQ(Inquiry(*transport, row.Adapter, row.Target, buffer), row.Status);
    if (row.Node.empty()) {
        EXPECT_TRUE(script.Seen.empty());
    } else {
        ASSERT_EQ(script.Seen.size(), 1u);
        EXPECT_EQ(script.Seen[0].NodePath, row.Node);
    }
    EXPECT_EQ(lines, row.Lines);
}

// With three buses, adapters 0 to 2 exist and 3 is the first to give 0x81; 255 checks the far end
// of the byte. Target 9 is in sysfs as 10:0:9:0 but is answered like an empty target, without a
// line. A device that lacks just its sg node gives the same 0x82 and does get a line, since the
// user can act on it.
INSTANTIATE_TEST_SUITE_P(
    TwoHosts, SgRouting,
    ::testing::Values(RouteCase{"Disk", 0, 0, 1, "/dev/sg0", {}},
                      RouteCase{"CdRomOnFirstBus", 0, 1, 1, "/dev/sg1", {}},
                      RouteCase{"EmptyTarget", 0, 2, 0x82, "", {}},
                      RouteCase{"SecondBus", 1, 3, 1, "/dev/sg2", {}},
                      RouteCase{"EmptyTargetOnSecondBus", 1, 0, 0x82, "", {}},
                      RouteCase{"TargetAboveSevenIsNotSeen", 1, 9, 0x82, "", {}},
                      // 10:1:0:0 is reached; its neighbour at LUN 1 (sg5) never is.
                      RouteCase{"SecondChannelLunZero", 2, 0, 1, "/dev/sg4", {}},
                      RouteCase{"DeviceWithoutSgNode",
                                2,
                                2,
                                0x82,
                                "",
                                {"no sg node for 10:1:2:0: load the sg module (sudo modprobe sg)"}},
                      RouteCase{"AdapterBeyondCount", 3, 0, 0x81, "", {}},
                      RouteCase{"LastAdapterNumber", 255, 0, 0x81, "", {}}),
    CaseName<RouteCase>);

// Adapter 2, target 0 has a real neighbour at LUN 1, 10:1:0:1 with node sg5. The refusal therefore
// comes from the LUN and not from a missing device.
TEST(SgRouting, LunOtherThanZeroIsNotUsed) {
    Script script;
    script.Answer = Good();
    std::vector<std::string> lines;
    auto transport = MakeTransport("two-hosts", script, lines);
    std::uint8_t buffer[64] = {};
    ScsiRequest request;
    BuildScsiRequest(request, 2, 0, InquiryCdb, 6, buffer, 36);
    // Set by hand after the request is built, because neither the builder's arguments nor the
    // Inquiry helper has a place for a LUN.
    request.Lun = 1;
    transport->Submit(request);
    EXPECT_EQ(request.Status.load(), SS_NO_DEVICE);
    EXPECT_TRUE(script.Seen.empty());
}

// With no sg node at all the transport counts no adapters, so even adapter 0 gives 0x81 and not
// 0x82. The advice to load the module comes from NotReadyReason alone; a scan over many targets
// would otherwise repeat it for each one.
TEST(SgRouting, NoSgModuleSendsNothingAndSaysSoOnce) {
    Script script;
    script.Answer = Good();
    std::vector<std::string> lines;
    auto transport = MakeTransport("no-sg", script, lines);
    EXPECT_NE(transport->NotReadyReason().find("modprobe sg"), std::string::npos);
    EXPECT_TRUE(lines.empty());
    std::uint8_t buffer[64] = {};
    EXPECT_EQ(Inquiry(*transport, 0, 0, buffer), 0x81);
    EXPECT_EQ(Inquiry(*transport, 0, 1, buffer), 0x81);
    EXPECT_TRUE(lines.empty()) << "no line per device";
    EXPECT_TRUE(script.Seen.empty());
}

// --- status for each way a command can end --------------------------------------------------

struct OutcomeCase {
    const char* Name;
    SgOutcome Outcome;
    // Picks the opcode and timeout that the expected line names, 0xff with 600 s or 0x12 with 60
    // s, and whether a residual counts as a failure.
    bool Download;  // the vendor download command rather than INQUIRY
    // 1 for success, 2 for a command that timed out, 4 for any other failure in this table.
    int Status;
    std::string Line;  // empty: nothing said
};

// The base for the failure helpers. Opened says that the node itself could be opened; WithOsError
// is the one that takes it back, for a failure before any command could be sent.
SgOutcome Opened(SgResultKind kind) {
    SgOutcome outcome;
    outcome.Opened = true;
    outcome.Kind = kind;
    return outcome;
}

// An empty list is a case of its own: a check condition that came with no sense data, which must
// still fail and be reported as such.
SgOutcome WithSense(std::vector<std::uint8_t> sense) {
    SgOutcome outcome = Opened(SgResultKind::Sense);
    outcome.ScsiStatus = 0x02;
    outcome.DriverStatus = 0x08;  // DRIVER_SENSE: sense came back, not a transport fault
    outcome.Sense = std::move(sense);
    return outcome;
}

SgOutcome WithStatus(std::uint8_t status) {
    SgOutcome outcome = Opened(SgResultKind::ScsiStatus);
    outcome.ScsiStatus = status;
    return outcome;
}

// Which bytes are set decides how the failure is read: host status 0x03 or driver status 0x06 is
// taken as a timeout, while host status 0x01 is a transport error that points to cable and power.
SgOutcome WithTransport(std::uint8_t host, std::uint8_t driver) {
    SgOutcome outcome = Opened(SgResultKind::TransportError);
    outcome.HostStatus = host;
    outcome.DriverStatus = driver;
    return outcome;
}

// The same kind of result has two meanings, told apart by opened: when false, the error came from
// opening the node ("cannot open"); when true, from SG_IO on a node already open ("SG_IO on ...
// failed").
SgOutcome WithOsError(bool opened, int error) {
    SgOutcome outcome = Opened(SgResultKind::OsError);
    outcome.Opened = opened;
    outcome.OsError = error;
    return outcome;
}

// Shares its kind with WithOsError but leaves OsError alone, so the library's code is what the
// transport has to go by: 2 is reported as a timeout, 1 as a command that was never sent.
SgOutcome WithLibraryError(int code) {
    SgOutcome outcome = Opened(SgResultKind::OsError);
    outcome.LibraryError = code;
    return outcome;
}

// The result is still Good in every other respect, so a short transfer can be noticed only through
// this count of bytes not transferred.
SgOutcome WithResidual(int residual) {
    SgOutcome outcome = Good();
    outcome.Residual = residual;
    return outcome;
}

class SgOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

// Adapter 0, target 1 is /dev/sg1, a CD-ROM drive, so failures are spoken of. Exactly one command
// must reach the pass-through whatever the outcome: a timeout or busy answer is reported and not
// sent again, which matters for a download block the drive may already have taken in part.
TEST_P(SgOutcomes, MapsToTheStatusAndSaysOneLine) {
    const OutcomeCase& row = GetParam();
    Script script;
    script.Answer = row.Outcome;
    std::vector<std::string> lines;
    auto transport = MakeTransport("two-hosts", script, lines);
    std::vector<std::uint8_t> buffer(65536);
    const int status =
        row.Download ? ExecuteScsiCommand(*transport, 0, 1, DownloadCdb, 12, buffer.data(), 65536)
                     : Inquiry(*transport, 0, 1, buffer.data());
    EXPECT_EQ(status, row.Status);
    EXPECT_EQ(script.Seen.size(), 1u);
    if (row.Line.empty())
        EXPECT_TRUE(lines.empty());
    else
        EXPECT_EQ(lines, std::vector<std::string>{row.Line});
}

// The four timeout rows reach the transport by different ways (host status, driver status, errno,
// library code) yet must give one status and one wording. For residuals the line gives length
// minus residual: 65536 - 4096 = 61440. The same kind of shortfall on INQUIRY, 26 of 36 bytes,
// remains a success.
INSTANTIATE_TEST_SUITE_P(
    Results, SgOutcomes,
    ::testing::Values(
        OutcomeCase{"Good", Good(), false, 1, ""}, OutcomeCase{"GoodDownload", Good(), true, 1, ""},
        // Fixed-format sense: ILLEGAL REQUEST, ASC 0x20 ASCQ 0x00.
        OutcomeCase{
            "CheckConditionFixedSense",
            WithSense({0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0, 0}), true,
            4, "check condition on /dev/sg1: Illegal Request, Invalid command operation code"},
        // Descriptor-format sense: NOT READY, ASC 0x3A ASCQ 0x00.
        OutcomeCase{"CheckConditionDescriptorSense",
                    WithSense({0x72, 0x02, 0x3A, 0x00, 0, 0, 0, 0}), false, 4,
                    "check condition on /dev/sg1: Not Ready, Medium not present"},
        OutcomeCase{"CheckConditionWithoutSense", WithSense({}), false, 4,
                    "check condition on /dev/sg1 without sense data"},
        OutcomeCase{"BusyStatus", WithStatus(0x08), false, 4,
                    "/dev/sg1 answered SCSI status Busy (0x08): the command was not carried "
                    "out"},
        OutcomeCase{"TimeoutByHostStatus", WithTransport(0x03, 0x00), false, 2,
                    "command 0x12 on /dev/sg1 timed out after 60 s: the drive did not finish it"},
        OutcomeCase{"TimeoutByDriverStatus", WithTransport(0x00, 0x06), true, 2,
                    "command 0xff on /dev/sg1 timed out after 600 s: the drive did not finish "
                    "it"},
        OutcomeCase{"TimeoutByOsError", WithOsError(true, ETIMEDOUT), true, 2,
                    "command 0xff on /dev/sg1 timed out after 600 s: the drive did not finish "
                    "it"},
        OutcomeCase{"TimeoutByLibrary", WithLibraryError(2), false, 2,
                    "command 0x12 on /dev/sg1 timed out after 60 s: the drive did not finish it"},
        OutcomeCase{"OtherTransportError", WithTransport(0x01, 0x00), false, 4,
                    "transport error on /dev/sg1 (host status 0x01, driver status 0x00): check "
                    "the drive's cable and power"},
        OutcomeCase{"SgIoFailed", WithOsError(true, EIO), true, 4,
                    "SG_IO on /dev/sg1 failed: Input/output error"},
        OutcomeCase{"LibraryRefused", WithLibraryError(1), false, 4,
                    "the command for /dev/sg1 was not sent: libsgutils2 refused it (code 1)"},
        OutcomeCase{"NodeGone", WithOsError(false, ENOENT), false, 4,
                    "cannot open /dev/sg1: No such file or directory; check that the drive is "
                    "still attached"},
        // Another program holds the node open for itself.
        OutcomeCase{"NodeBusy", WithOsError(false, EBUSY), false, 4,
                    "another program is using /dev/sg1: nothing was sent; let it finish (fuser "
                    "-v /dev/sg1 shows which), then try again"},
        // GOOD, but the drive did not take the whole block: that block never arrived whole.
        OutcomeCase{"DownloadWithResidual", WithResidual(4096), true, 4,
                    "/dev/sg1 took 61440 of the 65536 bytes of download command 0xff: the block "
                    "did not reach the drive whole"},
        OutcomeCase{"DownloadWithOneByteLeft", WithResidual(1), true, 4,
                    "/dev/sg1 took 65535 of the 65536 bytes of download command 0xff: the block "
                    "did not reach the drive whole"},
        // A drive may well answer INQUIRY with fewer bytes than asked for.
        OutcomeCase{"InquiryWithResidual", WithResidual(10), false, 1, ""}),
    CaseName<OutcomeCase>);

// Permission denied names the group that owns the node, read from the node itself.
TEST(SgPermission, NamesTheGroupThatOwnsTheNode) {
    // A plain file plays the node. The scripted pass-through never opens it, but the transport
    // reads its mode and group for the advice, so it must exist under the name the fixture gives
    // the drive, sg1.
    TempDir dev;
    const fs::path node = dev.Path() / "sg1";
    std::ofstream(node).put('\0');
    struct Row {
        int Error;
        mode_t Mode;
        bool GroupMayOpen;
    };
    // The advice turns on whether the group may both read and write. 0660 allows it, so joining
    // the group helps; 0600 and 0640 do not, and for those joining would change nothing. EACCES
    // and EPERM are treated alike.
    for (const Row row : {Row{EACCES, 0660, true}, Row{EPERM, 0660, true}, Row{EACCES, 0600, false},
                          Row{EACCES, 0640, false}}) {
        SCOPED_TRACE(std::to_string(row.Error) + " " + std::to_string(row.Mode));
        // The mode is set explicitly because the one a new file gets depends on the umask of
        // whoever runs the tests.
        ASSERT_EQ(chmod(node.c_str(), row.Mode), 0);
        struct stat info {};
        ASSERT_EQ(stat(node.c_str(), &info), 0);
        const group* owner = getgrgid(info.st_gid);
        // A group id without an entry in the group database has no name; the number is then
        // expected in the message. This happens in containers, for example.
        const std::string groupName = owner ? owner->gr_name : std::to_string(info.st_gid);

        Script script;
        script.Answer = WithOsError(false, row.Error);
        std::vector<std::string> lines;
        auto transport = MakeTransport("two-hosts", script, lines, dev.Path().string());
        std::uint8_t buffer[64] = {};
        EXPECT_EQ(Inquiry(*transport, 0, 1, buffer), 4);
        const std::string expected =
            row.GroupMayOpen
                ? "permission denied on " + node.string() +
                      ": add yourself to the group that owns it (" + groupName +
                      "), e.g. sudo usermod -aG " + groupName + " $USER, then log in again"
                : "permission denied on " + node.string() +
                      ": no group may read and write it (see ls -l " + node.string() +
                      "); a udev rule must give it to a group you are in, then log in again";
        EXPECT_EQ(lines, std::vector<std::string>{expected});
    }
}

// A disk is passed over without advice: joining the group that owns a disk's node would give
// raw access to the disk.
TEST(SgPermission, SaysNothingAboutADeviceThatIsNoCdRomDrive) {
    // Both commands get the same EACCES, so the difference can come only from the device type in
    // sysfs: 0 for the disk at target 0, 5 for the CD-ROM drive at target 1. The status is 4
    // either way; only the line is held back.
    Script script;
    script.Answer = WithOsError(false, EACCES);
    std::vector<std::string> lines;
    auto transport = MakeTransport("two-hosts", script, lines);
    std::uint8_t buffer[64] = {};
    EXPECT_EQ(Inquiry(*transport, 0, 0, buffer), 4) << "2:0:0:0 is a disk";
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(Inquiry(*transport, 0, 1, buffer), 4) << "2:0:1:0 is a CD-ROM drive";
    // Only the count is checked, since the text depends on the mode and group of /dev/sg1 on the
    // machine running the test.
    EXPECT_EQ(lines.size(), 1u);
}

// The result carries what a front end needs beyond the line: the node, the kernel's bytes, the
// decoded sense and the error number.
TEST(SgOutcomes, CarryTheNodeTheSenseTheStatusBytesAndTheErrorWithTheResult) {
    struct Row {
        const char* Name;
        SgOutcome Outcome;
        // Members in order: node, host status, driver status, decoded sense, error number, line.
        // The line is left empty in every row and isn't compared; its presence is checked through
        // Node instead.
        CommandDetail Expected;
    };
    // A sense failure carries driver status 0x08 along with the decoded text, and both sense
    // formats end up in the same form. The last row expects a detail with nothing set, because a
    // success has nothing to explain.
    const std::vector<Row> rows{
        {"FixedSense",
         WithSense({0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0, 0}),
         {"/dev/sg1", 0, 0x08, "Illegal Request, Invalid command operation code", 0, ""}},
        {"DescriptorSense",
         WithSense({0x72, 0x02, 0x3A, 0x00, 0, 0, 0, 0}),
         {"/dev/sg1", 0, 0x08, "Not Ready, Medium not present", 0, ""}},
        {"TransportError", WithTransport(0x01, 0x00), {"/dev/sg1", 0x01, 0, "", 0, ""}},
        {"SgIoFailed", WithOsError(true, EIO), {"/dev/sg1", 0, 0, "", EIO, ""}},
        {"Good", Good(), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Script script;
        script.Answer = row.Outcome;
        std::vector<std::string> lines;
        auto transport = MakeTransport("two-hosts", script, lines);
        std::vector<std::uint8_t> buffer(65536);
        CommandDetail detail;
        // Stale text from an earlier command. If a success left the caller's detail alone, a front
        // end reusing it would report an old failure; the Good row catches that.
        detail.Line = "left from before";
        ExecuteScsiCommand(*transport, 0, 1, DownloadCdb, 12, buffer.data(), 65536, &detail);
        EXPECT_EQ(detail.Node, row.Expected.Node);
        EXPECT_EQ(detail.HostStatus, row.Expected.HostStatus);
        EXPECT_EQ(detail.DriverStatus, row.Expected.DriverStatus);
        EXPECT_EQ(detail.Sense, row.Expected.Sense);
        EXPECT_EQ(detail.Errno, row.Expected.Errno);
        // Node and line go together: a failure on a node sets both, a success sets neither.
        EXPECT_EQ(detail.Line.empty(), row.Expected.Node.empty()) << detail.Line;
    }
}

// --- what the pass-through is given ---------------------------------------------------------

TEST(SgCommands, DirectionsLengthsAndTimeoutsFollowTheRequest) {
    Script script;
    script.Answer = Good();
    script.DataIn = {0x05, 0x80, 0x00, 0x32};
    std::vector<std::string> lines;
    auto transport = MakeTransport("two-hosts", script, lines);
    // Filled with 0xEE so that bytes written by the INQUIRY stand out from those that were there
    // before.
    std::vector<std::uint8_t> buffer(65536, 0xEE);

    ASSERT_EQ(Inquiry(*transport, 0, 1, buffer.data()), 1);
    ASSERT_EQ(ExecuteScsiCommand(*transport, 0, 1, DownloadCdb, 12, buffer.data(), 65536), 1);
    // FF 00 04 is no download: it reads, with the download command's long timeout.
    const std::uint8_t readBack[12] = {0xFF, 0x00, 0x04};
    // The length is 0 although a buffer is passed. The transport must then ask for no data
    // transfer and hand on a null pointer, as the third expected row shows.
    ASSERT_EQ(ExecuteScsiCommand(*transport, 0, 1, readBack, 12, buffer.data(), 0), 1);

    struct Expected {
        std::vector<std::uint8_t> Cdb;
        SgDirection Direction;
        const std::uint8_t* Data;
        int Length;
        int Timeout;
    };
    // The timeout follows the opcode: both 0xFF commands get 600 s, INQUIRY gets 60 s. Direction
    // depends on more than that, as the two 0xFF commands differ in it. The first two rows expect
    // the caller's own buffer address, so data isn't staged in a copy.
    const std::vector<Expected> expected = {
        {{InquiryCdb, InquiryCdb + 6}, SgDirection::In, buffer.data(), 36, 60},
        {{DownloadCdb, DownloadCdb + 12}, SgDirection::Out, buffer.data(), 65536, 600},
        {{readBack, readBack + 12}, SgDirection::None, nullptr, 0, 600},
    };
    ASSERT_EQ(script.Seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(script.Seen[i].NodePath, "/dev/sg1");
        EXPECT_EQ(script.Seen[i].Cdb, expected[i].Cdb);
        EXPECT_EQ(script.Seen[i].Direction, expected[i].Direction);
        EXPECT_EQ(script.Seen[i].Data, expected[i].Data);
        EXPECT_EQ(script.Seen[i].DataLength, expected[i].Length);
        EXPECT_EQ(script.Seen[i].TimeoutSeconds, expected[i].Timeout);
    }
    // The data-in reply landed in the caller's buffer.
    EXPECT_EQ(buffer[0], 0x05);
    // The last of the four scripted bytes. The download that followed was data-out, so it left the
    // reply in place.
    EXPECT_EQ(buffer[3], 0x32);
    EXPECT_TRUE(lines.empty());
}

// The transport checks the request after it has found the node, which is why the line can name
// /dev/sg1, but before it calls the pass-through. One transport serves all three rows, so a
// refused request must leave it fit for the next.
TEST(SgCommands, MalformedRequestIsRefusedBeforeTheDrive) {
    Script script;
    script.Answer = Good();
    std::vector<std::string> lines;
    auto transport = MakeTransport("two-hosts", script, lines);
    std::uint8_t buffer[64] = {};
    struct Row {
        std::uint8_t CdbLength;
        std::uint8_t* Buffer;
        std::string Line;
    };
    for (const Row& row :
         {Row{0, buffer, "request for /dev/sg1 refused: command length 0, data length 36"},
          Row{17, buffer, "request for /dev/sg1 refused: command length 17, data length 36"},
          Row{6, nullptr, "request for /dev/sg1 refused: command length 6, data length 36"}}) {
        lines.clear();
        ScsiRequest request;
        BuildScsiRequest(request, 0, 1, InquiryCdb, 6, row.Buffer, 36);
        // Overwritten only after building: InquiryCdb has six bytes, so the builder is given the
        // true length and the bad one is put in the finished request.
        request.CdbLength = row.CdbLength;
        transport->Submit(request);
        EXPECT_EQ(request.Status.load(), SS_ERR);
        EXPECT_EQ(lines, std::vector<std::string>{row.Line});
    }
    EXPECT_TRUE(script.Seen.empty());
}

// --- one writer per drive ------------------------------------------------------------------

TEST(SgHold, OpensTheNodeOnceForItselfAndSendsEveryCommandThroughIt) {
    Script script;
    script.Answer = Good();
    // The sg node gets 42 and the block node 43, so the order in Closed tells which was given back
    // first.
    script.OpenAnswer = 42;
    std::vector<std::string> lines;
    auto transport = MakeTransport("two-hosts", script, lines);
    std::vector<std::uint8_t> buffer(65536);

    // Works after the transport has been made because the script is consulted at each Open, not
    // copied at the start.
    script.OpenAnswers["/dev/sr0"] = 43;
    ASSERT_TRUE(transport->BeginExclusive(0, 1));
    // The sg node, and for the same span the block node of the same device.
    ASSERT_EQ(script.Opened.size(), 2u);
    EXPECT_EQ(script.Opened[0].Path, "/dev/sg1");
    EXPECT_EQ(script.Opened[1].Path, "/dev/sr0");
    for (const auto& opened : script.Opened) {
        // The access mode is a field and not a single flag, O_RDONLY being 0, so it has to be
        // masked out and compared.
        EXPECT_EQ(opened.Flags & O_ACCMODE, O_RDWR) << "a writer: the kernel stops polling";
        EXPECT_NE(opened.Flags & O_EXCL, 0) << "no other program may open it meanwhile";
        EXPECT_NE(opened.Flags & O_NONBLOCK, 0) << "busy is an answer, not a wait";
    }
    // Refused from the transport's own record of what it holds. The node isn't tried again, which
    // the count of two openings at the end of the test confirms.
    EXPECT_FALSE(transport->BeginExclusive(0, 1)) << "one download at a time to a drive";
    EXPECT_EQ(lines, std::vector<std::string>{
                         "this program is already writing /dev/sg1: one download at a time to a "
                         "drive"});
    // Forgets the expected refusal, so that the last check of the test can demand that nothing
    // else was said.
    lines.clear();

    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(ExecuteScsiCommand(*transport, 0, 1, DownloadCdb, 12, buffer.data(), 65536), 1);
    ASSERT_EQ(Inquiry(*transport, 1, 3, buffer.data()), 1);  // another drive: its own open
    EXPECT_TRUE(script.Closed.empty()) << "held until the outcome";
    transport->EndExclusive(1, 3);  // not held: nothing given back
    transport->EndExclusive(0, 1);
    transport->EndExclusive(0, 1);  // a second end gives nothing back twice
    ASSERT_EQ(ExecuteScsiCommand(*transport, 0, 1, DownloadCdb, 12, buffer.data(), 65536), 1);

    std::vector<std::pair<std::string, int>> seen;
    for (const auto& command : script.Seen) seen.emplace_back(command.NodePath, command.Fd);
    // The hold covers one drive for its own span: three blocks go through descriptor 42, the
    // command to sg2 in between gets -1, and so does the block sent to sg1 after the hold has
    // ended.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"/dev/sg1", 42},
                                                              {"/dev/sg1", 42},
                                                              {"/dev/sg1", 42},
                                                              {"/dev/sg2", -1},
                                                              {"/dev/sg1", -1}}));
    // Given back in the reverse of the order they were opened: the block node first, then the sg
    // node. Each appears once despite the second EndExclusive, and ending the hold that never was
    // on sg2 added nothing.
    EXPECT_EQ(script.Closed, (std::vector<int>{43, 42}));
    EXPECT_EQ(script.Opened.size(), 2u);
    EXPECT_TRUE(lines.empty());
}

// The block node held beside the sg node: mounted, the drive is refused before anything is sent;
// missing or not to be had for another reason, the download goes on.
TEST(SgHold, AMountedDiscIsARefusalAndAnUnreachableBlockNodeIsNot) {
    struct Row {
        const char* Name;
        int Target;       // at adapter 0 (sg1 with sr0) or adapter 1 target 3 (sg2, no sr node)
        int BlockAnswer;  // what opening /dev/sr0 gives
        bool Held;
        // The sg node is opened first, so 42 has to come back even when the block node then
        // refuses the hold. Where opening the block node fails, there is no second descriptor to
        // return.
        std::vector<int> Closed;  // once the hold has ended
        std::string Line;
    };
    // Only EBUSY on the block node stops the hold, as it means a mounted disc or another user. In
    // the last row the drive has no block node in sysfs: /dev/sr0 would have answered 43, and the
    // absence of 43 from Closed shows that it was not tried.
    const std::vector<Row> rows{
        {"Mounted",
         1,
         -EBUSY,
         false,
         {42},
         "/dev/sr0 (the block node of /dev/sg1) is in use: a disc in the drive is mounted, or "
         "another program has it open; nothing was sent; unmount it (umount /dev/sr0) or close "
         "that program, then try again"},
        {"NotAllowed", 1, -EACCES, true, {42}, ""},
        {"NodeGone", 1, -ENOENT, true, {42}, ""},
        {"NoBlockNodeInSysfs", 3, 43, true, {42}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Script script;
        script.Answer = Good();
        script.OpenAnswer = 42;
        script.OpenAnswers["/dev/sr0"] = row.BlockAnswer;
        std::vector<std::string> lines;
        auto transport = MakeTransport("two-hosts", script, lines);
        // Target 1 is the drive on adapter 0; the other target in the table, 3, is on adapter 1.
        const std::uint8_t adapter = row.Target == 1 ? 0 : 1;
        const auto target = static_cast<std::uint8_t>(row.Target);
        EXPECT_EQ(bool(transport->BeginExclusive(adapter, target)), row.Held);
        EXPECT_TRUE(script.Seen.empty()) << "nothing is sent by holding";
        if (!row.Held) {
            EXPECT_EQ(lines, std::vector<std::string>{row.Line});
        }
        // Called for the refused row as well. The refusal has already given descriptor 42 back, so
        // ending a hold that was not granted must not close it again.
        transport->EndExclusive(adapter, target);
        EXPECT_EQ(script.Closed, row.Closed) << "every node held is given back, once";
    }
}

TEST(SgHold, ABusyNodeIsOneLineAndNothingSent) {
    struct Row {
        int Error;
        std::string Line;
    };
    // The same words as for a single command in the NodeBusy and NodeGone rows above: the user
    // gets one explanation, whether the open fails in a hold or in a command.
    for (const Row& row :
         {Row{EBUSY,
              "another program is using /dev/sg1: nothing was sent; let it finish (fuser -v "
              "/dev/sg1 shows which), then try again"},
          Row{ENOENT,
              "cannot open /dev/sg1: No such file or directory; check that the drive is still "
              "attached"}}) {
        SCOPED_TRACE(row.Error);
        Script script;
        script.Answer = Good();
        // Open reports failure as a negated errno, so EBUSY is scripted as -EBUSY; the refusal's
        // code is expected with the sign turned back.
        script.OpenAnswer = -row.Error;
        std::vector<std::string> lines;
        auto transport = MakeTransport("two-hosts", script, lines);
        const ExclusiveHold hold = transport->BeginExclusive(0, 1);
        ASSERT_FALSE(hold);
        EXPECT_EQ(hold.Refusal->Code(), row.Error) << "the open's own error number";
        EXPECT_EQ(lines, std::vector<std::string>{row.Line});
        EXPECT_TRUE(script.Seen.empty());
        EXPECT_TRUE(script.Closed.empty());
        // There is nothing to give back, as the open itself failed. A caller may still end the
        // hold without first checking whether it was granted.
        transport->EndExclusive(0, 1);
        EXPECT_TRUE(script.Closed.empty());
    }
}

// A block node that can't be held is told once a run, however many downloads there are, to the
// front end's notice sink: the transport itself writes nothing.
TEST(SgHold, ABlockNodeThatCantBeHeldIsToldOnce) {
    Script script;
    script.Answer = Good();
    script.OpenAnswer = 42;
    script.OpenAnswers["/dev/sr0"] = -EACCES;
    std::vector<std::string> lines;
    std::vector<std::string> told;
    // Built by hand because MakeTransport has no way to set the notice sink.
    SgTransportSetup setup;
    setup.SysfsRoot = (FixtureRoot / "two-hosts").string();
    setup.PassThrough = std::make_unique<ScriptedPassThrough>(script);
    // The sink keeps a reference to told, which is declared before the transport for that reason.
    // The notice goes here and not into a refusal, since the hold is still granted.
    setup.Notices = [&told](const Error& problem) { told.push_back(problem.Message()); };
    auto transport = std::make_unique<KeepingLines>(MakeSgTransport(std::move(setup)), lines);
    ::testing::internal::CaptureStderr();
    // Each round opens and releases anew, and the block node fails in each. The one notice
    // therefore has to be remembered by the transport beyond the end of a hold.
    for (int download = 0; download < 3; ++download) {
        ASSERT_TRUE(transport->BeginExclusive(0, 1));
        transport->EndExclusive(0, 1);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(told, std::vector<std::string>{
                        "/dev/sr0 (the block node of /dev/sg1) can't be held (Permission "
                        "denied): the download goes on, but the kernel may poll the drive "
                        "between its commands and a disc put in could be mounted"});
    EXPECT_TRUE(lines.empty()) << "no refusal";
}

// The nodes were named by the scan at start: a device that has since lost its sg node to another
// (unplugged and replaced) is refused once its node is open, before anything is sent.
TEST(SgHold, ANodeTheKernelNoLongerGivesToTheAddressIsRefused) {
    TempDir sysfs;
    // Works on a copy because the test renames a folder in the tree, which would spoil the fixture
    // for the other tests.
    std::filesystem::copy(FixtureRoot / "two-hosts", sysfs.Path(),
                          std::filesystem::copy_options::recursive);
    Script script;
    script.Answer = Good();
    script.OpenAnswer = 42;
    std::vector<std::string> lines;
    SgTransportSetup setup;
    setup.SysfsRoot = sysfs.Path().string();
    setup.PassThrough = std::make_unique<ScriptedPassThrough>(script);
    auto transport = std::make_unique<KeepingLines>(MakeSgTransport(std::move(setup)), lines);

    const auto generic = sysfs.Path() / "class/scsi_device/2:0:1:0/device/scsi_generic";
    // Must come after the transport is made, which has by then noted sg1 for 2:0:1:0. From here on
    // sysfs gives that address sg4, while opening /dev/sg1 still succeeds with 42; the hold has to
    // read sysfs again to notice.
    std::filesystem::rename(generic / "sg1", generic / "sg4");
    EXPECT_FALSE(transport->BeginExclusive(0, 1));
    EXPECT_EQ(lines, std::vector<std::string>{
                         "/dev/sg1 is no longer the device at 2:0:1:0 (it was unplugged, or "
                         "another took its place): nothing was sent; scan again"});
    // In this test any path opens as 42, so a block node opened and closed as well would show as a
    // second 42.
    EXPECT_EQ(script.Closed, std::vector<int>{42}) << "what was opened is given back";
    EXPECT_TRUE(script.Seen.empty());
}

// --- the real pass-through, on nodes that are no SCSI device ---------------------------------

TEST(SgPtPassThrough, ReportsOpenAndIoctlFailuresWithoutACrash) {
    // No pass-through is set in this setup, so the transport uses the real one, on a temporary
    // folder that has an sg1 and neither an sg2 nor an sr0.
    TempDir dev;
    std::ofstream(dev.Path() / "sg1").put('\0');
    std::vector<std::string> lines;
    SgTransportSetup setup;
    setup.SysfsRoot = (FixtureRoot / "two-hosts").string();
    setup.DevFolder = dev.Path().string();
    auto transport = std::make_unique<KeepingLines>(MakeSgTransport(std::move(setup)), lines);
    std::uint8_t buffer[64] = {};

    // sg1 is a plain file: it opens, and SG_IO on it fails.
    EXPECT_EQ(Inquiry(*transport, 0, 1, buffer), 4);
    // sg2, the CD-ROM drive at 10:0:3:0, does not exist.
    EXPECT_EQ(Inquiry(*transport, 1, 3, buffer), 4);
    const std::string node1 = (dev.Path() / "sg1").string();
    const std::string node0 = (dev.Path() / "sg2").string();
    // The two failures stay distinct through the real calls: ENOTTY comes from the SG_IO request
    // on an open file, while the missing sg2 fails at the open.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "SG_IO on " + node1 + " failed: " + std::strerror(ENOTTY),
                         "cannot open " + node0 +
                             ": No such file or directory; check that the drive is still "
                             "attached"}));

    // Held: the node stays open and the command goes through that descriptor.
    lines.clear();
    // Granted although the folder has no sr0: a missing block node doesn't stop a hold. The plain
    // file opens like a node would, and the command then fails through the held descriptor with
    // the same line as without a hold.
    ASSERT_TRUE(transport->BeginExclusive(0, 1));
    EXPECT_EQ(Inquiry(*transport, 0, 1, buffer), 4);
    transport->EndExclusive(0, 1);
    EXPECT_EQ(lines,
              std::vector<std::string>{"SG_IO on " + node1 + " failed: " + std::strerror(ENOTTY)});
    // A hold needs the sg node itself, so here the missing file is a refusal. KeepingLines checks
    // on the way that it comes with a reason.
    EXPECT_FALSE(transport->BeginExclusive(1, 3)) << "sg2 does not exist";
}

}  // namespace
}  // namespace teskaro
