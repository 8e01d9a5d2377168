// teskaro-cli list: every drive the window's own scan finds, in its order; the window lists the
// first eight of them.
#include <array>
#include <string>
#include <vector>

#include "CliTexts.h"
#include "CommandLog.h"
#include "Commands.h"
#include "Discovery.h"
#include "FlashState.h"
#include "InquiryIdentity.h"
#include "Json.h"
#include "TransportSelection.h"

namespace teskaro::cli {
namespace {

// Only CD-ROM-class drives (byte 0 of the INQUIRY data exactly 0x05) are listed.
JsonValue DriveJson(std::size_t index, const FoundDrive& drive) {
    return {{"index", index},
            {"adapter", drive.Adapter},
            {"target", drive.Target},
            {"peripheral", CdRomPeripheral},
            // The fields as the drive gave them, byte for byte: a zero byte is one of them.
            {"vendor", JsonText(drive.Identity.VendorBytes())},
            {"product", JsonText(drive.Identity.ProductBytes())},
            {"revision", JsonText(drive.Identity.RevisionBytes())},
            // The window's list text, which ends at a zero byte.
            {"entry", JsonText(drive.Entry)},
            {"serial", drive.Serial ? JsonText(*drive.Serial) : JsonValue(nullptr)}};
}

// A drive's line: its number, where it is, its identity as it gave it and, for a drive that has
// one, its serial number.
std::string DriveLine(std::size_t index, const FoundDrive& drive) {
    std::string line = std::to_string(index) + "  adapter " + std::to_string(drive.Adapter) +
                       " target " + std::to_string(drive.Target) + "  " +
                       PrintableText(std::string(drive.Identity.VendorBytes()) +
                                     std::string(drive.Identity.ProductBytes()) +
                                     std::string(drive.Identity.RevisionBytes()));
    if (drive.Serial) line += "  serial " + PrintableText(*drive.Serial);
    return line;
}

}  // namespace

int RunList(const CliArguments& arguments, const ProgramSettings& settings,
            TerminalOutput& output) {
    auto refuse = [&](std::string_view code, const std::string& line) {
        output.Error(line);
        if (arguments.Json)
            output.Result(JsonDocument(
                JsonValue{{"drives", JsonValue::array()}, {"error", JsonError(code, line)}}));
        return ExitRefused;
    };
    auto chosen = ChooseTransport(settings, NoticesTo(output));
    if (!chosen) return refuse(DrivesSettingError, chosen.Problem().Message());
    TransportChoice& choice = *chosen;
    if (!arguments.Record.empty())
        RecordSession(choice, {.File = arguments.Record, .Program = TESKARO_VERSION},
                      NoticesTo(output));
    // With --verbose each INQUIRY of the scan is told with the drive's answer.
    CommandLog logged(*choice.Drives, [&output](const std::string& line) { output.Error(line); });
    Transport& scanned = arguments.Verbose ? logged : *choice.Drives;

    std::array<std::uint8_t, ScanBufferLength> buffer{};
    std::uint8_t adapterCount = 0;
    std::vector<FoundDrive> drives;
    std::vector<std::string> details;
    // Adapters side by side, unless each command is told as it goes; then each drive is asked for
    // its serial after the scan, one drive after another.
    const bool ready = arguments.Verbose
                           ? ScanDrives(scanned, buffer.data(), adapterCount, drives, &details)
                           : ScanDrivesSideBySide(scanned, adapterCount, drives, &details, nullptr,
                                                  SerialQuery::Ask);
    if (arguments.Verbose)
        for (FoundDrive& drive : drives)
            drive.Serial = ReadDriveSerial(scanned, drive.Adapter, drive.Target);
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
        for (std::size_t i = 0; i < drives.size(); ++i) output.Result(DriveLine(i, drives[i]));
    }
    return ExitDone;
}

}  // namespace teskaro::cli
