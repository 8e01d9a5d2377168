// Picks the transport at start from the TESKARO_DRIVES setting: unset or "scsi" the real drives,
// "sim" the built-in simulated set, "sim:FILE" a set described in a file, "replay:FILE" the
// answers of a recorded session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Discovery.h"
#include "Error.h"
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

// The recording TESKARO_RECORD names for the window, or nothing when it is unset or empty.
std::optional<std::string> RecordingFileFromEnvironment();

// setting is the value of TESKARO_DRIVES, or nothing when it is unset. notices is where the
// drives tell a problem they go on after (a trace that can't be written, a block node that
// can't be held); the front end writes it as its own line. A setting that can't be used is an
// error whose line starts with the setting's name and says what to do; its code is the system's
// error number when a set file could not be read, 0 otherwise.
Expected<TransportChoice> ChooseTransport(const std::optional<std::string>& setting,
                                          NoticeSink notices = {});

// Reads TESKARO_DRIVES from the environment and chooses.
Expected<TransportChoice> ChooseTransportFromEnvironment(NoticeSink notices = {});

// Which kind of drives TESKARO_DRIVES names, without reaching them or reading a set's file;
// nothing for a value ChooseTransport would refuse outright.
std::optional<TransportKind> TransportKindFromEnvironment();

// The drives a scan would list, in its order, found without sending any drive a command: real
// drives from what the kernel keeps under sysfsRoot, simulated drives from their set as it
// describes them. Empty when the setting can't be used.
std::vector<FoundDrive> DrivesWithoutCommands(const std::optional<std::string>& setting,
                                              const std::string& sysfsRoot = "/sys");

}  // namespace teskaro
