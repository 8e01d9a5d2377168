// Automatic mode: the image named by AUTORUN.BIN or the command line is loaded at start, matched
// to its drive, and downloaded after one confirmation at the first paint.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "AttemptTracker.h"
#include "DownloadAttempt.h"
#include "FlashState.h"
#include "FormPort.h"
#include "OpenCommand.h"
#include "Platform.h"
#include "Transport.h"

namespace teskaro {

inline constexpr std::string_view AutoRunFileName = "AUTORUN.BIN";
inline constexpr std::size_t CommandLineBufferLength = 100;
inline constexpr std::size_t AutoRunNameLength = 10;
inline constexpr const char* AutoStartFormat =
    "File Open OK !!\n(%ub %dKb %dCmd)\n\n DOWNLOAD START !!";

// A line for the user beside the window: which of automatic mode's rules applied, and why an
// image did not open. Nothing: nothing is said.
using AutoModeNote = std::function<void(const std::string& line)>;

// note is told which rule chose the name (AUTORUN.BIN over the command line, the command line's
// name cut and upper-cased), and why an AUTORUN.BIN that is there can't be used.
void ResolveAutoRunName(FlashState& state, Platform& platform, const AutoModeNote& note = {});
// Returns what it concluded: NotChosen when automatic mode is off. note is told why an image
// that shows "File Not Opened!!" was not opened.
OpenOutcome AutoLoadImage(FlashState& state, FormPort& form, Platform& platform,
                          const AutoModeNote& note = {});
// The main window's paint handler, run on every paint: decides, once, whether to queue the
// automatic mode's start prompt.
// attempts, when given, is told of the download the prompt starts.
void FormPaint(FlashState& state, FormPort& form, Platform& platform, Transport& transport,
               AttemptTracker* attempts = nullptr);
// The start prompt itself, which FormPaint queues to run after the paint.
void ShowAutoStartPrompt(FlashState& state, FormPort& form, Platform& platform,
                         Transport& transport, AttemptTracker* attempts = nullptr);

}  // namespace teskaro
