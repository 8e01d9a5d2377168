// A session's recording: what is written for each command, read back, and answered again by the
// replay, which refuses the first command that differs from what was recorded; bad recordings.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DownHandler.h"
#include "CliRun.h"
#include "ExecuteScsiCommand.h"
#include "FakeTransport.h"
#include "ImageInRecording.h"
#include "OpenCommand.h"
#include "RecordingPort.h"
#include "RecordingTransport.h"
#include "ReplayTransport.h"
#include "SampleImage.h"
#include "SessionRecording.h"
#include "Sha256.h"
#include "TempDir.h"
#include "TransportSelection.h"

namespace teskaro {
namespace {

using testing::TempDir;

// The fifth byte is the allocation length, 36, which matches the size of the Identity buffer the
// reply goes into.
const std::uint8_t Inquiry[6] = {0x12, 0, 0, 0, 36, 0};
// The tests change single bytes of this and compare the messages, which quote the recorded values:
// byte 0 and byte 5 are 0xff and byte 11 is 0x00.
const std::uint8_t Download[12] = {0xFF, 0, 1, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0};

// Answers INQUIRY with a fixed identity and a download with a CHECK CONDITION carrying sense,
// as a drive that refuses the image would; counts what reached it.
class ScriptedDrive : public Transport {
public:
    std::uint32_t GetSupportInfo() override { return MakeSupportWord(1, true); }
    // Each request is completed before this returns, so the count and the answers don't depend on
    // timing. Everything except opcode 0x12 is treated as a download and fails.
    void Submit(ScsiRequest& request) override {
        ++Received;
        if (request.Cdb[0] == 0x12) {
            // Each byte differs from its neighbours: a 36-byte reply runs from 0xA0 to 0xC3. A
            // replay that shifted, cut or repeated the data would show in the comparison.
            for (std::uint32_t i = 0; i < request.BufferLength; ++i)
                request.Buffer[i] = static_cast<std::uint8_t>(0xA0 + i);
            request.Complete(SS_COMP);
            return;
        }
        CommandDetail& detail = request.Detail;
        // The quotation marks have to be escaped in the recording's JSON, so this node name checks
        // that they come back unchanged.
        detail.Node = "/dev/sg\"7\"";
        detail.HostStatus = 0;
        detail.DriverStatus = 0x08;
        detail.Sense = "Illegal Request, Invalid field in parameter list";
        detail.SenseKey = 0x05;
        detail.Asc = 0x26;
        // Fixed-format sense data that agrees with the fields above: byte 2 holds the sense key
        // 0x05 and byte 12 the additional code 0x26. Byte 7 gives 10 further bytes, which makes 18
        // in all.
        detail.SenseRaw = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x26, 0, 0, 0, 0, 0};
        // The byte 0xff can't occur in valid UTF-8. The replay must still give back the same line,
        // byte for byte.
        detail.Line = "check condition on /dev/sg7: \xff refused";
        request.Complete(SS_ERR);
    }
    std::string NoDriveReason() const override { return "attach a drive"; }
    std::string NodeName(std::uint8_t, std::uint8_t target) const override {
        return "/dev/sg" + std::to_string(target);
    }
    // Target 2 is refused and every other target is held, so a single recording can carry both
    // outcomes.
    ExclusiveHold BeginExclusive(std::uint8_t, std::uint8_t target) override {
        if (target == 2) return {Error("drive 2 is busy")};
        return {};
    }
    // Read by the tests through a reference to the drive, which the recorder owns by then.
    int Received = 0;
};

std::string ReadAll(const std::string& path) {
    return testing::ReadText(path);
}

// What the sender of the commands sees. The same struct is filled once from the recorder and once
// from the replay, so that the two can be compared field by field. Identity starts at 36 bytes
// because its storage is handed over as the reply buffer.
struct Session {
    int InquiryStatus = 0;
    std::vector<std::uint8_t> Identity = std::vector<std::uint8_t>(36);
    int DownloadStatus = 0;
    CommandDetail DownloadDetail;
};

// The same few commands, as the program sends them, on any transport.
Session RunSession(Transport& drives, std::vector<std::uint8_t>& block) {
    Session seen;
    seen.InquiryStatus =
        ExecuteScsiCommand(drives, 0, 1, Inquiry, 6, seen.Identity.data(), 36, nullptr);
    // The block is the data sent, and its size is the length of the transfer. A replay has to be
    // given the same bytes, as both the length and the digest are compared with the recording.
    seen.DownloadStatus =
        ExecuteScsiCommand(drives, 0, 1, Download, 12, block.data(),
                           static_cast<std::uint32_t>(block.size()), &seen.DownloadDetail);
    return seen;
}

std::string RecordSession(const TempDir& dir, std::vector<std::uint8_t>& block,
                          Session* seen = nullptr) {
    const std::string path = dir.File("session.jsonl");
    auto inner = std::make_unique<ScriptedDrive>();
    RecordingHeader header;
    header.Program = "9.99";
    header.Transport = "scsi";
    header.Kernel = "Linux test";
    // Any 64 lowercase hex digits will do; the parser checks the form of the digest.
    header.ImageSha256 = std::string(64, 'a');
    std::vector<std::string> notices;
    {
        // The recorder lives in an inner scope because the recording is completed, with its end
        // line, when the recorder is destroyed. The path is returned only after that, so callers
        // read a whole session.
        RecordingTransport recorder(std::move(inner), path, header,
                                    [&](const Error& e) { notices.push_back(e.Message()); });
        EXPECT_EQ(recorder.GetSupportInfo(), MakeSupportWord(1, true));
        EXPECT_EQ(recorder.NoDriveReason(), "attach a drive");
        EXPECT_EQ(recorder.NodeName(0, 1), "/dev/sg1");
        EXPECT_TRUE(recorder.BeginExclusive(0, 1).Held());
        // The refusal is recorded along with its reason, which the replay has to give back.
        EXPECT_FALSE(recorder.BeginExclusive(0, 2).Held());
        const Session session = RunSession(recorder, block);
        if (seen != nullptr) *seen = session;
    }
    // A notice would mean that writing had failed and that the file can't be relied on.
    EXPECT_TRUE(notices.empty());
    return path;
}

// Goes through the whole round: record a session, parse the file, then send the same calls to a
// replay and compare what the sender got both times. The second command fails in the recording
// too, because a replayed failure must carry all its sense details.
TEST(Recording, EveryCommandIsWrittenAndTheReplayGivesTheSameAnswers) {
    const TempDir dir;
    std::vector<std::uint8_t> block(4096, 0x5A);
    Session recorded;
    const std::string path = RecordSession(dir, block, &recorded);
    EXPECT_EQ(recorded.InquiryStatus, SS_COMP);
    EXPECT_EQ(recorded.Identity[0], 0xA0);
    EXPECT_EQ(recorded.DownloadStatus, SS_ERR);

    const std::string text = ReadAll(path);
    // The data sent is never in the recording, only its digest.
    EXPECT_EQ(text.find(std::string(64, '5') + "a"), std::string::npos);
    EXPECT_NE(text.find(RecordingDataDigest(block.data(), block.size())), std::string::npos);

    // Not const, because the recording is moved out of it into the replay further down.
    auto parsed = ParseRecording(text);
    ASSERT_TRUE(parsed) << parsed.Problem().Message();
    const Recording& recording = *parsed;
    EXPECT_EQ(recording.Header.Program, "9.99");
    EXPECT_EQ(recording.Header.Transport, "scsi");
    EXPECT_EQ(recording.Header.ImageSha256, std::string(64, 'a'));
    ASSERT_EQ(recording.Commands.size(), 2U);
    // Index 1 is the download, the second command sent; the INQUIRY is at index 0.
    const RecordedCommand& download = recording.Commands[1];
    EXPECT_FALSE(download.FromDrive);
    EXPECT_EQ(download.Length, 4096U);
    EXPECT_EQ(download.Cdb, std::vector<std::uint8_t>(Download, Download + 12));
    EXPECT_EQ(download.Detail.SenseRaw, recorded.DownloadDetail.SenseRaw);

    // Moves the recording away, so the references recording and download above must not be used
    // from here on.
    ReplayTransport replay(std::move(parsed).Value());
    EXPECT_EQ(replay.GetSupportInfo(), MakeSupportWord(1, true));
    EXPECT_EQ(replay.NoDriveReason(), "attach a drive");
    EXPECT_EQ(replay.NodeName(0, 1), "/dev/sg1");
    EXPECT_TRUE(replay.BeginExclusive(0, 1).Held());
    const ExclusiveHold busy = replay.BeginExclusive(0, 2);
    EXPECT_FALSE(busy.Held());
    EXPECT_EQ(busy.Refusal, Error("drive 2 is busy"));
    // Sends the same block that was recorded; with other contents the download would be refused as
    // a difference.
    const Session replayed = RunSession(replay, block);
    EXPECT_EQ(replayed.InquiryStatus, recorded.InquiryStatus);
    EXPECT_EQ(replayed.Identity, recorded.Identity);
    EXPECT_EQ(replayed.DownloadStatus, recorded.DownloadStatus);
    const CommandDetail& want = recorded.DownloadDetail;
    const CommandDetail& got = replayed.DownloadDetail;
    EXPECT_EQ(got.Node, want.Node);
    EXPECT_EQ(got.DriverStatus, want.DriverStatus);
    EXPECT_EQ(got.Sense, want.Sense);
    EXPECT_EQ(got.SenseKey, want.SenseKey);
    EXPECT_EQ(got.Asc, want.Asc);
    EXPECT_EQ(got.SenseRaw, want.SenseRaw);
    EXPECT_EQ(got.Line, want.Line);
    // Both recorded commands were used up. A remainder would mean that the replayed session
    // stopped early.
    EXPECT_EQ(replay.Unplayed(), 0U);
}

// Checks the comparison on its own first, one changed property at a time, and then through the
// path that real commands take, where a difference must also stop the replay for good.
TEST(Recording, TheReplayRefusesTheFirstDifferenceAndAnswersNothingAfterIt) {
    const TempDir dir;
    std::vector<std::uint8_t> block(4096, 0x5A);
    const std::string text = ReadAll(RecordSession(dir, block));
    auto recording = ParseRecording(text);
    ASSERT_TRUE(recording);
    // Points into the recording, so it is valid only until that is moved into the replay below.
    const RecordedCommand& recorded = recording->Commands[1];

    // Change is given both the request and its data, since a row may spoil either. Difference is
    // only the start of the expected message, because the digest row goes on with digests that are
    // not spelled out here.
    struct Row {
        const char* Name;
        std::function<void(ScsiRequest&, std::vector<std::uint8_t>&)> Change;
        const char* Difference;
    };
    // Each row must be reported as the property it changed. For the length row this also fixes an
    // order: 4095 bytes have another digest too, but the message must name the length.
    const std::vector<Row> rows{
        {"opcode", [](ScsiRequest& r, auto&) { r.Cdb[0] = 0x3B; }, "opcode is 0x3b, recorded 0xff"},
        {"byte 5", [](ScsiRequest& r, auto&) { r.Cdb[5] = 0xFE; },
         "CDB byte 5 is 0xfe, recorded 0xff"},
        {"last byte", [](ScsiRequest& r, auto&) { r.Cdb[11] = 1; },
         "CDB byte 11 is 0x01, recorded 0x00"},
        {"CDB length", [](ScsiRequest& r, auto&) { r.CdbLength = 10; },
         "the CDB is 10 bytes, recorded 12"},
        {"direction", [](ScsiRequest& r, auto&) { r.Flags = SRB_DIR_IN; },
         "the data goes in, recorded out"},
        {"length", [](ScsiRequest& r, auto&) { r.BufferLength = 4095; },
         "the data length is 4095, recorded 4096"},
        {"one data byte", [](ScsiRequest&, auto& data) { data[4095] ^= 1; },
         "the data's digest is "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // A fresh copy for each row, so that the row that flips a data bit can't affect another
        // one.
        std::vector<std::uint8_t> data = block;
        ScsiRequest request;
        BuildScsiRequest(request, 0, 1, Download, 12, data.data(),
                         static_cast<std::uint32_t>(data.size()));
        // The unchanged request matches, so whatever is reported after the change comes from the
        // change alone.
        EXPECT_EQ(RecordedDifference(request, recorded), "");
        // The request points at the storage of data, so a bit flipped there is seen through the
        // request without building it again. A change must therefore not resize the vector.
        row.Change(request, data);
        EXPECT_TRUE(RecordedDifference(request, recorded).starts_with(row.Difference))
            << RecordedDifference(request, recorded);
    }

    // Through the command path: the changed command fails with the line naming it, and the
    // replay answers nothing more, not even a command it holds.
    ReplayTransport replay(std::move(recording).Value());
    std::vector<std::uint8_t> identity(36);
    // Uses up the first recorded command, which makes the download the next one due for this
    // drive.
    EXPECT_EQ(ExecuteScsiCommand(replay, 0, 1, Inquiry, 6, identity.data(), 36), SS_COMP);
    std::uint8_t changed[12];
    std::memcpy(changed, Download, 12);
    changed[5] = 0;
    CommandDetail detail;
    EXPECT_EQ(ExecuteScsiCommand(replay, 0, 1, changed, 12, block.data(), 4096, &detail), SS_ERR);
    EXPECT_EQ(detail.Line,
              "replay: command 2 to adapter 0 target 1 differs from the recording's line 8: CDB "
              "byte 5 is 0x00, recorded 0xff");
    // This is exactly the command that was recorded, so it would match. It is refused only because
    // the replay has already stopped.
    EXPECT_EQ(ExecuteScsiCommand(replay, 0, 1, Download, 12, block.data(), 4096, &detail), SS_ERR);
    EXPECT_NE(detail.Line.find("stopped at an earlier difference"), std::string::npos);
}

TEST(Recording, ACommandBeyondTheRecordingIsRefused) {
    const TempDir dir;
    std::vector<std::uint8_t> block(4096, 0x5A);
    auto recording = ParseRecording(ReadAll(RecordSession(dir, block)));
    ASSERT_TRUE(recording);
    ReplayTransport replay(std::move(recording).Value());
    std::vector<std::uint8_t> identity(36);
    CommandDetail detail;
    // Target 3 was never asked anything.
    EXPECT_EQ(ExecuteScsiCommand(replay, 0, 3, Inquiry, 6, identity.data(), 36, &detail), SS_ERR);
    // Both numbers are counted per drive. The recording holds two commands, but both went to
    // target 1, so for target 3 it holds 0 and this is command 1.
    EXPECT_EQ(detail.Line,
              "replay: command 1 to adapter 0 target 3 is not in the recording: it holds 0 "
              "commands to that drive");
}

// Lines of a recording made here, to be spoilt by each case.
std::vector<std::string> GoodLines() {
    const TempDir dir;
    std::vector<std::uint8_t> block(512, 1);
    return testing::Lines(ReadAll(RecordSession(dir, block)));
}

// Every line gets its newline, the last one included, because a recording whose last line has no
// end is refused as cut short.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(Recording, BadRecordingsAreRefusedNamingTheLineAndWhy) {
    const std::vector<std::string> good = GoodLines();
    // The recording is accepted before it is spoilt, so each refusal below is due to its row's
    // change.
    ASSERT_TRUE(ParseRecording(Joined(good)));
    // The lines: header, support, reason, node, two holds, two commands, end.
    ASSERT_EQ(good.size(), 9U);
    auto without = [&](std::size_t line) {
        std::vector<std::string> lines = good;
        lines.erase(lines.begin() + static_cast<long>(line));
        return Joined(lines);
    };
    // Changes only the first match in the one line. Text that isn't found is reported here, since
    // the row would otherwise test an unspoilt recording.
    auto replaced = [&](std::size_t line, const std::string& from, const std::string& to) {
        std::vector<std::string> lines = good;
        const auto at = lines[line].find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) lines[line].replace(at, from.size(), to);
        return Joined(lines);
    };
    std::vector<std::string> swapped = good;
    // With the two commands exchanged, the seventh line carries command 2 while 1 is still due,
    // the same message as when the first command is left out.
    std::swap(swapped[6], swapped[7]);
    const std::string whole = Joined(good);

