// systemd-logind as both front ends ask it: where it is on the bus, and the words of the
// inhibitor lock held while firmware is written.
#pragma once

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

}  // namespace teskaro
