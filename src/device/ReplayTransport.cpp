#include "ReplayTransport.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Hex.h"

namespace teskaro {
namespace {

constexpr std::string_view ReplayPrefix = "replay: command ";
constexpr std::string_view StoppedText =
    "not answered: the replay stopped at an earlier difference";
constexpr std::string_view DiffersText = "differs from the recording's line ";

std::string DriveName(int adapter, int target) {
    return "adapter " + std::to_string(adapter) + " target " + std::to_string(target);
}

}  // namespace

std::string RecordedDifference(const ScsiRequest& request, const RecordedCommand& recorded) {
    const std::size_t length = std::min<std::size_t>(request.CdbLength, request.Cdb.size());
    if (length == 0 || request.Cdb[0] != recorded.Cdb[0])
        return "opcode is " + HexByte(length == 0 ? 0 : request.Cdb[0]) + ", recorded " +
               HexByte(recorded.Cdb[0]);
    for (std::size_t i = 1; i < std::min(length, recorded.Cdb.size()); ++i)
        if (request.Cdb[i] != recorded.Cdb[i])
            return "CDB byte " + std::to_string(i) + " is " + HexByte(request.Cdb[i]) +
                   ", recorded " + HexByte(recorded.Cdb[i]);
    if (length != recorded.Cdb.size())
        return "the CDB is " + std::to_string(length) + " bytes, recorded " +
               std::to_string(recorded.Cdb.size());
    const bool in = (request.Flags & SRB_DIR_IN) != 0;
    if (in != recorded.FromDrive)
        return std::string("the data goes ") + (in ? "in" : "out") + ", recorded " +
               (recorded.FromDrive ? "in" : "out");
    if (request.BufferLength != recorded.Length)
        return "the data length is " + std::to_string(request.BufferLength) + ", recorded " +
               std::to_string(recorded.Length);
    if (!in && request.BufferLength > 0) {
        const std::string digest = request.Buffer == nullptr
                                       ? std::string()
                                       : RecordingDataDigest(request.Buffer, request.BufferLength);
        if (digest != recorded.DataDigest)
            return "the data's digest is " + digest + ", recorded " + recorded.DataDigest;
    }
    return {};
}

ReplayTransport::ReplayTransport(Recording recording) : recording_(std::move(recording)) {
    for (std::size_t i = 0; i < recording_.Commands.size(); ++i) {
        const RecordedCommand& command = recording_.Commands[i];
        byDrive_[{command.Adapter, command.Target}].push_back(i);
    }
}

std::uint32_t ReplayTransport::GetSupportInfo() {
    return recording_.Support.value_or(0);
}

void ReplayTransport::Submit(ScsiRequest& request) {
    std::uint8_t status = SS_ERR;
    {
        std::lock_guard lock(mutex_);
        const std::size_t number = ++sent_;
        const std::pair<int, int> drive{request.Adapter, request.Target};
        const auto& commands = byDrive_[drive];
        std::size_t& played = played_[drive];
        auto refuse = [&](const std::string& why) {
            diverged_ = true;
            request.Detail.Line = std::string(ReplayPrefix) + std::to_string(number) + " to " +
                                  DriveName(drive.first, drive.second) + " " + why;
        };
        if (diverged_) {
            refuse(std::string(StoppedText));
        } else if (played >= commands.size()) {
            refuse("is not in the recording: it holds " + std::to_string(commands.size()) +
                   " commands to that drive");
        } else {
            const RecordedCommand& recorded = recording_.Commands[commands[played]];
            if (const std::string difference = RecordedDifference(request, recorded);
                !difference.empty()) {
                refuse(std::string(DiffersText) + std::to_string(recorded.Line) + ": " +
                       difference);
            } else {
                ++played;
                status = recorded.Status;
                request.Detail = recorded.Detail;
                if (request.Buffer != nullptr && !recorded.Reply.empty())
                    std::memcpy(request.Buffer, recorded.Reply.data(),
                                std::min<std::size_t>(recorded.Reply.size(), request.BufferLength));
            }
        }
    }
    request.Complete(status);
}

std::string ReplayTransport::NotReadyReason() const {
    return recording_.NotReadyReason.value_or(std::string());
}

std::string ReplayTransport::NoDriveReason() const {
    return recording_.NoDriveReason.value_or(std::string());
}

std::string ReplayTransport::NodeName(std::uint8_t adapter, std::uint8_t target) const {
    const auto found = recording_.NodeNames.find({adapter, target});
    return found == recording_.NodeNames.end() ? std::string() : found->second;
}

ExclusiveHold ReplayTransport::BeginExclusive(std::uint8_t adapter, std::uint8_t target) {
    std::lock_guard lock(mutex_);
    // The drive's holds in the order they were asked for; once they are used up, the last again.
    std::size_t& next = holds_[{adapter, target}];
    std::size_t seen = 0;
    const RecordedHold* last = nullptr;
    for (const RecordedHold& hold : recording_.Holds) {
        if (hold.Adapter != adapter || hold.Target != target) continue;
        last = &hold;
        if (seen++ == next) {
            ++next;
            return hold.Answer;
        }
    }
    return last != nullptr ? last->Answer : ExclusiveHold{};
}

std::size_t ReplayTransport::Unplayed() const {
    std::lock_guard lock(mutex_);
    std::size_t left = 0;
    for (const auto& [drive, commands] : byDrive_) {
        const auto found = played_.find(drive);
        left += commands.size() - (found == played_.end() ? 0 : found->second);
    }
    return left;
}

}  // namespace teskaro
