// The command line's --json documents. Drive and image texts are 8-bit bytes, not UTF-8: each
// byte above 0x7F is written as the character of the same number (as Latin-1 reads it), so any
// byte string gives valid JSON and can be read back byte for byte (JsonString, in Echo.h).
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "Echo.h"

namespace teskaro::cli {

// The stable codes of the error object, one for each way a command can be refused.
inline constexpr std::string_view ArgumentsError = "arguments";
inline constexpr std::string_view ImageUnreadableError = "image_unreadable";
inline constexpr std::string_view ImageRefusedError = "image_refused";
inline constexpr std::string_view DrivesSettingError = "drives_setting";
inline constexpr std::string_view CommandPathNotReadyError = "command_path_not_ready";
inline constexpr std::string_view NoDriveError = "no_drive";
inline constexpr std::string_view HistoryUnreadableError = "history_unreadable";

// For texts of our own making, already cut where they echo outside text: shown whole.
inline constexpr std::size_t WholeText = std::numeric_limits<std::size_t>::max();

// "error":{"code":CODE,"message":LINE} with "cause":CAUSE after them when cause is given: the
// member a document carries when its command failed; line is the line said on stderr.
std::string JsonErrorMember(std::string_view code, std::string_view line,
                            std::string_view cause = {});

}  // namespace teskaro::cli
