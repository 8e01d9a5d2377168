// teskaro-cli list: every drive the window's own scan finds, in its order; the window lists the
// first eight of them.
#include <array>
#include <string>
#include <vector>

#include "ChosenDrives.h"
#include "CliTexts.h"
#include "CommandLog.h"
#include "Commands.h"
#include "Discovery.h"
#include "DriveActivations.h"
#include "FlashHistory.h"
#include "InquiryIdentity.h"
#include "Json.h"
#include "TransportSelection.h"

namespace teskaro::cli {
namespace {

// Only CD-ROM-class drives (byte 0 of the INQUIRY data exactly 0x05) are listed.
constexpr std::string_view ActivationsUnknownHint =
    ": what became of the drives' last downloads is not shown";

// The drive's last attempt's activation, when the history holds one that has one.
const DownloadAttempt* LastActivation(const DriveActivations& activations, std::size_t index) {
    if (index >= activations.Last.size() || !activations.Last[index]) return nullptr;
    const DownloadAttempt& last = *activations.Last[index];
    return last.Activation == ActivationState::None ? nullptr : &last;
}

JsonValue DriveJson(std::size_t index, const FoundDrive& drive,
                    const DriveActivations& activations) {
    JsonValue json{{"index", index},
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
    // What became of the last download to it, when there is a flash history to say.
    if (activations.HistoryFound) {
        const DownloadAttempt* last = LastActivation(activations, index);
        json["activation"] =
            last != nullptr ? JsonValue(ActivationName(last->Activation)) : JsonValue(nullptr);
        json["activation_changed_at"] = last != nullptr && last->ActivationChanged
                                            ? JsonValue(UtcTimeText(*last->ActivationChanged))
                                            : JsonValue(nullptr);
    }
    return json;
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

// The mark of a drive whose last download waits for a power cycle or was not taken at one.
std::string ActivationMark(const DriveActivations& activations, std::size_t index) {
    const DownloadAttempt* last = LastActivation(activations, index);
    if (last == nullptr || (last->Activation != ActivationState::Pending &&
                            last->Activation != ActivationState::NotTaken))
        return {};
    return "  [" + ActivationWords(*last) + "]";
}

}  // namespace

int RunList(const CliArguments& arguments, const ProgramSettings& settings,
            TerminalOutput& output) {
    auto refuse = [&](std::string_view code, const std::string& line) {
        return RefuseWithDocument(arguments, output, "drives", code, line);
    };
    auto chosen = ChooseDrivesToAsk(arguments, settings, output, "drives");
    if (!chosen) return ExitRefused;
    TransportChoice& choice = *chosen;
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

    // The history, when there is one, says what became of the drives' last downloads; one that
    // can't be read is said and changes nothing else.
    DriveActivations activations;
    if (auto checked = CheckDriveActivations(choice.Kind, settings.Environment, drives))
        activations = std::move(*checked);
    else
        output.Notice("flash history " + checked.Problem().Message() +
                      std::string(ActivationsUnknownHint));

    if (arguments.Json) {
        JsonValue listed = JsonValue::array();
        for (std::size_t i = 0; i < drives.size(); ++i)
            listed.push_back(DriveJson(i, drives[i], activations));
        output.Result(JsonDocument(JsonValue{{"drives", listed}}));
    } else {
        for (std::size_t i = 0; i < drives.size(); ++i)
            output.Result(DriveLine(i, drives[i]) + ActivationMark(activations, i));
    }
    return ExitDone;
}

}  // namespace teskaro::cli
