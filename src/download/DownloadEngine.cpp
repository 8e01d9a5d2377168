#include "DownloadEngine.h"

#include <cstring>
#include <utility>
#include <vector>

#include "DriveCommands.h"
#include "DriveConfirmation.h"

namespace teskaro {

std::string RefusalLine(std::string_view why, std::string_view advice) {
    std::string line = std::string(why) + "; nothing was sent";
    if (!advice.empty()) line += "; " + std::string(advice);
    return line;
}

struct DownloadEngine::Shared {
    DownloadJob Job;
    std::vector<std::uint8_t> OwnBuffer;
    std::array<std::uint8_t, DownloadCommandLength> OwnCommand = DownloadCommandTemplate;
    std::optional<DriveHold> Hold;
    DownloadResult Result;

    // Puts one block of the accepted image at the start of the transfer buffer, and its mark in
    // byte 5 of the command. The rest of the 65536-byte transfer is zeroed so that a drive never
    // receives what an earlier command left there.
    void Put(const PlannedBlock& block) {
        const auto length = static_cast<std::size_t>(block.Length);
        std::memcpy(Job.Buffer, Job.Image.data() + block.Offset, length);
        if (length < DownloadTransferLength)
            std::memset(Job.Buffer + length, 0, DownloadTransferLength - length);
        (*Job.Command)[DownloadBlockByte] = block.Byte5;
    }

    [[nodiscard]] std::span<std::uint8_t, DownloadTransferLength> Transfer() const {
        return std::span<std::uint8_t, DownloadTransferLength>(Job.Buffer, DownloadTransferLength);
    }

    int Send(CommandDetail& detail) {
        return DownloadBlock(*Job.Drives, Job.Adapter, Job.Target, *Job.Command, Transfer(),
                             &detail);
    }

    // The final command, then the drive given back.
    void SendFinal() {
        CommandDetail detail;
        const int status =
            FinalDownload(*Job.Drives, Job.Adapter, Job.Target, *Job.Command, Transfer(), &detail);
        Hold.reset();
        ++Result.CommandsSent;
        Result.Status = status;
        Result.Detail = std::move(detail);
        Result.End = status == SS_COMP ? DownloadEnd::Done : DownloadEnd::FinalFailed;
    }
};

DownloadEngine::DownloadEngine(DownloadJob job) : shared_(std::make_shared<Shared>()) {
    Shared& shared = *shared_;
    shared.Job = job;
    if (shared.Job.Buffer == nullptr) {
        shared.OwnBuffer.assign(DownloadTransferLength, 0);
        shared.Job.Buffer = shared.OwnBuffer.data();
    }
    if (shared.Job.Command == nullptr) shared.Job.Command = &shared.OwnCommand;
    shared.Result.CommandCount = static_cast<int>(job.Plan.FullBlocks.size()) + 1;
}

DownloadEngine::~DownloadEngine() = default;

DownloadResult DownloadEngine::SendUpToFinal(DownloadProgress& progress, const StopRequest& stop) {
    Shared& shared = *shared_;
    DownloadResult& result = shared.Result;
    const DownloadJob& job = shared.Job;
    auto stopped = [&](DownloadEnd end) {
        shared.Hold.reset();
        result.End = end;
        return result;
    };
    auto askStop = [&](int number) {
        return stop ? stop(number, result.CommandCount) : std::string();
    };

    // One writer per drive, from the first block to the outcome: a drive another program is
    // writing fails here, with nothing sent.
    shared.Hold.emplace(*job.Drives, job.Adapter, job.Target);
    if (const MaybeError& refused = shared.Hold->Refusal()) {
        result.Detail.Line = refused->Message();
        return stopped(DownloadEnd::DriveBusy);
    }
    // Held, the drive is asked who it is through the hold itself: whatever sits at its address
    // now must be, byte for byte, the drive that was found, shown and confirmed, with the serial
    // number the scan read.
    DriveConfirmation confirmed =
        ConfirmDrive(*job.Drives, job.Adapter, job.Target, job.Identity, job.Serial);
    result.SerialAsked = confirmed.SerialAsked;
    result.Serial = confirmed.Serial;
    if (!confirmed.Same()) {
        result.Detail = std::move(confirmed.Detail);
        result.Refusal = confirmed.Refusal.value_or(Error()).Message();
        result.RefusalAdvice = "scan again";
        return stopped(DownloadEnd::DriveChanged);
    }

    // Before every command the file is looked at, not read: any change to it stops the
    // download before that command, so the final command never follows a change.
    const int fullCount = result.CommandCount - 1;
    for (const PlannedBlock& block : job.Plan.FullBlocks) {
        const int number = result.CommandsSent + 1;
        if (job.File != nullptr && !job.File->Unchanged()) return stopped(DownloadEnd::FileChanged);
        if (std::string reason = askStop(number); !reason.empty()) {
            result.StopReason = std::move(reason);
            return stopped(DownloadEnd::Interrupted);
        }
        shared.Put(block);
        CommandDetail detail;
        const int status = shared.Send(detail);
        ++result.CommandsSent;
        progress.BlockSent(number, fullCount, status, detail);
        if (status != SS_COMP) {
            result.Status = status;
            result.Detail = std::move(detail);
            return stopped(DownloadEnd::BlockFailed);
        }
    }
    progress.BlocksSent();

    // Once more, and only here, the file's bytes may be compared with the accepted copy, when
    // its times can't vouch for them: nothing follows the final command that could be stopped.
    if (job.File != nullptr && !job.File->StillHoldsImage())
        return stopped(DownloadEnd::FileChanged);
    shared.Put(job.Plan.FinalBlock);
    result.WholeImage = true;
    progress.FinalReady();

    // The last moment the download can still be stopped whole: once the final command is with
    // the drive, its answer is waited for.
    if (std::string reason = askStop(result.CommandCount); !reason.empty()) {
        result.StopReason = std::move(reason);
        return stopped(DownloadEnd::Interrupted);
    }
    result.End = DownloadEnd::HandedOver;
    return result;
}

DownloadResult DownloadEngine::Run(DownloadProgress& progress, const StopRequest& stop) {
    DownloadResult result = SendUpToFinal(progress, stop);
    if (result.End != DownloadEnd::HandedOver) return result;
    progress.FinalSending();
    shared_->SendFinal();
    return shared_->Result;
}

DownloadResult DownloadEngine::Run(DownloadProgress& progress, const StopRequest& stop,
                                   const WorkerStart& start,
                                   std::function<void(const DownloadResult&)> finalDone) {
    DownloadResult result = SendUpToFinal(progress, stop);
    if (result.End != DownloadEnd::HandedOver) return result;
    progress.FinalSending();
    // The worker shares the engine's buffer, command and hold: nothing writes them while it
    // runs, and they live until it is done, whatever becomes of this engine.
    const bool started = start([shared = shared_, finalDone = std::move(finalDone)] {
        shared->SendFinal();
        if (finalDone) finalDone(shared->Result);
    });
    if (started) return result;
    shared_->Hold.reset();
    shared_->Result.End = DownloadEnd::WorkerNotStarted;
    return shared_->Result;
}

}  // namespace teskaro
