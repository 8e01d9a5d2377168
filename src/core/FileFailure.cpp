/*
 * Turns the error number of a failed open, seek or read into a cause and advice.
 * DescribeFileFailure examines the path again: its kind comes first, then the error number picks
 * the case, and for some numbers the folders on the way are searched for the one to blame. The
 * file system may have changed since the failure, so each search has a general answer to fall back
 * on. FileFailureLine joins the result into one line.
 */
#include "FileFailure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "Echo.h"

namespace teskaro {
namespace {

namespace fs = std::filesystem;

std::string Shown(const fs::path& path) {
    return PrintableText(path.native(), PathEchoLimit);
}

// The folders a path passes through before its last part, outermost first.
std::vector<fs::path> FoldersOnTheWay(const std::string& path) {
    // "/a/b/c.bin" has the parts "/", "a", "b" and "c.bin", so the result is "/", "/a", "/a/b"; a
    // bare "c.bin" gives none.
    std::vector<fs::path> folders;
    const fs::path whole(path);
    fs::path walked;
    std::size_t parts = 0;
    for (auto it = whole.begin(); it != whole.end(); ++it) ++parts;
    std::size_t index = 0;
    for (auto it = whole.begin(); it != whole.end() && index + 1 < parts; ++it, ++index) {
        walked /= *it;
        if (!it->empty()) folders.push_back(walked);
    }
    return folders;
}

// The first folder on the way that fails test.
template <typename Test>
std::optional<fs::path> FirstFolderWhere(const std::string& path, Test test) {
    // The order matters: once one folder stops the walk, those below it may fail the test only
    // because of it.
    for (const fs::path& folder : FoldersOnTheWay(path))
        if (test(folder)) return folder;
    return std::nullopt;
}

std::optional<std::string> NotRegularKind(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a pipe counts as a pipe. Nothing is returned both for a
    // regular file and for a path that can't be examined; either way the error number must then
    // explain the failure.
    if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (S_ISFIFO(info.st_mode)) return "a pipe";
    if (S_ISCHR(info.st_mode)) return "a character device";
    if (S_ISBLK(info.st_mode)) return "a block device";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

FileFailure DescribeFileFailure(const std::string& path, int error) {
    constexpr std::string_view SaveFirst = "save it to a regular file first and name that file";
    // Tested before the kind, or a pipe that opened but can't be seeked would be reported as "not
    // a regular file" instead.
    if (error == ESPIPE)
        return {"size_unknown", "its size can't be known: it can't be seeked",
                std::string(SaveFirst), true};
    if (const auto kind = NotRegularKind(path)) {
        if (*kind == "a folder")
            return {"not_a_regular_file", "it is a folder, not a regular file",
                    "name the file inside it"};
        return {"not_a_regular_file", "it is " + *kind + ", not a regular file",
                std::string(SaveFirst)};
    }
    switch (error) {
        case ENOENT:
            // lstat doesn't follow a final link, so a dangling link in a folder's place counts as
            // present and the general answer below is given.
            if (const auto missing = FirstFolderWhere(path, [](const fs::path& folder) {
                    struct stat info {};
                    // Other errors, such as EACCES, don't show that the folder is missing.
                    return lstat(folder.c_str(), &info) != 0 && errno == ENOENT;
                }))
                return {"not_found", "there is no folder " + Shown(*missing), "check the path"};
            return {"not_found", "there is no such file", "check the path"};
        case ENOTDIR:
            // stat follows links here, so a link to a folder passes. For "/a/x.bin/y" with x.bin a
            // file, "/a/x.bin" is blamed.
            if (const auto file = FirstFolderWhere(path, [](const fs::path& folder) {
                    struct stat info {};
                    return stat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
                }))
                return {"not_a_folder", Shown(*file) + " on its way is not a folder",
                        "check the path"};
            return {"not_a_folder", "a part of its path is not a folder", "check the path"};
        case EACCES:
        case EPERM:
            // On a folder, X_OK asks for the right to search it. When all folders pass, the
            // refusal is put down to the file itself.
            if (const auto folder = FirstFolderWhere(
                    path, [](const fs::path& f) { return access(f.c_str(), X_OK) != 0; }))
                return {"folder_permission_denied",
                        "permission denied on the folder " + Shown(*folder) +
                            " on its way: you may not search it",
                        "copy the file to a folder you can read"};
            return {"permission_denied", "permission denied: you may not read it",
                    "ask its owner for read permission (ls -l shows who that is)"};
        case ENAMETOOLONG:
            return {"name_too_long", "the name is longer than the system allows",
                    "move or link the file to a shorter path"};
        case ELOOP:
            return {"too_many_links",
                    "too many symbolic links on its way (a link that leads back to itself?)",
                    "check where the links point (ls -l)"};
        case EISDIR:
            return {"not_a_regular_file", "it is a folder, not a regular file",
                    "name the file inside it"};
        case EIO:
            return {"io_error", "the system reported an input/output error",
                    "check the disk it is on (dmesg shows the error)", true};
        default:
            break;
    }
    // Zero means that no call reported an error, so strerror would have no failure to describe.
    if (error == 0)
        return {"other", "it ended before what it promised could be read",
                "check that nothing changes the file, then try again", true};
    return {"other", std::strerror(error), "check the file and try again"};
}

std::string FileFailureLine(std::string_view path, const FileFailure& failure,
                            std::string_view what) {
    // With what "image" and path "x.bin" a missing file gives "can't open image x.bin: there is no
    // such file; check the path".
    return std::string(failure.WhileReading ? "can't read " : "can't open ") +
           (what.empty() ? std::string() : std::string(what) + " ") +
           PrintableText(path, PathEchoLimit) + ": " + failure.Cause + "; " + failure.Advice;
}

}  // namespace teskaro
