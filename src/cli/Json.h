// The command line's --json documents, built as nlohmann::ordered_json values (members keep the
// order they were given in) and written by JsonDocument. Drive and image texts are 8-bit bytes,
// not UTF-8: JsonDocument writes every string as JsonString does (Echo.h), each byte above 0x7F
// as the character of the same number (as Latin-1 reads it), so any byte string gives valid
// JSON and can be read back byte for byte.
#pragma once

#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "Echo.h"

namespace teskaro::cli {

using JsonValue = nlohmann::ordered_json;

// The stable codes of the error object, one for each way a command can be refused.
inline constexpr std::string_view ArgumentsError = "arguments";
inline constexpr std::string_view ImageUnreadableError = "image_unreadable";
inline constexpr std::string_view ImageRefusedError = "image_refused";
inline constexpr std::string_view ImageSha256Error = "image_sha256_mismatch";
inline constexpr std::string_view DrivesSettingError = "drives_setting";
inline constexpr std::string_view CommandPathNotReadyError = "command_path_not_ready";
inline constexpr std::string_view NoDriveError = "no_drive";
inline constexpr std::string_view HistoryUnreadableError = "history_unreadable";

// For texts of our own making, already cut where they echo outside text: shown whole.
inline constexpr std::size_t WholeText = std::numeric_limits<std::size_t>::max();

// A text for a document, cut beyond limit bytes as JsonString cuts it.
JsonValue JsonText(std::string_view text, std::size_t limit = EchoLimit);

// {"code":CODE,"message":LINE} with "cause":CAUSE after them when cause is given: the "error"
// member a document carries when its command failed; line is the line said on stderr.
JsonValue JsonError(std::string_view code, std::string_view line, std::string_view cause = {});

// The version of the documents' format, the first member of every document: a program that
// reads them checks it. It rises when a member is taken away or changes its meaning; a member
// added leaves it as it is.
inline constexpr int JsonFormatVersion = 1;

// One document of the program: an object whose first member is "version", then members in their
// order. Compact JSON text: no blanks, strings as JsonString writes them (whole: JsonText has cut
// them already). members must be an object.
std::string JsonDocument(const JsonValue& members);
// One value as JsonDocument writes it, for a document written a piece at a time.
std::string JsonValueText(const JsonValue& value);

}  // namespace teskaro::cli
