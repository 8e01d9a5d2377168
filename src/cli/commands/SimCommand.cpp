// teskaro-cli sim power-cycle: what a reboot of the machine is to real drives, for simulated
// ones. It touches the boot counter in their state folder and sends no drive anything.
#include <string>
#include <string_view>

#include "Commands.h"
#include "Echo.h"
#include "SimPowerCycle.h"
#include "SimTransport.h"
#include "StateFolder.h"
#include "TransportSelection.h"

namespace teskaro::cli {
namespace {

constexpr std::string_view NotSimulatedText =
    "sim power-cycle works on simulated drives only: set TESKARO_DRIVES=sim or sim:FILE; real "
    "drives are power-cycled by powering the machine off and on";
constexpr std::string_view NoStateFolderText =
    "sim power-cycle needs the simulated drives' state folder: set TESKARO_SIM_STATE (or "
    "XDG_STATE_HOME or HOME)";
constexpr std::string_view PowerCycledText = "simulated power cycle: now at boot ";

}  // namespace

int RunSimPowerCycle(const CliArguments& /*arguments*/, const ProgramSettings& settings,
                     TerminalOutput& output) {
    // The setting is read as every command reads it, so that a set file that can't be used is
    // refused here too; a replayed session has no machine to power-cycle.
    auto chosen = ChooseTransport(settings, NoticesTo(output));
    if (!chosen) {
        output.Error(chosen.Problem().Message());
        return ExitRefused;
    }
    if (dynamic_cast<SimTransport*>(chosen->Drives.get()) == nullptr) {
        output.Error(NotSimulatedText);
        return ExitRefused;
    }
    const auto folder = StateFolder(TransportKind::SimulatedDrives, settings.Environment);
    if (!folder) {
        output.Error(NoStateFolderText);
        return ExitRefused;
    }
    const auto boot = AdvanceSimBoot(*folder);
    if (!boot) {
        output.Error(PrintableText(boot.Problem().Message(), PathEchoLimit + EchoLimit));
        return ExitRefused;
    }
    output.Result(std::string(PowerCycledText) + std::to_string(*boot) + " (state folder " +
                  PrintableText(folder->string(), PathEchoLimit) + ")");
    return ExitDone;
}

}  // namespace teskaro::cli
