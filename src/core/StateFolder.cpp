#include "StateFolder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace teskaro {
namespace {

// A variable's value; nothing when it is unset or empty.
std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    return std::string(value);
}

// A mode as ls -l's owner would write it for chmod: 0777, 1777.
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::optional<std::filesystem::path> UserStateFolderFromEnvironment() {
    // The XDG rules ignore a relative XDG_STATE_HOME.
    if (auto state = Environment("XDG_STATE_HOME"); state && state->front() == '/')
        return std::filesystem::path(*state) / "teskaro";
    if (auto home = Environment("HOME"))
        return std::filesystem::path(*home) / ".local" / "state" / "teskaro";
    return {};
}

std::optional<std::filesystem::path> SimStateFolderFromEnvironment() {
    if (auto folder = Environment("TESKARO_SIM_STATE")) return std::filesystem::path(*folder);
    return UserStateFolderFromEnvironment();
}

std::optional<std::string> UnsafeStateFolderReason(const struct stat& folder,
                                                   const std::filesystem::path& shown) {
    const std::string named = "its folder " + shown.string();
    if (folder.st_uid != geteuid() && folder.st_uid != 0)
        return named + " belongs to user " + std::to_string(folder.st_uid) + ", not to this one";
    // The sticky bit lets each user remove or rename only what is theirs, as in /tmp.
    if ((folder.st_mode & S_ISVTX) != 0) return {};
    if ((folder.st_mode & S_IWOTH) != 0)
        return named + " is writable by others (mode " + ModeText(folder.st_mode) + ")";
    if ((folder.st_mode & S_IWGRP) != 0)
        return named + " is writable by its group (mode " + ModeText(folder.st_mode) + ")";
    return {};
}

std::optional<std::string> ForeignStateFileReason(const struct stat& file) {
    if (file.st_uid == geteuid()) return {};
    return "it belongs to user " + std::to_string(file.st_uid) + ", not to this one";
}

}  // namespace teskaro
