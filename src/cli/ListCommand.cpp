// teskaro-cli list: the drives as the window lists them, found by the window's own scan.
#include <array>
#include <string>
#include <vector>

#include "CliTexts.h"
#include "CommandLog.h"
#include "Commands.h"
#include "Discovery.h"
#include "FlashState.h"
#include "Json.h"
#include "TransportSelection.h"

namespace teskaro::cli {
namespace {

// Only CD-ROM-class drives (byte 0 of the INQUIRY data exactly 0x05) are listed.
constexpr int ListedPeripheral = 0x05;
// INQUIRY's 36 bytes and the zero byte the scan writes after them.
constexpr std::size_t ScanBufferLength = 64;

// The list text cut into the INQUIRY fields it is made of: vendor 8, product 16, revision 4.
std::string Field(const std::string& entry, std::size_t from, std::size_t length) {
    return from < entry.size() ? entry.substr(from, length) : std::string();
}

JsonValue DriveJson(std::size_t index, const FoundDrive& drive) {
    return {{"index", index},
            {"adapter", drive.Adapter},
            {"target", drive.Target},
            {"peripheral", ListedPeripheral},
            {"vendor", JsonText(Field(drive.Entry, 0, 8))},
            {"product", JsonText(Field(drive.Entry, 8, 16))},
            {"revision", JsonText(Field(drive.Entry, 24, 4))},
            {"entry", JsonText(drive.Entry)}};
}

}  // namespace

int RunList(const CliArguments& arguments, TerminalOutput& output) {
    auto refuse = [&](std::string_view code, const std::string& line) {
        output.Error(line);
        if (arguments.Json)
            output.Result(JsonDocument(
                JsonValue{{"drives", JsonValue::array()}, {"error", JsonError(code, line)}}));
        return ExitRefused;
    };
    TransportChoice choice = ChooseTransportFromEnvironment();
    if (!choice.Drives) return refuse(DrivesSettingError, choice.Error);
    // With --verbose each INQUIRY of the scan is told with the drive's answer.
    CommandLog logged(*choice.Drives, [&output](const std::string& line) { output.Error(line); });
    Transport& scanned = arguments.Verbose ? logged : *choice.Drives;

    std::array<std::uint8_t, ScanBufferLength> buffer{};
    std::uint8_t adapterCount = 0;
    std::vector<FoundDrive> drives;
    std::vector<std::string> details;
    const bool ready = ScanDrives(scanned, buffer.data(), adapterCount, drives, &details);
    for (const std::string& line : details) output.Error(line);
    if (!ready)
        return refuse(CommandPathNotReadyError,
                      CommandPathNotReadyLine(choice.Drives->NotReadyReason()));
    if (drives.empty()) return refuse(NoDriveError, NoDriveLine(choice.Drives->NoDriveReason()));

    if (arguments.Json) {
        JsonValue listed = JsonValue::array();
        for (std::size_t i = 0; i < drives.size(); ++i) listed.push_back(DriveJson(i, drives[i]));
        output.Result(JsonDocument(JsonValue{{"drives", listed}}));
    } else {
        for (std::size_t i = 0; i < drives.size(); ++i)
            output.Result(std::to_string(i) + "  adapter " + std::to_string(drives[i].Adapter) +
                          " target " + std::to_string(drives[i].Target) + "  " +
                          PrintableText(drives[i].Entry));
    }
    return ExitDone;
}

}  // namespace teskaro::cli