    struct Row {
        const char* Name;
        std::string Text;
        const char* Error;
    };
    // Several rows sit just past a limit: status 256 where 255 is the highest, and an image digest
    // of 63 digits where 64 are needed. In the row with the short length, the reply still holds 36
    // bytes while the length says 3. The extra command after the end makes a tenth line, which is
    // the one named.
    const std::vector<Row> rows{
        {"empty", "", "line 1: the recording is empty"},
        {"cut in a line", whole.substr(0, whole.size() - 5),
         "line 9: cut short: the recording's last line has no end"},
        {"cut after a line", without(8),
         "line 8: cut short: the recording has no end line after its 2 commands"},
        {"a command left out", without(6), "line 7: command 2 where 1 is due"},
        {"reordered", Joined(swapped), "line 7: command 2 where 1 is due"},
        {"end miscounts", replaced(8, "2", "3"),
         "line 9: the end line counts 3 commands, the recording holds 2"},
        {"newer format", replaced(0, "\"version\":1", "\"version\":2"),
         "line 1: format version 2 is not known here: this program reads version 1"},
        {"other digest", replaced(0, "xxh3-128", "md5"), "line 1: digest \"md5\" is not known"},
        {"no header", without(0), "line 1: not a recording of this program's commands"},
        {"not JSON", replaced(3, "{", "["), "line 4: not a JSON object"},
        {"CDB not hex", replaced(6, "\"cdb\":\"12", "\"cdb\":\"zz"),
         "line 7: \"cdb\" must be hex digits"},
        {"status too big", replaced(6, "\"status\":1", "\"status\":256"),
         "line 7: \"status\" must be a number from 0 to 255"},
        {"no direction", replaced(7, "\"direction\":\"out\",", ""),
         "line 8: \"direction\" is missing"},
        {"data sent without digest", replaced(7, "\"data_digest\"", "\"other\""),
         "line 8: data sent without its \"data_digest\""},
        {"reply longer than asked", replaced(6, "\"length\":36", "\"length\":3"),
         "line 7: \"data_in\" is longer than \"length\""},
        {"more after the end", whole + good[6] + "\n", "line 10: more after the recording's end"},
        {"image digest not SHA-256",
         replaced(3, "{\"adapter\":0,\"target\":1,\"node_name\":\"/dev/sg1\"}",
                  "{\"image_sha256\":\"" + std::string(63, 'a') + "\"}"),
         "line 4: \"image_sha256\" must be 64 lowercase hex digits"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const auto parsed = ParseRecording(row.Text);
        ASSERT_FALSE(parsed);
        // Compares only the start, so a message may go on with further detail.
        EXPECT_TRUE(parsed.Problem().Message().starts_with(row.Error))
            << parsed.Problem().Message();
    }
}

TEST(Recording, LinesAndFieldsAddedWithinTheSameVersionAreReadPast) {
    std::vector<std::string> lines = GoodLines();
    lines.insert(lines.begin() + 2, R"({"temperature":41})");
    // The insertion above moved everything after it by one, so position 7 is now the INQUIRY. The
    // new field goes right after the opening brace, and its trailing comma keeps the line valid
    // JSON.
    lines[7].insert(1, R"("queued_us":3,)");
    const auto parsed = ParseRecording(Joined(lines));
    ASSERT_TRUE(parsed) << parsed.Problem().Message();
    // Both commands are still read: neither the unknown line nor the unknown field made the parser
    // drop one.
    EXPECT_EQ(parsed->Commands.size(), 2U);
}

TEST(Recording, ARecordingThatCantBeWrittenIsSaidOnceAndStopsNothing) {
    const TempDir dir;
    // Three ways for the file to fail from the start: the path is a folder, it is a device and not
    // a plain file, or its folder doesn't exist.
    const std::vector<std::pair<std::string, std::string>> rows{
        {dir.Path().string(), "Is a directory"},
        {"/dev/null", "not a plain file"},
        {dir.File("no-such-folder/session.jsonl"), "No such file or directory"},
    };
    for (const auto& [path, why] : rows) {
        SCOPED_TRACE(path);
        auto inner = std::make_unique<ScriptedDrive>();
        // Taken before the pointer is moved into the recorder, which then owns the drive. The
        // reference is good for as long as the recorder lives.
        ScriptedDrive& drive = *inner;
        std::vector<std::string> notices;
        RecordingTransport recorder(std::move(inner), path, RecordingHeader{},
                                    [&](const Error& e) { notices.push_back(e.Message()); });
        std::vector<std::uint8_t> block(512, 1);
        const Session session = RunSession(recorder, block);
        EXPECT_EQ(session.InquiryStatus, SS_COMP);
        EXPECT_EQ(session.DownloadStatus, SS_ERR);
        // The INQUIRY and the download both reached the drive, although neither could be recorded.
        EXPECT_EQ(drive.Received, 2);
        // Several lines were lost, but the user is told once.
        ASSERT_EQ(notices.size(), 1U);
        EXPECT_EQ(notices[0], "can't write the recording " + path + ": " + why +
                                  "; the commands go on unrecorded");
    }
}

// A file that stops taking lines partway (the file size limit, as a full disk would): said once,
// at the first flush that fails, and every command still reaches the drive and its sender.
TEST(Recording, AWriteThatFailsLaterIsSaidOnceAndStopsNothing) {
    const TempDir dir;
    const std::string path = dir.File("session.jsonl");
    // The limit and the signal handling belong to the whole process, so the old values are kept
    // and put back after the recorder is gone.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error instead, and that is the case to be tested.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without privileges.
    small.rlim_cur = 300;  // the header and a line or two
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto inner = std::make_unique<ScriptedDrive>();
    ScriptedDrive& drive = *inner;
    std::vector<std::string> notices;
    {
        RecordingTransport recorder(std::move(inner), path, RecordingHeader{},
                                    [&](const Error& e) { notices.push_back(e.Message()); });
        std::vector<std::uint8_t> block(512, 1);
        // Three rounds send six commands, far more than 300 bytes can record, so some are sent
        // after the write has failed.
        for (int round = 0; round < 3; ++round) {
            const Session session = RunSession(recorder, block);
            EXPECT_EQ(session.InquiryStatus, SS_COMP);
            EXPECT_EQ(session.DownloadStatus, SS_ERR);
        }
        EXPECT_EQ(drive.Received, 6);
    }
    // Restored before the ASSERT below, which could leave the test early and let the small limit
    // spoil later tests. The recorder has been destroyed by now, so its last attempt to write also
    // ran under the limit and must not have added a second notice.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0], "can't write the recording " + path +
                              ": File too large; the commands go on unrecorded");
    // What is there is refused as cut short, never taken for a whole session.
    EXPECT_FALSE(ParseRecording(ReadAll(path)));
}

