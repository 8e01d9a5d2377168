// The download engine: one download of an accepted image to one drive, with nothing kept
// anywhere but in the engine and the values it is given. It holds the drive, sends the full
// blocks, then the final command (blocking, or on a worker the caller starts), gives the drive
// back and returns how it ended. Engines on different drives run side by side in one process.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "BlockPlan.h"
#include "DownloadCommand.h"
#include "DriveConfirmation.h"
#include "ImageFileWatch.h"
#include "InquiryIdentity.h"
#include "Transport.h"

namespace teskaro {

// What one download is given.
struct DownloadJob {
    Transport* Drives = nullptr;
    std::uint8_t Adapter = 0;
    std::uint8_t Target = 0;
    // What the drive said it was when it was found, shown and confirmed: once held, it must
    // still say exactly this, or nothing is sent.
    InquiryIdentity Identity;
    // What the scan read of its unit serial number: when it read it, the held drive must give the
    // same one (or none, if it gave none), or nothing is sent.
    ScannedSerial Serial;
    // The accepted image and how it is cut; the bytes live until the outcome is known.
    std::span<const std::uint8_t> Image;
    BlockPlan Plan;
    // The image's file as it was checked: before every command it must be unchanged, and before
    // the final command it must still hold the accepted bytes. Nothing: no file is watched.
    ImageFileWatch* File = nullptr;
    // Where the blocks and the command are put (at least one 65536-byte transfer, and the
    // twelve-byte command); nothing: the engine's own.
    std::uint8_t* Buffer = nullptr;
    std::array<std::uint8_t, DownloadCommandLength>* Command = nullptr;
};

// How a download ended, or where it stands once the final command is with a worker.
enum class DownloadEnd {
    DriveBusy,         // the drive could not be held; nothing was sent
    DriveChanged,      // the held drive is not the one checked, or would not say who it is;
                       // nothing was sent
    BlockFailed,       // a full block's command failed; the final command was not sent
    FileChanged,       // the file no longer was the accepted image: stopped before the next
                       // command, the final command not sent
    Interrupted,       // the stop request asked to stop before the next command
    WorkerNotStarted,  // every full block went, but the final command's worker did not start
    HandedOver,        // the final command is on its worker; its end comes to FinalDone
    Done,              // the final command answered good
    FinalFailed,       // the final command answered with Status
};

struct DownloadResult {
    DownloadEnd End = DownloadEnd::DriveBusy;
    int CommandCount = 0;  // of the plan, the final command included
    int CommandsSent = 0;  // that went to the drive, a failed one included
    // The failed or final command's status and what the transport said of it; for DriveBusy,
    // Detail.Line says why the drive could not be had.
    std::optional<int> Status;
    CommandDetail Detail;
    std::string StopReason;     // Interrupted: what the stop request said
    std::string Refusal;        // DriveChanged: why, naming the node and both devices
    std::string RefusalAdvice;  // DriveChanged: what to do about it
    bool WholeImage = false;    // every block of the image was put to be sent
    // Whether the held drive was asked for its unit serial number, and what it gave (nothing:
    // none): the drive the attempt is recorded for.
    bool SerialAsked = false;
    std::optional<std::string> Serial;

    // The drive received every block and the final command: nothing is left to send.
    [[nodiscard]] bool FinalAnswered() const {
        return End == DownloadEnd::Done || End == DownloadEnd::FinalFailed;
    }
};

// A refusal in one line, however it came: why, that nothing reached the drive, and what to do
// when the refusal has advice of its own.
std::string RefusalLine(std::string_view why, std::string_view advice = {});

// Told how the download goes, on the thread that sends. Every call has a default that does
// nothing.
class DownloadProgress {
public:
    virtual ~DownloadProgress() = default;
    // Full block number (1 for the first) came back with status.
    virtual void BlockSent(int /*number*/, int /*count*/, int /*status*/,
                           const CommandDetail& /*detail*/) {}
    // Every full block went: the final block is next.
    virtual void BlocksSent() {}
    // The final block has been checked and put to be sent.
    virtual void FinalReady() {}
    // The final command goes to the drive now; its answer ends the download.
    virtual void FinalSending() {}
};

// Asked before download command number of count is sent (count is the final command): a reason
// to stop there, or empty to go on. Nothing: never stop.
using StopRequest = std::function<std::string(int number, int count)>;

// Starts the final command's routine on a worker; false when no worker could be started.
using WorkerStart = std::function<bool(std::function<void()> routine)>;

class DownloadEngine {
public:
    explicit DownloadEngine(DownloadJob job);
    ~DownloadEngine();
    DownloadEngine(const DownloadEngine&) = delete;
    DownloadEngine& operator=(const DownloadEngine&) = delete;

    // The whole download on this thread, the final command's answer included.
    DownloadResult Run(DownloadProgress& progress, const StopRequest& stop = {});
    // The same up to the final command, which goes on a worker that start starts; finalDone is
    // told the result on that worker once the drive has answered and been given back. Returns
    // HandedOver then, or how the download ended before the final command.
    DownloadResult Run(DownloadProgress& progress, const StopRequest& stop,
                       const WorkerStart& start,
                       std::function<void(const DownloadResult&)> finalDone);

private:
    struct Shared;
    DownloadResult SendUpToFinal(DownloadProgress& progress, const StopRequest& stop);

    std::shared_ptr<Shared> shared_;
};

}  // namespace teskaro
