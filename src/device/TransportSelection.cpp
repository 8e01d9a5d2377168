#include "TransportSelection.h"

#include <array>
#include <string_view>

#include "Echo.h"
#include "FileFailure.h"
#include "FileStream.h"
#include "RecordingTransport.h"
#include "ReplayTransport.h"
#include "sg/SgTransport.h"
#include "sg/SysfsInquiry.h"
#include "sim/SimTransport.h"

namespace teskaro {
namespace {

constexpr std::string_view SettingName = "TESKARO_DRIVES";
constexpr std::string_view RealDrivesValue = "scsi";
constexpr std::string_view BuiltInSetValue = "sim";
constexpr std::string_view SetFilePrefix = "sim:";
constexpr std::string_view ReplayPrefix = "replay:";
constexpr std::string_view ValuesHint = "use scsi, sim, sim:FILE or replay:FILE";

// Both ways ChooseTransport can refuse a setting come through here, so the setting's name is
// attached in one place.
Error Refused(Error error) {
    return std::move(error).Within(SettingName);
}

TransportChoice Simulated(const SimDriveSet& set, const Settings& settings, NoticeSink notices,
                          std::string setName = {}) {
    TransportChoice choice;
    choice.Kind = TransportKind::SimulatedDrives;
    choice.Name = std::string(BuiltInSetValue);
    SimTransportOptions options = SimTransportOptionsFrom(settings);
    if (!setName.empty()) options.SetName = std::move(setName);
    options.Notices = std::move(notices);
    choice.Drives = std::make_unique<SimTransport>(set, std::move(options));
    return choice;
}

// A file's whole text, or the line that says why it can't be had.
Expected<std::string> ReadWholeFile(const std::string& fileName, std::string_view what) {
    auto unreadable = [&](const FileStream& file) {
        return Error(FileFailureLine(fileName, DescribeFileFailure(fileName, file.LastError()),
                                     std::string(what)),
                     file.LastError());
    };
    // Checked before opening: opening a pipe would wait for a writer.
    FileStream file;
    if (!IsPlainFileOrAbsent(fileName) || file.Open(fileName).has_value()) return unreadable(file);
    std::string text;
    char chunk[16384];
    for (std::size_t read = 0; (read = file.Read(chunk, sizeof chunk)) > 0;)
        text.append(chunk, read);
    if (file.LastError() != 0) return unreadable(file);
    return text;
}

// A set file read and parsed: the set, or the line that says why not.
Expected<SimDriveSet> ReadSetFile(const std::string& fileName) {
    if (fileName.empty())
        return Error("sim: needs a file after the colon: " + std::string(ValuesHint));
    const Expected<std::string> text = ReadWholeFile(fileName, "the drive set");
    if (!text) return text.Problem();
    auto parsed = ParseSimDriveSet(*text);
    // The file's name in front of its line's number, as "FILE:LINE: what".
    if (!parsed)
        return Error(PrintableText(fileName, PathEchoLimit) + ":" + parsed.Problem().Message());
    return std::move(parsed).Value();
}

Expected<TransportChoice> FromRecording(const std::string& fileName) {
    if (fileName.empty())
        return Refused(Error("replay: needs a file after the colon: " + std::string(ValuesHint)));
    const Expected<std::string> text = ReadWholeFile(fileName, "the recording");
    if (!text) return Refused(text.Problem());
    auto parsed = ParseRecording(*text);
    if (!parsed)
        return Refused(Error("the recording " + PrintableText(fileName, PathEchoLimit) + ", " +
                             parsed.Problem().Message()));
    TransportChoice choice;
    // A replay is never the real drives, whatever was recorded: nothing is written anywhere a
    // real drive's flash would be kept.
    choice.Kind = TransportKind::SimulatedDrives;
    choice.Name = parsed->Header.Transport;
    choice.Drives = std::make_unique<ReplayTransport>(std::move(parsed).Value());
    return choice;
}

Expected<TransportChoice> FromSetFile(const std::string& fileName, const Settings& settings,
                                      NoticeSink notices) {
    const Expected<SimDriveSet> read = ReadSetFile(fileName);
    if (!read) return Refused(read.Problem());
    return Simulated(*read, settings, std::move(notices),
                     "the simulated drive set " + PrintableText(fileName, PathEchoLimit));
}

}  // namespace

Expected<DrivesSetting> ParseDrivesSetting(const std::optional<std::string>& value) {
    using Source = DrivesSetting::Source;
    if (!value || *value == RealDrivesValue) return DrivesSetting{};
    if (*value == BuiltInSetValue) return DrivesSetting{.From = Source::BuiltInSet};
    if (value->starts_with(SetFilePrefix))
        return DrivesSetting{.From = Source::SetFile, .File = value->substr(SetFilePrefix.size())};
    if (value->starts_with(ReplayPrefix))
        return DrivesSetting{.From = Source::Replay, .File = value->substr(ReplayPrefix.size())};
    return Refused(
        Error("unknown value \"" + PrintableText(*value) + "\": " + std::string(ValuesHint)));
}

ProgramSettings ParseSettings(Settings environment) {
    auto drives = ParseDrivesSetting(environment.Drives);
    return ProgramSettings{.Environment = std::move(environment), .Drives = std::move(drives)};
}

Expected<TransportChoice> ChooseTransport(const ProgramSettings& settings, NoticeSink notices) {
    if (!settings.Drives) return settings.Drives.Problem();
    using Source = DrivesSetting::Source;
    const DrivesSetting& drives = *settings.Drives;
    if (drives.From == Source::RealDrives) {
        TransportChoice choice;
        SgTransportSetup setup;
        setup.Notices = std::move(notices);
        choice.Drives = MakeSgTransport(std::move(setup));
        return choice;
    }
    if (drives.From == Source::BuiltInSet)
        return Simulated(BuiltInSimDriveSet(), settings.Environment, std::move(notices));
    if (drives.From == Source::SetFile) {
        auto chosen = FromSetFile(drives.File, settings.Environment, std::move(notices));
        if (chosen) chosen->Name = std::string(SetFilePrefix) + drives.File;
        return chosen;
    }
    return FromRecording(drives.File);
}

std::vector<FoundDrive> DrivesWithoutCommands(const Expected<DrivesSetting>& drives,
                                              const std::string& sysfsRoot) {
    using Source = DrivesSetting::Source;
    if (!drives) return {};
    std::unique_ptr<Transport> transport;
    if (drives->From == Source::RealDrives) {
        SgTransportSetup setup;
        setup.SysfsRoot = sysfsRoot;
        setup.PassThrough = MakeSysfsInquiryPassThrough(sysfsRoot);
        transport = MakeSgTransport(std::move(setup));
    } else {
        // The set alone: no state folder and no trace, so nothing is read or written beside it.
        std::optional<SimDriveSet> set;
        if (drives->From == Source::BuiltInSet) set = BuiltInSimDriveSet();
        if (drives->From == Source::SetFile) {
            if (auto read = ReadSetFile(drives->File)) set = std::move(read).Value();
        }
        if (!set) return {};
        transport = std::make_unique<SimTransport>(*set, SimTransportOptions{});
    }
    std::array<std::uint8_t, ScanBufferLength> buffer{};
    std::uint8_t adapterCount = 0;
    std::vector<FoundDrive> found;
    ScanDrives(*transport, buffer.data(), adapterCount, found);
    return found;
}

RecordingTransport* RecordSession(TransportChoice& choice, const RecordingSetup& setup,
                                  NoticeSink notices) {
    RecordingHeader header;
    header.Program = setup.Program;
    header.Transport = choice.Name;
    header.Kernel = KernelDescription();
    header.ImageSha256 = setup.ImageSha256;
    auto recorder = std::make_unique<RecordingTransport>(std::move(choice.Drives), setup.File,
                                                         header, std::move(notices));
    RecordingTransport* kept = recorder.get();
    choice.Drives = std::move(recorder);
    return kept;
}

}  // namespace teskaro
