// The shutdown lock the command line holds while it writes a real drive: systemd-logind's
// inhibitor lock, the same one the window takes, asked for over sd-bus (no Qt here).
#pragma once

#include <string>

namespace teskaro::cli {

class LogindInhibitor {
public:
    // busAddress names the D-Bus to ask logind on; empty means the system bus.
    explicit LogindInhibitor(std::string busAddress = {});
    ~LogindInhibitor();
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    // Takes the lock, unless it is held already. Returns an empty string when the lock is held,
    // otherwise one line that says why logind did not give it.
    std::string Take();
    // Lets the lock go; logind ends it when the last copy of its descriptor is closed.
    void Release();
    [[nodiscard]] bool Held() const { return lock_ >= 0; }

private:
    std::string busAddress_;
    int lock_ = -1;
};

}  // namespace teskaro::cli
