// A simulated machine's power cycles: the boot counter a set's state folder keeps, and what each
// drive that runs new firmware only from its next power-up was running when it took it. A real
// drive reports its old revision until it is powered down; a simulated one of that kind does the
// same until the counter has moved on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Error.h"

namespace teskaro {

// The name of the boot counter in a state folder: one decimal number and a line end.
inline constexpr std::string_view BootCountFileName = "boot-count";

// The boot the state folder is at: 0 when it keeps no counter, or one that is not this user's
// plain file of a number (nothing another user could have put there is believed).
std::uint64_t SimBootCount(const std::filesystem::path& folder);

// A simulated power cycle of every drive the state folder keeps: the counter one higher, written
// to a fresh file of its own and renamed over the old one under the folder's lock. Returns the
// new boot; an error, with the counter as it was, when the folder can't be used.
Expected<std::uint64_t> AdvanceSimBoot(const std::filesystem::path& folder);

// What a drive that activates at its next power-up recorded when it took an image: the boot it
// was at, and the revision it ran then (which it goes on reporting until the boot has changed).
struct SimPendingActivation {
    std::uint64_t Boot = 0;
    std::string Before;
};

// The record of the drive at (adapter, target), when the folder holds a good one of this user's.
std::optional<SimPendingActivation> LoadPendingActivation(const std::filesystem::path& folder,
                                                          std::uint8_t adapter,
                                                          std::uint8_t target);

// Writes the drive's record through heldFolder, the state folder's descriptor its lock holds
// (a fresh file renamed over the old, no name followed); pending nothing removes it, for a drive
// that runs what it took at once. The error ends with "firmware not kept".
MaybeError KeepPendingActivation(int heldFolder, const std::filesystem::path& folder,
                                 std::uint8_t adapter, std::uint8_t target,
                                 const std::optional<SimPendingActivation>& pending);

}  // namespace teskaro
