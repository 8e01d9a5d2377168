// The shutdown lock either front end holds while it writes a real drive: systemd-logind's
// inhibitor lock, asked for over sd-bus (no Qt here).
#pragma once

#include <string>

#include "Error.h"
#include "Logind.h"

namespace teskaro {

class LogindInhibitor {
public:
    // busAddress names the D-Bus to ask logind on; empty means the system bus. words: how a
    // refusal is said.
    explicit LogindInhibitor(std::string busAddress = {},
                             LogindRefusalWords words = TerminalNoLock);
    ~LogindInhibitor();
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    // Takes the lock, unless it is held already. Nothing when the lock is held, otherwise why
    // logind did not give it (its code the system's error number).
    [[nodiscard]] MaybeError Take();
    // Lets the lock go; logind ends it when the last copy of its descriptor is closed.
    void Release();
    [[nodiscard]] bool Held() const { return lock_ >= 0; }

private:
    std::string busAddress_;
    LogindRefusalWords words_;
    int lock_ = -1;
};

}  // namespace teskaro
