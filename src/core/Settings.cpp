#include "Settings.h"

#include <cstdlib>

namespace teskaro {
namespace {

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// A variable whose empty value means the same as none.
std::optional<std::string> NonEmptyVariable(const char* name) {
    auto value = Variable(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

Settings SettingsFromEnvironment() {
    return Settings{.Drives = Variable("TESKARO_DRIVES"),
                    .SimState = NonEmptyVariable("TESKARO_SIM_STATE"),
                    .SimTrace = NonEmptyVariable("TESKARO_SIM_TRACE"),
                    .Record = NonEmptyVariable("TESKARO_RECORD"),
                    .StateHome = NonEmptyVariable("XDG_STATE_HOME"),
                    .Home = NonEmptyVariable("HOME")};
}

}  // namespace teskaro
