/*
 * Turns a command block and a data buffer into one request, submits it and blocks until the
 * transport reports a final status. The request lives on this function's stack, so the wait also
 * keeps it alive for a transport that completes it on another thread.
 */
#include "ExecuteScsiCommand.h"

#include <algorithm>
#include <utility>

#include "DownloadCommand.h"

namespace teskaro {

void BuildScsiRequest(ScsiRequest& request, std::uint8_t adapter, std::uint8_t target,
                      const std::uint8_t* command, int commandLength, std::uint8_t* buffer,
                      std::uint32_t dataLength) {
    request.Command = SC_EXEC_SCSI_CMD;
    request.Adapter = adapter;
    // Only bytes 0 and 2 decide: the vendor download command sends its data to the drive.
    request.Flags = IsDownloadCommand(command) ? SRB_DOWNLOAD : SRB_DIR_IN;
    request.Target = target;
    request.Lun = 0;
    request.BufferLength = dataLength;
    request.Buffer = buffer;
    request.SenseLength = SenseLength;
    request.CdbLength = static_cast<std::uint8_t>(commandLength);
    // Bounds the copy to the 16 bytes of Cdb: a length of 20 copies 16, a negative one copies
    // none.
    const int copied = std::clamp(commandLength, 0, static_cast<int>(request.Cdb.size()));
    std::copy_n(command, copied, request.Cdb.begin());
}

int ExecuteScsiCommand(Transport& transport, std::uint8_t adapter, std::uint8_t target,
                       const std::uint8_t* command, int commandLength, std::uint8_t* buffer,
                       std::uint32_t dataLength, CommandDetail* detail) {
    ScsiRequest request;
    BuildScsiRequest(request, adapter, target, command, commandLength, buffer, dataLength);
    transport.Submit(request);
    // Returns at once when Submit has already completed the request.
    request.Status.wait(SS_PENDING, std::memory_order_acquire);
    const auto status = static_cast<int>(request.Status.load(std::memory_order_acquire));
    // Moved out only after the wait, since the transport may write Detail until it sets the
    // status.
    if (detail != nullptr) *detail = std::move(request.Detail);
    return status;
}

}  // namespace teskaro