// Two drives' commands arrive in another order than they were recorded in: each drive's own
// order is what the replay holds them to.
TEST(Recording, EachDriveIsReplayedInItsOwnOrder) {
    const TempDir dir;
    const std::string path = dir.File("two.jsonl");
    {
        // The last argument is an empty callback: this recorder has nobody to tell about a failed
        // write.
        RecordingTransport recorder(std::make_unique<ScriptedDrive>(), path, RecordingHeader{}, {});
        std::vector<std::uint8_t> identity(36);
        std::vector<std::uint8_t> block(512, 1);
        // Interleaved: target 1, target 3, target 1, target 3.
        for (const std::uint8_t target : {std::uint8_t{1}, std::uint8_t{3}}) {
            EXPECT_EQ(ExecuteScsiCommand(recorder, 0, target, Inquiry, 6, identity.data(), 36),
                      SS_COMP);
        }
        for (const std::uint8_t target : {std::uint8_t{1}, std::uint8_t{3}}) {
            EXPECT_EQ(ExecuteScsiCommand(recorder, 0, target, Download, 12, block.data(), 512),
                      SS_ERR);
        }
    }
    auto recording = ParseRecording(ReadAll(path));
    ASSERT_TRUE(recording) << recording.Problem().Message();
    // One replay serves both drives and keeps a separate place in the recording for each.
    ReplayTransport replay(std::move(recording).Value());
    // Target 3's whole session on a thread of its own first, then target 1's.
    auto session = [&replay](std::uint8_t target) {
        std::vector<std::uint8_t> identity(36);
        std::vector<std::uint8_t> block(512, 1);
        CommandDetail detail;
        const int inquiry = ExecuteScsiCommand(replay, 0, target, Inquiry, 6, identity.data(), 36);
        const int download =
            ExecuteScsiCommand(replay, 0, target, Download, 12, block.data(), 512, &detail);
        return std::pair{inquiry, download};
    };
    std::pair<int, int> third;
    // Joined at once, so the sessions run one after the other and not side by side. Recorded as
    // targets 1, 3, 1, 3, the commands are now sent as 3, 3, 1, 1.
    std::thread([&] { third = session(3); }).join();
    EXPECT_EQ(third, (std::pair<int, int>{SS_COMP, SS_ERR}));
    EXPECT_EQ(session(1), (std::pair<int, int>{SS_COMP, SS_ERR}));
    // All four commands were found, two for each drive.
    EXPECT_EQ(replay.Unplayed(), 0U);
}

