#include "TransportSelection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "sg/SgTransport.h"
#include "sim/SimTransport.h"

namespace teskaro {
namespace {

constexpr std::string_view SettingName = "TESKARO_DRIVES";
constexpr std::string_view RealDrivesValue = "scsi";
constexpr std::string_view BuiltInSetValue = "sim";
constexpr std::string_view SetFilePrefix = "sim:";
constexpr std::string_view ValuesHint = "use scsi, sim or sim:FILE";

TransportChoice Refused(std::string error) {
    TransportChoice choice;
    choice.Error = std::string(SettingName) + ": " + std::move(error);
    return choice;
}

TransportChoice Simulated(const SimDriveSet& set) {
    TransportChoice choice;
    choice.Kind = TransportKind::SimulatedDrives;
    choice.Drives = std::make_unique<SimTransport>(set, SimTransportOptionsFromEnvironment());
    return choice;
}

TransportChoice FromSetFile(const std::string& fileName) {
    if (fileName.empty())
        return Refused("sim: needs a file after the colon: " + std::string(ValuesHint));
    if (!IsPlainFileOrAbsent(fileName))
        return Refused("can't read the drive set " + fileName + ": not a plain file");
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return Refused("can't read the drive set " + fileName + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return Refused("can't read the drive set " + fileName);
    const auto parsed = ParseSimDriveSet(text.str());
    if (!parsed.Set)
        return Refused(fileName + ":" + std::to_string(parsed.ErrorLine) + ": " + parsed.Error);
    return Simulated(*parsed.Set);
}

}  // namespace

TransportChoice ChooseTransport(const std::optional<std::string>& setting) {
    if (!setting || *setting == RealDrivesValue) {
        TransportChoice choice;
        choice.Drives = MakeSgTransport();
        return choice;
    }
    if (*setting == BuiltInSetValue) return Simulated(BuiltInSimDriveSet());
    if (setting->starts_with(SetFilePrefix))
        return FromSetFile(setting->substr(SetFilePrefix.size()));
    return Refused("unknown value \"" + *setting + "\": " + std::string(ValuesHint));
}

TransportChoice ChooseTransportFromEnvironment() {
    const char* value = std::getenv(std::string(SettingName).c_str());
    return ChooseTransport(value == nullptr ? std::nullopt : std::optional<std::string>(value));
}

std::optional<TransportKind> TransportKindFromEnvironment() {
    const char* value = std::getenv(std::string(SettingName).c_str());
    if (value == nullptr || value == RealDrivesValue) return TransportKind::RealDrives;
    const std::string_view setting(value);
    if (setting == BuiltInSetValue || setting.starts_with(SetFilePrefix))
        return TransportKind::SimulatedDrives;
    return {};
}

}  // namespace teskaro
