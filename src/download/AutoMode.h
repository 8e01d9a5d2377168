// Automatic mode: the image named by AUTORUN.BIN or the command line is loaded at start, matched
// to its drive, and downloaded after one confirmation at the first paint.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "FlashState.h"
#include "FormPort.h"
#include "Platform.h"
#include "Transport.h"

namespace teskaro {

inline constexpr std::string_view AutoRunFileName = "AUTORUN.BIN";
inline constexpr std::size_t CommandLineBufferLength = 100;
inline constexpr std::size_t AutoRunNameLength = 10;

// The name as the system the program was written for would open it: an exact match wins;
// otherwise the one entry of its folder whose name equals it without regard to ASCII case;
// otherwise (none, or two or more case-variants) the name unchanged.
std::string ResolveCaseInsensitive(const std::string& path);

void ResolveAutoRunName(FlashState& state, Platform& platform);
void AutoLoadImage(FlashState& state, FormPort& form, Platform& platform);
// The whole of the paint handler: decides, once, whether to queue the start prompt.
void FormPaint(FlashState& state, FormPort& form, Platform& platform, Transport& transport);
// The start prompt itself, which FormPaint queues to run after the paint.
void ShowAutoStartPrompt(FlashState& state, FormPort& form, Platform& platform,
                         Transport& transport);

}  // namespace teskaro