// The window records from its start, before an image is chosen: each image accepted for a
// download is named in the recording by its SHA-256, before the download's first command; an
// image refused by the checks is named nowhere.
TEST(Recording, AnImageAcceptedAfterTheStartIsNamedBeforeItsFirstCommand) {
    const TempDir dir;
    const SampleImageSpec spec;
    const std::string imagePath = dir.WriteImage("image.bin", spec);
    const std::string path = dir.File("window.jsonl");
    auto inner = std::make_unique<testing::FakeTransport>();
    // Kept so that the commands sent can be counted after the recorder has taken ownership of the
    // drive.
    testing::FakeTransport& drive = *inner;
    FlashState state;
    state.TransferBuffer = AllocateTransferBuffer();
    state.DriveCount = 1;
    testing::PutSelectedDrive(drive, state, 0, 1, "TESKARO CDR-S2          1.00");
    state.FlashFileName = imagePath;
    ASSERT_TRUE(OpenAndReadImage(state, imagePath));
    {
        testing::RecordingPort port;
        RecordingTransport recorder(std::move(inner), path, RecordingHeader{}, {});
        // Bound to the recorder and then registered with the tracker, which the button handler is
        // given below. This is how an accepted image reaches the recording.
        ImageInRecording images(recorder);
        AttemptTracker attempts;
        attempts.Observe(images);
        // Plays one press of the button to its end: the handler first, then the thread work it
        // started, then what was queued. Boxes from an earlier press are cleared first.
        auto press = [&] {
            port.Boxes.clear();
            ToolButton2Click(state, port, port, recorder, &attempts);
            port.RunThreads();
            port.RunQueued();
        };
        // The file changed since it was opened: refused before the image is accepted.
        std::ofstream(imagePath, std::ios::app) << "tail";
        // The temporary stream above is closed at the end of its own statement, so the four added
        // bytes are in the file before the button is pressed.
        press();
        // The refusal came before anything was sent to the drive.
        EXPECT_EQ(drive.Sent.size(), 0U);
        // Puts the original bytes back; the image is then opened again, so that the state and the
        // file agree for the second press.
        WriteSampleImage(spec, imagePath);
        ASSERT_TRUE(OpenAndReadImage(state, imagePath));
        press();
        EXPECT_EQ(port.StaticText(StatusField::Status), "OK");
    }
    const std::string text = ReadAll(path);
    auto parsed = ParseRecording(text);
    ASSERT_TRUE(parsed) << parsed.Problem().Message();
    // Worked out from a fresh copy of the sample image in memory, not from the file, so it doesn't
    // depend on what was written to disk.
    const std::string sha256 = Sha256Hex(MakeSampleImage(spec));
    // The header was written before any image was known, so its digest stays empty and the image
    // gets a line of its own.
    EXPECT_EQ(parsed->Header.ImageSha256, "");
    // Exactly one entry: the refused press left none.
    EXPECT_EQ(parsed->Images, std::vector<std::string>{sha256});
    const auto named = text.find("{\"image_sha256\":\"" + sha256 + "\"}\n");
    ASSERT_NE(named, std::string::npos) << text;
    // Position in the text stands for order in time. The search finds the first command whose
    // opcode is 0xff, and the image's line must come before it.
    EXPECT_LT(named, text.find("\"cdb\":\"ff")) << text;
}

TEST(Recording, TheReplaySettingNamesABadRecording) {
    const TempDir dir;
    // The header names the format but has no version, so the recording is refused at its first
    // line.
    const std::string path = dir.WriteBytes("bad.jsonl", "{\"format\":\"teskaro-recording\"}\n");
    // The setting's value is the word replay, a colon and the path. A problem inside the recording
    // must come back with the setting, the file and the line all named, so that the user can tell
    // which of them to correct.
    const auto chosen = ChooseTransport(ParseSettings({.Drives = "replay:" + path}));
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.Problem().Message(),
              "TESKARO_DRIVES: the recording " + path + ", line 1: \"version\" is missing");
    const auto missing =
        ChooseTransport(ParseSettings({.Drives = "replay:" + dir.File("none.jsonl")}));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.Problem().Message().starts_with("TESKARO_DRIVES: "))
        << missing.Problem().Message();
    // A setting with no path after the colon is refused as well.
    EXPECT_FALSE(ChooseTransport(ParseSettings({.Drives = "replay:"})));
}

}  // namespace
}  // namespace teskaro
