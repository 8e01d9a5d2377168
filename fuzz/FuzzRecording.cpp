// The fuzz target over session recordings, text from outside the program (a user's bug report):
// the parser and the replay drawn from it. It aborts unless a recording that doesn't parse says
// which of its lines is wrong, and unless one that parses holds only commands a request can
// carry, and the replay answers each of them, sent in the recorded order, with the recorded
// status and data, refusing only data whose digest differs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ReplayTransport.h"
#include "SessionRecording.h"

namespace {

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

std::size_t LineCount(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace teskaro;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = ParseRecording(text);
    if (!parsed) {
        // "line N: what is wrong", N a line of the text.
        const std::string& message = parsed.Problem().Message();
        Check(message.starts_with("line "), "a refusal names no line");
        const unsigned long line = std::strtoul(message.c_str() + 5, nullptr, 10);
        Check(line >= 1 && line <= LineCount(text), "a refusal names a line the text lacks");
        return 0;
    }
    for (const std::string& image : parsed->Images)
        Check(image.size() == 64 && std::all_of(image.begin(), image.end(),
                                                [](char c) {
                                                    return (c >= '0' && c <= '9') ||
                                                           (c >= 'a' && c <= 'f');
                                                }),
              "an image named by something that is no SHA-256");
    const std::vector<RecordedCommand> commands = parsed->Commands;
    for (const RecordedCommand& command : commands) {
        Check(!command.Cdb.empty() && command.Cdb.size() <= 16, "a CDB no request can carry");
        Check(command.Reply.size() <= command.Length, "a reply longer than its command asked");
    }

    ReplayTransport replay(std::move(parsed).Value());
    // Small enough to stay fast: longer commands are left for the parser alone.
    constexpr std::uint32_t MaxLength = 1 << 16;
    std::vector<std::uint8_t> buffer;
    for (const RecordedCommand& command : commands) {
        if (command.Length > MaxLength) break;
        buffer.assign(command.Length, 0);
        ScsiRequest request;
        request.Adapter = command.Adapter;
        request.Target = command.Target;
        request.Flags = command.FromDrive ? SRB_DIR_IN : SRB_DOWNLOAD;
        request.CdbLength = static_cast<std::uint8_t>(command.Cdb.size());
        std::copy(command.Cdb.begin(), command.Cdb.end(), request.Cdb.begin());
        request.BufferLength = command.Length;
        request.Buffer = buffer.data();
        replay.Submit(request);
        const auto status = request.Status.load();
        const bool sameData =
            command.FromDrive || command.Length == 0 ||
            RecordingDataDigest(buffer.data(), buffer.size()) == command.DataDigest;
        if (!sameData) {
            Check(status == SS_ERR && request.Detail.Line.find("digest") != std::string::npos,
                  "data with another digest was not refused for it");
            break;
        }
        Check(status == (command.Status == SS_PENDING ? SS_ERR : command.Status),
              "the replay answered another status than recorded");
        Check(std::equal(command.Reply.begin(), command.Reply.end(), buffer.begin()),
              "the replay gave other data than recorded");
    }
    return 0;
}
