// teskaro-simd: serves one simulated drive to the kernel's SCSI target as a target_core_user
// backstore, so that the kernel's SCSI midlayer, sr and sg see it as a drive.
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "DriveResponder.h"
#include "Settings.h"
#include "SimDriveSet.h"
#include "SimFirmwareStore.h"
#include "SimTransport.h"
#include "StandardStreams.h"
#include "TcmuRing.h"
#include "UioDevice.h"

namespace {

using teskaro::simd::DriveResponder;
using teskaro::simd::TcmuCommand;
using teskaro::simd::TcmuRing;
using teskaro::simd::UioDevice;

constexpr std::string_view HelpText =
    "usage: teskaro-simd --uio /dev/uioN SETFILE\n"
    "\n"
    "Serves the one simulated drive that SETFILE describes (a drive set file with one drive\n"
    "line, as TESKARO_DRIVES=sim:FILE reads) on the uio node of a target_core_user backstore,\n"
    "until SIGTERM or SIGINT. Link the backstore to a loopback target (tcm_loop) and the kernel\n"
    "sees a SCSI drive answering as the simulated drive answers:\n"
    "  INQUIRY and the download command      by the simulated drive\n"
    "  (the vital product data pages too: 0x00, and 0x80 for a drive with a serial)\n"
    "  TEST UNIT READY, REQUEST SENSE        good, no sense\n"
    "  anything else                         CHECK CONDITION, invalid command operation code\n"
    "A command the drive fails goes back as CHECK CONDITION with fixed-format sense, and one\n"
    "line on stderr names the command and the sense.\n"
    "\n"
    "The drive's bytes 10 and 11 of the 12-byte download command always read zero: the kernel\n"
    "passes a backstore only the first 10 bytes of a command with an opcode from 0xE0 to 0xFF.\n"
    "\n"
    "  --uio NODE   the backstore's uio node (/sys/class/uio/uioN/name: tcm-user/...)\n"
    "  --help       this text\n"
    "\n"
    "TESKARO_SIM_STATE=FOLDER keeps the drive's flashed firmware (a restart shows the new\n"
    "revision), TESKARO_SIM_TRACE=FILE records every command the drive receives, as for\n"
    "TESKARO_DRIVES=sim:FILE.\n"
    "\n"
    "Prints one line on stdout once it serves. Exit codes: 0 stopped by a signal, 1 bad\n"
    "arguments, set file or node, 2 the ring or the node failed while serving.\n";
constexpr std::string_view UsageHint = "usage: teskaro-simd --uio /dev/uioN SETFILE (try --help)";

// Set once by the signal handler and not cleared again. volatile sig_atomic_t is what the language
// lets a handler write and the loop in Serve read without tearing or a cached value.
volatile sig_atomic_t StopRequested = 0;

void RequestStop(int /*signal*/) {
    StopRequested = 1;
}

// Error, when not empty, means parsing stopped early, so the other fields may be incomplete.
struct Arguments {
    bool Help = false;
    std::string Node;
    std::string SetFile;
    std::string Error;
};

// Reads the words left to right and stops at the first error. Options and the set file may come in
// either order, and a repeated --uio replaces the earlier node. For example, "--uio /dev/uio0
// one.set" gives Node "/dev/uio0" and SetFile "one.set", while a second plain word is an error.
Arguments Parse(const std::vector<std::string_view>& words) {
    Arguments arguments;
    for (std::size_t i = 0; i < words.size() && arguments.Error.empty(); ++i) {
        const std::string_view word = words[i];
        if (word == "--help" || word == "-h") {
            arguments.Help = true;
        } else if (word == "--uio") {
            // The next word is taken as the node whatever it looks like, and ++i keeps the loop
            // from reading it again as the set file.
            if (i + 1 < words.size())
                arguments.Node = words[++i];
            else
                arguments.Error = "--uio needs a node";
        } else if (word.starts_with("--uio=")) {
            // "--uio=" is 6 characters, so "--uio=/dev/uio0" leaves "/dev/uio0". Nothing after the
            // sign leaves Node empty, which the check after the loop reports.
            arguments.Node = word.substr(6);
        } else if (word.starts_with("-")) {
            arguments.Error = "unknown option " + std::string(word);
        } else if (arguments.SetFile.empty()) {
            arguments.SetFile = word;
        } else {
            arguments.Error = "one set file only";
        }
    }
    // A request for help needs neither a node nor a set file, so what is missing is only reported
    // without it.
    if (arguments.Error.empty() && !arguments.Help) {
        if (arguments.Node.empty())
            arguments.Error = "no --uio node";
        else if (arguments.SetFile.empty())
            arguments.Error = "no set file";
    }
    return arguments;
}

// The one drive of the set file, or the line that says why not.
teskaro::Expected<teskaro::SimDriveSet> ReadSet(const std::string& fileName) {
    using teskaro::Error;
    const std::string cantRead = "can't read the drive set " + fileName;
    // Tested before the open, because opening a FIFO for reading can block until a writer appears.
    if (!teskaro::IsPlainFileOrAbsent(fileName)) return Error("not a plain file").Within(cantRead);
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return Error(std::strerror(errno), errno).Within(cantRead);
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = teskaro::ParseSimDriveSet(text.str());
    // The file's name in front of its line's number, as "FILE:LINE: what".
    if (!parsed) return Error(fileName + ":" + parsed.Problem().Message());
    // Serve takes Drives.front() without a test of its own, so an empty list must not get past
    // here.
    if (parsed->Drives.size() != 1)
        return Error(fileName + " describes " + std::to_string(parsed->Drives.size()) +
                     " drives; teskaro-simd serves exactly one");
    return parsed;
}

// Returns the process's exit code: 1 for whatever fails before serving starts, 2 for a ring or
// node error in the loop, 0 after a stop request. The objects are built in order of dependence:
// the ring works on the device's mapping and the responder keeps a reference to drives, so each
// must be declared after what it uses.
int Serve(const Arguments& arguments, const teskaro::Settings& settings) {
    const auto set = ReadSet(arguments.SetFile);
    if (!set) {
        std::cerr << "teskaro-simd: " << set.Problem().Message() << '\n';
        return 1;
    }
    // Blocked except while waiting, so a stop request never cuts a command short.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t whileWaiting;
    // whileWaiting receives the mask from before the block, and WaitForCommands puts it in force
    // for the wait. A signal that lands between the loop's test of StopRequested and the wait
    // therefore stays pending and ends that wait, instead of being noticed only after the next
    // command.
    sigprocmask(SIG_BLOCK, &stopSignals, &whileWaiting);
    struct sigaction onStop {};
    onStop.sa_handler = RequestStop;
    sigaction(SIGTERM, &onStop, nullptr);
    sigaction(SIGINT, &onStop, nullptr);

    UioDevice device(arguments.Node);
    if (!device.Error().empty()) {
        std::cerr << "teskaro-simd: " << device.Error() << '\n';
        return 1;
    }
    TcmuRing ring(device.Area());
    // The mailbox and ring bounds are checked once, before the first Serve walks the entries.
    if (const std::string problem = ring.Check(); !problem.empty()) {
        std::cerr << "teskaro-simd: " << arguments.Node << ": " << problem << '\n';
        return 1;
    }

    const teskaro::SimDriveDescription& drive = set->Drives.front();
    teskaro::SimTransportOptions options = teskaro::SimTransportOptionsFrom(settings);
    options.Notices = [](const teskaro::Error& problem) {
        std::cerr << "teskaro-simd: " << problem.Message() << std::endl;
    };
    teskaro::SimTransport drives(*set, std::move(options));
    DriveResponder responder(drives, drive.Adapter, drive.Target, [](const std::string& line) {
        std::cerr << "teskaro-simd: " << line << std::endl;
    });
    // Printed only after the node and ring have passed their checks. std::endl flushes it, so a
    // program reading this through a pipe gets the line at once.
    std::cout << "teskaro-simd: serving " << drive.Vendor << ' ' << drive.Product << ' '
              << drives.DriveRevision(drive.Adapter, drive.Target).value_or("?") << " on "
              << arguments.Node << std::endl;

    const auto answer = [&responder](const TcmuCommand& command) {
        return responder.Answer(command);
    };
    // The ring is served before the first wait, so commands queued before this point are answered
    // without a new event.
    while (StopRequested == 0) {
        // The kernel is notified only when entries were consumed, and before the ring's error is
        // looked at, so answers written ahead of a broken entry are still announced.
        if (ring.Serve(answer) > 0 && !device.NotifyAnswered()) break;
        if (!ring.Error().empty()) break;
        // False with an empty Error means a signal ended the wait. The loop then goes round, and
        // its condition decides whether that was a stop request.
        if (!device.WaitForCommands(whileWaiting) && !device.Error().empty()) break;
    }
    if (!ring.Error().empty() || !device.Error().empty()) {
        std::cerr << "teskaro-simd: " << arguments.Node << ": "
                  << (ring.Error().empty() ? device.Error() : ring.Error()) << '\n';
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed stdout or stderr must not become the drives' trace.
    if (teskaro::OpenClosedStandardStreams().Unfilled) return 1;
    // The environment, read here once: the drive's state folder and trace come from it.
    const teskaro::Settings settings = teskaro::SettingsFromEnvironment();
    // With argc 0 the range starts and ends at argv, giving no words; skipping a program name that
    // isn't there would put the start past the end.
    const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    const Arguments arguments = Parse(words);
    // Tested before Error, so "--help --bad" prints the help and returns 0. With "--bad --help"
    // parsing stops at the first word and the error is reported.
    if (arguments.Help) {
        std::cout << HelpText;
        return 0;
    }
    if (!arguments.Error.empty()) {
        std::cerr << "teskaro-simd: " << arguments.Error << "; " << UsageHint << '\n';
        return 1;
    }
    return Serve(arguments, settings);
}
