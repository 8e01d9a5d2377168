// A recording of a session with the drives: one JSON object a line. The first line is the
// header (the format's version, the program's, the transport, the kernel, the digest of the data
// sent and the image's SHA-256 when it is known at the start); then, in the order they
// completed, every command with what the drive answered, the answers of the transport's other
// questions (the support word, a drive's hold, the reasons it gives) as they were asked, and the
// SHA-256 of each image accepted for a download once the session had begun (the window's, whose
// image is chosen after the recording starts), written before its first download command. The data
// a command sends is never kept, only its digest: an image may be licensed. The data a drive sends
// back is kept in hex.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Error.h"
#include "Transport.h"

namespace teskaro {

// The only format version this program reads and writes. It rises when a field is taken away or
// changes its meaning, never for a field added: a recording of an older program of the same
// version still replays.
inline constexpr int RecordingFormatVersion = 1;
inline constexpr std::string_view RecordingFormatName = "teskaro-recording";
// The digest of the data sent: XXH3's 128-bit hash, fast enough to leave a download's timing
// as it is.
inline constexpr std::string_view RecordingDigestName = "xxh3-128";

struct RecordingHeader {
    int Version = RecordingFormatVersion;
    std::string Program;    // the program's version
    std::string Transport;  // "scsi", "sim", "sim:FILE"
    std::string Kernel;     // uname's system, release, version and machine
    std::string Digest{RecordingDigestName};
    std::string ImageSha256;  // empty when there is no image
};

// One command as it went and what came back.
struct RecordedCommand {
    std::size_t Line = 0;  // its line in the file, from 1, for the lines that name it
    std::uint8_t Adapter = 0;
    std::uint8_t Target = 0;
    std::vector<std::uint8_t> Cdb;
    bool FromDrive = true;  // the data's direction
    std::uint32_t Length = 0;
    std::string DataDigest;           // data sent to the drive: its digest; empty otherwise
    std::vector<std::uint8_t> Reply;  // data from the drive when it was done, else empty
    std::uint8_t Status = SS_ERR;
    CommandDetail Detail;
    std::uint64_t DurationUs = 0;
};

// A hold asked for and its answer.
struct RecordedHold {
    std::uint8_t Adapter = 0;
    std::uint8_t Target = 0;
    ExclusiveHold Answer;
};

struct Recording {
    RecordingHeader Header;
    std::vector<RecordedCommand> Commands;  // in the order they completed
    std::optional<std::uint32_t> Support;   // the first support word given
    std::optional<std::string> NotReadyReason;
    std::optional<std::string> NoDriveReason;
    std::map<std::pair<int, int>, std::string> NodeNames;
    std::vector<RecordedHold> Holds;
    // Each image accepted during the session, its SHA-256 in lowercase hex, in their order.
    std::vector<std::string> Images;
};

// The digest of data sent, in hex, as the recording names it.
[[nodiscard]] std::string RecordingDataDigest(const std::uint8_t* data, std::size_t length);
// The same digits into a buffer of their own, for a recorder between one command and the next.
inline constexpr std::size_t RecordingDigestDigits = 32;
using RecordingDigestText = std::array<char, RecordingDigestDigits>;
void RecordingDataDigestInto(const std::uint8_t* data, std::size_t length,
                             RecordingDigestText& digits);

// The machine's kernel as uname gives it: "Linux 6.1.0-18-amd64 #1 SMP ... x86_64".
[[nodiscard]] std::string KernelDescription();

// The lines, without their line break.
[[nodiscard]] std::string RecordingHeaderLine(const RecordingHeader& header);
// The line of the number'th command (from 1), a request that has its final status and took
// durationUs; dataDigest is the
// digest of the data it sent, empty when it sent none.
[[nodiscard]] std::string RecordingCommandLine(std::size_t number, const ScsiRequest& request,
                                               const std::string& dataDigest,
                                               std::uint64_t durationUs);
// The same line into line, emptied first: a recorder keeps one string for every command, so
// that writing a line takes no allocation once the string has grown to a line's size.
void MakeRecordingCommandLine(std::string& line, std::size_t number, const ScsiRequest& request,
                              std::string_view dataDigest, std::uint64_t durationUs);
[[nodiscard]] std::string RecordingSupportLine(std::uint32_t word);
[[nodiscard]] std::string RecordingReasonLine(std::string_view which, const std::string& reason);
[[nodiscard]] std::string RecordingNodeLine(std::uint8_t adapter, std::uint8_t target,
                                            const std::string& node);
[[nodiscard]] std::string RecordingHoldLine(std::uint8_t adapter, std::uint8_t target,
                                            const ExclusiveHold& answer);

// An image accepted for a download, by its SHA-256 in lowercase hex.
[[nodiscard]] std::string RecordingImageLine(const std::string& sha256);

[[nodiscard]] std::string RecordingEndLine(std::size_t commands);

// Reads a whole recording. Refuses, with a line naming the line of the file and what is wrong
// there, a recording without its header, of a format version or digest this program does not
// know, a line that is cut short or not JSON, a field missing or out of its range, commands out
// of their order, or no end line (a recording cut short).
[[nodiscard]] Expected<Recording> ParseRecording(std::string_view text);

}  // namespace teskaro
