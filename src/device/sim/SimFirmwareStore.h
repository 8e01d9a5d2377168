// Keeps each simulated drive's flashed firmware (the image it took, which names its revision in
// its identification record) in a state folder, so that a restart shows the new revision as a
// real drive would; and the lock that lets one program at a time write a drive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Error.h"
#include "SimDrive.h"
#include "StateFolder.h"

namespace teskaro {

// The largest image a download can carry: 255 commands of one 64 KiB transfer each. A kept file
// larger than that is nothing a drive took.
inline constexpr std::uintmax_t MaxKeptImageBytes = 255u * 65536u;

// How taking a drive's lock went.
struct SimDriveLock {
    int Fd = -1;          // the lock file, held while open; -1 when not taken
    int NameFd = -1;      // the drive's name, bound while open; -1 when not taken
    bool Busy = false;    // another program holds it
    std::string Problem;  // why no lock could be had at all; empty when Fd is set or Busy
};

class SimFirmwareStore {
public:
    explicit SimFirmwareStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The revision kept for the drive at (adapter, target), when its image is a plain file of
    // no more than MaxKeptImageBytes whose identification record names model: a state folder
    // shared by several sets must not hand one model's revision to another. Reads the record
    // alone, never the whole image.
    [[nodiscard]] std::optional<std::string> LoadRevision(std::uint8_t adapter, std::uint8_t target,
                                                          const std::string& model) const;

    // Keeps the firmware: written to a fresh temporary file of its own in the folder (no name
    // there is ever followed) and renamed over the drive's image. The caller holds the drive's
    // lock. The error, when it could not, ends with "firmware not kept".
    [[nodiscard]] MaybeError Save(std::uint8_t adapter, std::uint8_t target,
                                  const SimFirmware& firmware) const;

    // Takes the drive's lock, for this process's open of it alone: a name no other program can
    // bind while it is held and nobody can delete (an abstract socket named after the lock
    // file's place), and the lock file beside the image (made if need be), which must be a
    // plain file of this user's, locked with flock and still the file at its name once locked.
    // Anything else standing at that name is a Problem, never a lock. wait: wait for another
    // holder to let go rather than answer Busy.
    [[nodiscard]] SimDriveLock Lock(std::uint8_t adapter, std::uint8_t target, bool wait) const;
    // Lets go of a lock Lock took.
    static void Unlock(SimDriveLock& lock);

    [[nodiscard]] std::filesystem::path ImagePath(std::uint8_t adapter, std::uint8_t target) const;
    [[nodiscard]] std::filesystem::path LockPath(std::uint8_t adapter, std::uint8_t target) const;
    [[nodiscard]] const std::filesystem::path& Folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// True when path names a regular file or nothing: the simulated drives write and read only
// plain files, never a device node a link or a setting might point at.
bool IsPlainFileOrAbsent(const std::filesystem::path& path);

}  // namespace teskaro
