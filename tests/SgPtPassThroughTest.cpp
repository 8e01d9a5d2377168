// The real pass-through over libsgutils2, on a descriptor that is no SCSI device (/dev/null): the
// kernel refuses SG_IO there, so every command must come back as that refusal and nothing else,
// the commands through a held descriptor as much as the one that opens the node itself. A held
// descriptor's commands share one libsgutils2 object: a setting or result left over from the
// command before would show up as libsgutils2's own refusal, or as another command's outcome.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "SgPassThrough.h"

namespace teskaro {
namespace {

constexpr const char* NoScsiNode = "/dev/null";

struct CommandCase {
    const char* Name;
    SgDirection Direction;
    int DataLength;
};

SgCommand MakeCommand(const CommandCase& shape, std::array<std::uint8_t, 12>& cdb,
                      std::array<std::uint8_t, 64>& data, int fd) {
    SgCommand command;
    command.NodePath = NoScsiNode;
    command.Cdb = cdb;
    command.Direction = shape.Direction;
    command.Data = shape.DataLength > 0 ? data.data() : nullptr;
    command.DataLength = shape.DataLength;
    command.TimeoutSeconds = 1;
    command.Fd = fd;
    return command;
}

void ExpectRefusedByTheKernel(const SgOutcome& outcome, const std::string& what) {
    EXPECT_TRUE(outcome.Opened) << what;
    EXPECT_EQ(outcome.OsError, ENOTTY) << what;
    EXPECT_EQ(outcome.LibraryError, 0) << what;
    EXPECT_EQ(outcome.Kind, SgResultKind::OsError) << what;
    EXPECT_TRUE(outcome.Sense.empty()) << what;
}

// Out, in and no-data commands one after another, each twice, as a download mixes a check's
// reads between its blocks: the shapes that would trip over what the one before left set.
constexpr std::array<CommandCase, 6> Sequence{{
    {"download block", SgDirection::Out, 64},
    {"download block again", SgDirection::Out, 64},
    {"inquiry", SgDirection::In, 36},
    {"inquiry again", SgDirection::In, 36},
    {"test unit ready", SgDirection::None, 0},
    {"download after a read", SgDirection::Out, 64},
}};

TEST(SgPtPassThrough, EveryCommandThroughAHeldDescriptorEndsOnItsOwn) {
    auto passThrough = MakeSgPtPassThrough();
    const int fd = passThrough->Open(NoScsiNode, O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::array<std::uint8_t, 12> cdb{0xFF, 0x00, 0x01};
    std::array<std::uint8_t, 64> data{};
    for (const CommandCase& shape : Sequence)
        ExpectRefusedByTheKernel(passThrough->Run(MakeCommand(shape, cdb, data, fd)), shape.Name);
    passThrough->Close(fd);
}

TEST(SgPtPassThrough, ADescriptorOpenedAgainAfterCloseAndTheUnheldNodeWorkAlike) {
    auto passThrough = MakeSgPtPassThrough();
    std::array<std::uint8_t, 12> cdb{0xFF, 0x00, 0x01};
    std::array<std::uint8_t, 64> data{};
    // The kernel gives the lowest free number again: the new descriptor must not find the
    // closed one's object.
    for (int round = 0; round < 2; ++round) {
        const int fd = passThrough->Open(NoScsiNode, O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ExpectRefusedByTheKernel(passThrough->Run(MakeCommand(Sequence[0], cdb, data, fd)),
                                 "held, round " + std::to_string(round));
        passThrough->Close(fd);
    }
    for (const CommandCase& shape : Sequence)
        ExpectRefusedByTheKernel(passThrough->Run(MakeCommand(shape, cdb, data, -1)),
                                 std::string("unheld ") + shape.Name);
}

}  // namespace
}  // namespace teskaro
