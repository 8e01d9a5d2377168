// systemd-logind as both front ends ask it: where it is on the bus, the words of the inhibitor
// lock held while firmware is written, and how each front end says that logind did not do what it
// was asked.
#pragma once

#include <string>
#include <string_view>

#include "Error.h"

namespace teskaro {

inline constexpr char LogindService[] = "org.freedesktop.login1";
inline constexpr char LogindPath[] = "/org/freedesktop/login1";
inline constexpr char LogindManager[] = "org.freedesktop.login1.Manager";
inline constexpr char InhibitWhat[] =
    "shutdown:sleep:idle:handle-power-key:handle-suspend-key:handle-hibernate-key:"
    "handle-lid-switch";
inline constexpr char InhibitWho[] = "TESKARO";
inline constexpr char InhibitWhy[] = "Writing drive firmware";
inline constexpr char InhibitMode[] = "block";

// The line a refusal becomes: Opening, then the step that failed and ": " when SaysStep, then why
// (logind's or the system's words), then Closing. Each front end has its own words for the same
// refusal.
struct LogindRefusalWords {
    std::string_view Opening;
    bool SaysStep = true;
    std::string_view Closing;
};

// The command line's words.
inline constexpr LogindRefusalWords TerminalNoLock{"systemd-logind gave no shutdown lock (", true,
                                                   ")"};
inline constexpr LogindRefusalWords TerminalNoPowerOff{
    "systemd-logind did not power the machine off (", true, ")"};

// The refusal as an Error with that line; step is empty where nothing was asked yet (sd-bus could
// not be loaded). code: the system's error number, 0 when there is none.
[[nodiscard]] Error LogindRefusal(const LogindRefusalWords& words, std::string_view step,
                                  std::string_view why, int code = 0);

}  // namespace teskaro
