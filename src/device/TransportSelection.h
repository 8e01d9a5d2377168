// Picks the transport at start from the TESKARO_DRIVES setting, parsed once: unset or "scsi" the
// real drives, "sim" the built-in simulated set, "sim:FILE" a set described in a file,
// "replay:FILE" the answers of a recorded session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Discovery.h"
#include "Error.h"
#include "Settings.h"
#include "Transport.h"
#include "TransportKind.h"

namespace teskaro {

// The drives chosen, and which kind they are.
struct TransportChoice {
    std::unique_ptr<Transport> Drives;  // never null
    TransportKind Kind = TransportKind::RealDrives;
    std::string Name = "scsi";  // the setting's value as a recording's header names it
};

// What a recording of the session needs besides the file's name.
struct RecordingSetup {
    std::string File{};         // where the recording goes
    std::string Program{};      // the program's version
    std::string ImageSha256{};  // the image's digest, empty when there is none
};

class RecordingTransport;

// Puts a recorder in front of the chosen drives: every command from then on, and the drives'
// other answers, are written into setup.File. A recording that can't be written is told to
// notices once; the drives work as they did. Gives the recorder, which choice.Drives owns, for a
// front end that notes each image it accepts later.
RecordingTransport* RecordSession(TransportChoice& choice, const RecordingSetup& setup,
                                  NoticeSink notices);

// TESKARO_DRIVES as parsed once at start: which drives, and the file that describes them or
// answers for them.
struct DrivesSetting {
    enum class Source { RealDrives, BuiltInSet, SetFile, Replay };
    Source From = Source::RealDrives;
    // sim:FILE's or replay:FILE's file, as given; empty when nothing follows the colon (refused
    // when the drives are chosen).
    std::string File{};

    // A replay is never the real drives, whatever was recorded: nothing is written anywhere a
    // real drive's flash would be kept.
    [[nodiscard]] TransportKind Kind() const {
        return From == Source::RealDrives ? TransportKind::RealDrives
                                          : TransportKind::SimulatedDrives;
    }
};

// value: TESKARO_DRIVES, or nothing when it is unset. A value that names no drives is an error
// whose line starts with the setting's name and says what to do.
Expected<DrivesSetting> ParseDrivesSetting(const std::optional<std::string>& value);

// What a front end runs by, taken once as it starts: the environment's settings, and
// TESKARO_DRIVES parsed from them.
struct ProgramSettings {
    Settings Environment{};
    Expected<DrivesSetting> Drives = DrivesSetting{};
};
ProgramSettings ParseSettings(Settings environment);

// The drives settings.Drives names, the simulated ones with the state folder and trace the
// settings give them. notices is where the drives tell a problem they go on after (a trace that
// can't be written, a block node that can't be held); the front end writes it as its own line.
// A setting that can't be used is an error whose line starts with the setting's name and says
// what to do; its code is the system's error number when a set file could not be read, 0
// otherwise.
Expected<TransportChoice> ChooseTransport(const ProgramSettings& settings, NoticeSink notices = {});

// The drives a scan would list, in its order, found without sending any drive a command: real
// drives from what the kernel keeps under sysfsRoot, simulated drives from their set as it
// describes them. Empty when the setting can't be used.
std::vector<FoundDrive> DrivesWithoutCommands(const Expected<DrivesSetting>& drives,
                                              const std::string& sysfsRoot = "/sys");

}  // namespace teskaro
