// Why a file could not be opened or read, in words a user can act on: the cause the system's
// error number gives (with the folder on the way to blame, where one is), and one piece of advice
// that fits that cause.
#pragma once

#include <string>
#include <string_view>

namespace teskaro {

struct FileFailure {
    // Stable, for scripts: not_found, not_a_folder, permission_denied, folder_permission_denied,
    // name_too_long, too_many_links, not_a_regular_file, io_error, size_unknown, other.
    std::string_view Code;
    std::string Cause;          // "there is no such file"
    std::string Advice;         // "check the path"
    bool WhileReading = false;  // the file was open: reading or seeking it failed
};

// What went wrong with path, given the error number (errno) of the open, seek or read that failed.
// Names that come from outside are shown through PrintableText. A path that exists but is no
// regular file is said to be so whatever the number.
FileFailure DescribeFileFailure(const std::string& path, int error);

// "can't open WHAT PATH: CAUSE; ADVICE" (or "can't read" when the file was open), with path as
// given; what names the kind of file, or is empty.
std::string FileFailureLine(std::string_view path, const FileFailure& failure,
                            std::string_view what = {});

}  // namespace teskaro
