#include "StateFolder.h"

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

}  // namespace teskaro
