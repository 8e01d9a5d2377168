#include "StateFolder.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "Echo.h"

namespace teskaro {
namespace {

Expected<std::filesystem::path> UserStateFolder(const Settings& settings) {
    // The XDG rules ignore a relative XDG_STATE_HOME.
    const auto& state = settings.StateHome;
    if (state && state->starts_with('/')) return std::filesystem::path(*state) / "teskaro";
    if (settings.Home)
        return std::filesystem::path(*settings.Home) / ".local" / "state" / "teskaro";
    if (state)
        return Error("XDG_STATE_HOME is \"" + PrintableText(*state, PathEchoLimit) +
                     "\", not an absolute path, so it is not used, and HOME is not set");
    return Error("neither XDG_STATE_HOME nor HOME is set");
}

// A mode as ls -l's owner would write it for chmod: 0777, 1777.
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

Expected<std::filesystem::path> StateFolder(TransportKind kind, const Settings& settings) {
    if (kind == TransportKind::RealDrives) return UserStateFolder(settings);
    if (settings.SimState) return std::filesystem::path(*settings.SimState);
    auto folder = UserStateFolder(settings);
    if (!folder) return Error("TESKARO_SIM_STATE is not set, " + folder.Problem().Message());
    return folder;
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
