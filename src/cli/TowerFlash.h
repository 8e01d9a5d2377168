// teskaro-cli flash --all, or --drive given more than once: the drives of a duplicator tower
// written at once. Each drive gets its own download engine on its own thread and holds its own
// drive; one question lists them all; a drive that fails never stops or changes the others.
#pragma once

#include <cstdio>

#include "CliArguments.h"
#include "FlashVerdict.h"
#include "ImageReport.h"
#include "TerminalOutput.h"
#include "Transport.h"

namespace teskaro {
class AcceptedImage;
}

namespace teskaro::cli {

class FlashReport;

// How serious each drive's exit code is, most serious first: the command ends with the first of
// these that any drive ended with (0 when every drive succeeded or was left alone).
inline constexpr int SeriousnessOrder[] = {3, 2, 4, 1};

// image: accepted, read whole, its bytes and digest in accepted; drives: the transport
// TESKARO_DRIVES chose. usualFinal is asked once for each model, before the first drive
// starts. Returns the exit code.
int FlashDrives(const CliArguments& arguments, TerminalOutput& output, std::FILE* in,
                const ImageReport& image, const AcceptedImage& accepted, Transport& drives,
                bool simulated, FlashReport& report, const PowerCycleWait& waiting = {},
                const UsualFinalLookup& usualFinal = {});

}  // namespace teskaro::cli
