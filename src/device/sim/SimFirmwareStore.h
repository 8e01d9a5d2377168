// Keeps each simulated drive's flashed firmware (the image it took, which names its revision in
// its identification record) in a state folder, so that a restart shows the new revision as a
// real drive would; and the lock that lets one program at a time write a drive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
    int Fd = -1;          // the state folder, opened for this hold; the drive is held while open
    bool Busy = false;    // another program holds it
    std::string Problem;  // why no lock could be had at all; empty when Fd is set or Busy
};

class SimFirmwareStore {
public:
    explicit SimFirmwareStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The revision kept for the drive at (adapter, target), when its image is a plain file of
    // no more than MaxKeptImageBytes whose identification record names model: a state folder
    // shared by several sets must not hand one model's revision to another. Reads the record
    // alone, never the whole image. Nothing from a folder another user owns or may write in
    // without the sticky bit, nor from a file of another user's.
    [[nodiscard]] std::optional<std::string> LoadRevision(std::uint8_t adapter, std::uint8_t target,
                                                          const std::string& model) const;

    // Keeps the firmware in the folder that held holds: written to a fresh temporary file of its
    // own there (no name there is ever followed) and renamed over the drive's image, both
    // through the held folder's descriptor, never by its path. The error, when it could not,
    // ends with "firmware not kept".
    [[nodiscard]] MaybeError Save(const SimDriveLock& held, std::uint8_t adapter,
                                  std::uint8_t target, const SimFirmware& firmware) const;

    // Takes the drive's lock, for this open of the state folder alone: a lock on the folder's
    // own inode, which every writer of a drive kept there opens and which the program never
    // replaces, at the drive's own place in it, so that the drives of one folder are held each
    // on its own. No name in the folder (which anyone may delete or hide under a mount) and no
    // name outside the file system (which lives in a network namespace) is part of it. The
    // folder must be this user's (or root's) and writable by nobody else unless sticky; anything
    // else is a Problem, never a lock. wait: wait for another holder to let go rather than
    // answer Busy.
    [[nodiscard]] SimDriveLock Lock(std::uint8_t adapter, std::uint8_t target, bool wait) const;
    // Lets go of a lock Lock took.
    static void Unlock(SimDriveLock& lock);

    [[nodiscard]] std::filesystem::path ImagePath(std::uint8_t adapter, std::uint8_t target) const;
    [[nodiscard]] const std::filesystem::path& Folder() const { return folder_; }

private:
    // A temporary file beside the image, filled by fill (false with errno when it could not be),
    // then renamed to it.
    MaybeError Write(const SimDriveLock& held, const std::string& name,
                     const std::filesystem::path& image,
                     const std::function<bool(int)>& fill) const;
    MaybeError Rename(const SimDriveLock& held, const std::string& temporary,
                      const std::filesystem::path& image) const;

    std::filesystem::path folder_;
};

// True when path names a regular file or nothing: the simulated drives write and read only
// plain files, never a device node a link or a setting might point at.
bool IsPlainFileOrAbsent(const std::filesystem::path& path);

}  // namespace teskaro
