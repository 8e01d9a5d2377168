#include "SessionRecording.h"

#include <sys/utsname.h>
// XXH3 compiled in from its header, so that no shared library is loaded and bound at every start
// of either program for the rare run that records; the library's dispatching version, which
// picks the widest vector unit the machine has, is loaded when the first digest is taken.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "Hex.h"
#include "SharedLibrary.h"

namespace teskaro {
namespace {

using Json = nlohmann::json;

// A string as a JSON string, quotes included. Every byte outside printable ASCII is written as
// \u00XX of its value, so a drive's or the kernel's text, valid UTF-8 or not, never makes a line
// that can't be read, and Unescaped gives back its very bytes.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Field(std::string_view name, const std::string& value) {
    return "\"" + std::string(name) + "\":" + value;
}

std::string Number(std::uint64_t value) {
    return std::to_string(value);
}

Error LineError(std::size_t line, const std::string& what) {
    return Error("line " + std::to_string(line) + ": " + what);
}

// A string read from a line as the bytes Quoted wrote: the code points U+0080 to U+00FF, which
// the JSON reader gives as two bytes of UTF-8, each back to its one byte.
std::string Unescaped(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0U;
        if ((byte == 0xC2 || byte == 0xC3) && (next & 0xC0U) == 0x80U) {
            bytes += static_cast<char>(((byte & 0x03U) << 6) | (next & 0x3FU));
            ++i;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// The bytes of a hex text, or nothing when it is not one.
std::optional<std::vector<std::uint8_t>> FromHex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

bool IsSha256Hex(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Reads one line's fields, each refusal naming the field.
class Fields {
public:
    Fields(const Json& object, std::size_t line) : object_(object), line_(line) {}

    [[nodiscard]] bool Has(const char* name) const { return object_.contains(name); }

    MaybeError Unsigned(const char* name, std::uint64_t maximum, std::uint64_t& out,
                        bool required = true) const {
        const auto found = object_.find(name);
        if (found == object_.end()) return required ? Missing(name) : MaybeError{};
        if (!found->is_number_unsigned() || found->get<std::uint64_t>() > maximum)
            return LineError(line_, "\"" + std::string(name) + "\" must be a number from 0 to " +
                                        std::to_string(maximum));
        out = found->get<std::uint64_t>();
        return {};
    }

    MaybeError Signed(const char* name, int& out) const {
        const auto found = object_.find(name);
        if (found == object_.end()) return {};
        if (!found->is_number_integer() || found->get<long long>() < -(1LL << 31) ||
            found->get<long long>() >= (1LL << 31))
            return LineError(line_, "\"" + std::string(name) + "\" must be a whole number");
        out = static_cast<int>(found->get<long long>());
        return {};
    }

    MaybeError Text(const char* name, std::string& out, bool required = false) const {
        const auto found = object_.find(name);
        if (found == object_.end()) return required ? Missing(name) : MaybeError{};
        if (!found->is_string())
            return LineError(line_, "\"" + std::string(name) + "\" must be a string");
        out = Unescaped(found->get<std::string>());
        return {};
    }

    MaybeError Bytes(const char* name, std::vector<std::uint8_t>& out,
                     bool required = false) const {
        std::string text;
        if (auto refused = Text(name, text, required)) return refused;
        const auto bytes = FromHex(text);
        if (!bytes) return LineError(line_, "\"" + std::string(name) + "\" must be hex digits");
        out = *bytes;
        return {};
    }

private:
    [[nodiscard]] Error Missing(const char* name) const {
        return LineError(line_, "\"" + std::string(name) + "\" is missing");
    }

    const Json& object_;
    std::size_t line_;
};

MaybeError ReadHeader(const Json& object, RecordingHeader& header) {
    const Fields fields(object, 1);
    std::string format;
    if (!object.is_object() || fields.Text("format", format) || format != RecordingFormatName)
        return LineError(1,
                         "not a recording of this program's commands: its first line is no "
                         "\"format\":\"" +
                             std::string(RecordingFormatName) + "\" header");
    std::uint64_t version = 0;
    if (auto refused = fields.Unsigned("version", 1U << 30, version)) return refused;
    if (version != RecordingFormatVersion)
        return LineError(1, "format version " + std::to_string(version) +
                                " is not known here: this program reads version " +
                                std::to_string(RecordingFormatVersion));
    header.Version = static_cast<int>(version);
    for (const auto& [name, out] :
         {std::pair{"program", &header.Program}, std::pair{"transport", &header.Transport},
          std::pair{"kernel", &header.Kernel}, std::pair{"image_sha256", &header.ImageSha256}})
        if (auto refused = fields.Text(name, *out)) return refused;
    if (auto refused = fields.Text("digest", header.Digest, true)) return refused;
    if (header.Digest != RecordingDigestName)
        return LineError(1, "digest \"" + header.Digest + "\" is not known here: use " +
                                std::string(RecordingDigestName));
    return {};
}

MaybeError ReadCommand(const Json& object, std::size_t line, RecordedCommand& command) {
    const Fields fields(object, line);
    command.Line = line;
    std::uint64_t value = 0;
    if (auto refused = fields.Unsigned("adapter", 255, value)) return refused;
    command.Adapter = static_cast<std::uint8_t>(value);
    if (auto refused = fields.Unsigned("target", 255, value)) return refused;
    command.Target = static_cast<std::uint8_t>(value);
    if (auto refused = fields.Bytes("cdb", command.Cdb, true)) return refused;
    if (command.Cdb.empty() || command.Cdb.size() > 16)
        return LineError(line, "\"cdb\" must hold 1 to 16 bytes");
    std::string direction;
    if (auto refused = fields.Text("direction", direction, true)) return refused;
    if (direction != "in" && direction != "out")
        return LineError(line, "\"direction\" must be \"in\" or \"out\"");
    command.FromDrive = direction == "in";
    if (auto refused = fields.Unsigned("length", 0xFFFFFFFFU, value)) return refused;
    command.Length = static_cast<std::uint32_t>(value);
    if (auto refused = fields.Text("data_digest", command.DataDigest)) return refused;
    if (!command.FromDrive && command.Length > 0 && command.DataDigest.empty())
        return LineError(line, "data sent without its \"data_digest\"");
    if (auto refused = fields.Bytes("data_in", command.Reply)) return refused;
    if (command.Reply.size() > command.Length)
        return LineError(line, "\"data_in\" is longer than \"length\"");
    if (auto refused = fields.Unsigned("status", 255, value)) return refused;
    command.Status = static_cast<std::uint8_t>(value);
    CommandDetail& detail = command.Detail;
    if (auto refused = fields.Text("node", detail.Node)) return refused;
    if (auto refused = fields.Signed("host_status", detail.HostStatus)) return refused;
    if (auto refused = fields.Signed("driver_status", detail.DriverStatus)) return refused;
    if (auto refused = fields.Text("sense", detail.Sense)) return refused;
    if (auto refused = fields.Bytes("sense_raw", detail.SenseRaw)) return refused;
    for (const auto& [name, out] :
         {std::pair{"sense_key", &detail.SenseKey}, std::pair{"asc", &detail.Asc},
          std::pair{"ascq", &detail.Ascq}}) {
        value = 0;
        if (auto refused = fields.Unsigned(name, 255, value, false)) return refused;
        *out = static_cast<std::uint8_t>(value);
    }
    if (auto refused = fields.Signed("errno", detail.Errno)) return refused;
    if (auto refused = fields.Text("message", detail.Line)) return refused;
    value = 0;
    if (auto refused = fields.Unsigned("duration_us", ~std::uint64_t{0}, value, false))
        return refused;
    command.DurationUs = value;
    return {};
}

// One line after the header that is not a command.
MaybeError ReadOther(const Json& object, std::size_t line, Recording& recording) {
    const Fields fields(object, line);
    std::uint64_t value = 0;
    if (fields.Has("support")) {
        if (auto refused = fields.Unsigned("support", 0xFFFFFFFFU, value)) return refused;
        if (!recording.Support) recording.Support = static_cast<std::uint32_t>(value);
        return {};
    }
    std::string reason;
    if (fields.Has("not_ready_reason")) {
        if (auto refused = fields.Text("not_ready_reason", reason)) return refused;
        if (!recording.NotReadyReason) recording.NotReadyReason = reason;
        return {};
    }
    if (fields.Has("no_drive_reason")) {
        if (auto refused = fields.Text("no_drive_reason", reason)) return refused;
        if (!recording.NoDriveReason) recording.NoDriveReason = reason;
        return {};
    }
    if (fields.Has("node_name") || fields.Has("held")) {
        std::uint64_t adapter = 0;
        std::uint64_t target = 0;
        if (auto refused = fields.Unsigned("adapter", 255, adapter)) return refused;
        if (auto refused = fields.Unsigned("target", 255, target)) return refused;
        if (fields.Has("node_name")) {
            if (auto refused = fields.Text("node_name", reason)) return refused;
            recording.NodeNames.emplace(
                std::pair{static_cast<int>(adapter), static_cast<int>(target)}, reason);
            return {};
        }
        RecordedHold hold{
            static_cast<std::uint8_t>(adapter), static_cast<std::uint8_t>(target), {}};
        if (!object["held"].is_boolean()) return LineError(line, "\"held\" must be true or false");
        std::string why;
        if (auto refused = fields.Text("why", why)) return refused;
        if (!object["held"].get<bool>()) hold.Answer.Refusal = Error(std::move(why));
        recording.Holds.push_back(std::move(hold));
        return {};
    }
    if (fields.Has("image_sha256")) {
        std::string digest;
        if (auto refused = fields.Text("image_sha256", digest)) return refused;
        if (!IsSha256Hex(digest))
            return LineError(line, "\"image_sha256\" must be 64 lowercase hex digits");
        recording.Images.push_back(std::move(digest));
        return {};
    }
    // A line of a kind added later, within the same format version: read past it.
    return {};
}

}  // namespace

void RecordingDataDigestInto(const std::uint8_t* data, std::size_t length,
                             RecordingDigestText& digits) {
    // The same digest either way: the library's is only faster.
    using Digest = XXH128_hash_t (*)(const void*, std::size_t);
    static const Digest digest = [] {
        if (const auto library = SharedLibrary::Open("libxxhash.so.0", "xxHash", "libxxhash0"))
            if (const auto found = library->Find("XXH3_128bits_dispatch"))
                return reinterpret_cast<Digest>(found.Value());
        return static_cast<Digest>(
            [](const void* bytes, std::size_t size) { return XXH3_128bits(bytes, size); });
    }();
    const XXH128_hash_t hash = digest(data, length);
    constexpr char Digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        digits[static_cast<std::size_t>(15 - i)] = Digits[(hash.high64 >> (4 * i)) & 0xFU];
        digits[static_cast<std::size_t>(31 - i)] = Digits[(hash.low64 >> (4 * i)) & 0xFU];
    }
}

std::string RecordingDataDigest(const std::uint8_t* data, std::size_t length) {
    RecordingDigestText digits{};
    RecordingDataDigestInto(data, length, digits);
    return {digits.data(), digits.size()};
}

std::string KernelDescription() {
    utsname name{};
    if (uname(&name) != 0) return {};
    return std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine;
}

std::string RecordingHeaderLine(const RecordingHeader& header) {
    std::string line = "{" + Field("format", Quoted(RecordingFormatName)) + "," +
                       Field("version", Number(static_cast<std::uint64_t>(header.Version))) + "," +
                       Field("program", Quoted(header.Program)) + "," +
                       Field("transport", Quoted(header.Transport)) + "," +
                       Field("kernel", Quoted(header.Kernel)) + "," +
                       Field("digest", Quoted(header.Digest));
    if (!header.ImageSha256.empty())
        line += "," + Field("image_sha256", Quoted(header.ImageSha256));
    return line + "}";
}

std::string RecordingCommandLine(std::size_t sequence, const ScsiRequest& request,
                                 const std::string& dataDigest, std::uint64_t durationUs) {
    std::string line;
    MakeRecordingCommandLine(line, sequence, request, dataDigest, durationUs);
    return line;
}

void MakeRecordingCommandLine(std::string& line, std::size_t sequence, const ScsiRequest& request,
                              std::string_view dataDigest, std::uint64_t durationUs) {
    const bool in = (request.Flags & SRB_DIR_IN) != 0;
    const std::size_t cdbLength = std::min<std::size_t>(request.CdbLength, request.Cdb.size());
    const auto status = static_cast<std::uint8_t>(request.Status.load(std::memory_order_acquire));
    // Built in place without temporaries: a line for every block of a download, written between
    // one command and the next.
    line.clear();
    auto number = [&line](std::string_view name, std::uint64_t value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        line += ",\"";
        line += name;
        line += "\":";
        line.append(digits, end);
    };
    auto hex = [&line](const std::uint8_t* bytes, std::size_t count) {
        constexpr char Digits[] = "0123456789abcdef";
        for (std::size_t i = 0; i < count; ++i) {
            line += Digits[bytes[i] >> 4];
            line += Digits[bytes[i] & 0xFU];
        }
    };
    auto text = [&line](std::string_view name, const std::string& value) {
        line += ",\"";
        line += name;
        line += "\":";
        line += value;
    };
    char head[24];
    line += "{\"n\":";
    line.append(head, std::to_chars(head, head + sizeof head, sequence).ptr);
    number("adapter", request.Adapter);
    number("target", request.Target);
    line += ",\"cdb\":\"";
    hex(request.Cdb.data(), cdbLength);
    line += in ? "\",\"direction\":\"in\"" : "\",\"direction\":\"out\"";
    number("length", request.BufferLength);
    if (!dataDigest.empty()) {
        line += ",\"data_digest\":\"";
        line += dataDigest;
        line += '"';
    }
    if (in && status == SS_COMP && request.Buffer != nullptr && request.BufferLength > 0) {
        line += ",\"data_in\":\"";
        hex(request.Buffer, request.BufferLength);
        line += '"';
    }
    number("status", status);
    const CommandDetail& detail = request.Detail;
    if (!detail.Node.empty()) text("node", Quoted(detail.Node));
    if (detail.HostStatus != 0 || detail.DriverStatus != 0) {
        text("host_status", std::to_string(detail.HostStatus));
        text("driver_status", std::to_string(detail.DriverStatus));
    }
    if (!detail.Sense.empty()) text("sense", Quoted(detail.Sense));
    if (!detail.SenseRaw.empty()) text("sense_raw", Quoted(HexBytes(detail.SenseRaw)));
    if (detail.SenseKey != 0 || detail.Asc != 0 || detail.Ascq != 0) {
        number("sense_key", detail.SenseKey);
        number("asc", detail.Asc);
        number("ascq", detail.Ascq);
    }
    if (detail.Errno != 0) text("errno", std::to_string(detail.Errno));
    if (!detail.Line.empty()) text("message", Quoted(detail.Line));
    number("duration_us", durationUs);
    line += "}";
}

std::string RecordingSupportLine(std::uint32_t word) {
    return "{" + Field("support", Number(word)) + "}";
}

std::string RecordingReasonLine(std::string_view which, const std::string& reason) {
    return "{" + Field(which, Quoted(reason)) + "}";
}

std::string RecordingNodeLine(std::uint8_t adapter, std::uint8_t target, const std::string& node) {
    return "{" + Field("adapter", Number(adapter)) + "," + Field("target", Number(target)) + "," +
           Field("node_name", Quoted(node)) + "}";
}

std::string RecordingHoldLine(std::uint8_t adapter, std::uint8_t target,
                              const ExclusiveHold& answer) {
    std::string line = "{" + Field("adapter", Number(adapter)) + "," +
                       Field("target", Number(target)) + "," +
                       Field("held", answer.Held() ? "true" : "false");
    if (answer.Refusal && !answer.Refusal->Message().empty())
        line += "," + Field("why", Quoted(answer.Refusal->Message()));
    return line + "}";
}

std::string RecordingImageLine(const std::string& sha256) {
    return "{" + Field("image_sha256", Quoted(sha256)) + "}";
}

std::string RecordingEndLine(std::size_t commands) {
    return "{" + Field("end", Number(commands)) + "}";
}

Expected<Recording> ParseRecording(std::string_view text) {
    Recording recording;
    std::size_t lineNumber = 0;
    bool ended = false;
    std::size_t at = 0;
    if (text.empty()) return LineError(1, "the recording is empty");
    while (at < text.size()) {
        ++lineNumber;
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            return LineError(lineNumber, "cut short: the recording's last line has no end");
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (ended) return LineError(lineNumber, "more after the recording's end line");
        Json object = Json::parse(line, nullptr, false);
        if (object.is_discarded() || !object.is_object())
            return LineError(lineNumber, "not a JSON object");
        if (lineNumber == 1) {
            if (auto refused = ReadHeader(object, recording.Header)) return *refused;
            continue;
        }
        if (object.contains("end")) {
            std::uint64_t count = 0;
            if (auto refused = Fields(object, lineNumber).Unsigned("end", 1U << 31, count))
                return *refused;
            if (count != recording.Commands.size())
                return LineError(lineNumber, "the end line counts " + std::to_string(count) +
                                                 " commands, the recording holds " +
                                                 std::to_string(recording.Commands.size()));
            ended = true;
            continue;
        }
        if (object.contains("n")) {
            std::uint64_t number = 0;
            if (auto refused = Fields(object, lineNumber).Unsigned("n", 1U << 31, number))
                return *refused;
            const std::size_t due = recording.Commands.size() + 1;
            if (number != due)
                return LineError(lineNumber, "command " + std::to_string(number) + " where " +
                                                 std::to_string(due) +
                                                 " is due: the lines are out of order");
            RecordedCommand command;
            if (auto refused = ReadCommand(object, lineNumber, command)) return *refused;
            recording.Commands.push_back(std::move(command));
            continue;
        }
        if (auto refused = ReadOther(object, lineNumber, recording)) return *refused;
    }
    if (!ended)
        return LineError(lineNumber, "cut short: the recording has no end line after its " +
                                         std::to_string(recording.Commands.size()) + " commands");
    return recording;
}

}  // namespace teskaro
