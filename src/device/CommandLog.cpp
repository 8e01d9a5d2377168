#include "CommandLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Echo.h"
#include "Hex.h"

namespace teskaro {
namespace {

std::string StatusName(std::uint32_t status) {
    switch (status) {
        case SS_COMP:
            return "done";
        case SS_ABORTED:
            return "aborted or timed out";
        case SS_ERR:
            return "error";
        case SS_INVALID_HA:
            return "no such adapter";
        case SS_NO_DEVICE:
            return "no device at that target";
        default:
            return "unknown";
    }
}

std::string DataText(const ScsiRequest& request) {
    if (request.BufferLength == 0) return "no data";
    // A download carries SRB_DOWNLOAD (0x02), which lacks the 0x08 bit of SRB_DIR_IN, so its data
    // is told as "out".
    const std::string direction = (request.Flags & SRB_DIR_IN) != 0 ? "in" : "out";
    return CountOf(request.BufferLength, "byte", "bytes") + " " + direction;
}

}  // namespace

std::string CommandLogLine(const ScsiRequest& request, std::chrono::microseconds duration) {
    std::string cdb;
    const std::size_t length = std::min<std::size_t>(request.CdbLength, request.Cdb.size());
    for (std::size_t i = 0; i < length; ++i)
        cdb += (i == 0 ? "" : " ") + HexDigits(request.Cdb[i], 2);
    const std::uint32_t status = request.Status.load(std::memory_order_acquire);
    std::string line = "adapter " + std::to_string(request.Adapter) + " target " +
                       std::to_string(request.Target) + ": CDB " + cdb + ", " + DataText(request) +
                       ": status " + HexByte(status) + " (" + StatusName(status) + ")";
    char took[32];
    std::snprintf(took, sizeof took, " after %.1f ms",
                  static_cast<double>(duration.count()) / 1000.0);
    line += took;
    const CommandDetail& detail = request.Detail;
    if (!detail.Sense.empty()) line += "; sense: " + PrintableText(detail.Sense);
    if (!detail.SenseRaw.empty()) {
        line += "; sense bytes:";
        for (const std::uint8_t byte : detail.SenseRaw) line += " " + HexDigits(byte, 2);
    }
    if (detail.HostStatus != 0 || detail.DriverStatus != 0)
        line += "; host status " + HexByte(static_cast<std::uint32_t>(detail.HostStatus)) +
                ", driver status " + HexByte(static_cast<std::uint32_t>(detail.DriverStatus));
    if (detail.Errno != 0)
        line +=
            "; error " + std::to_string(detail.Errno) + " (" + std::strerror(detail.Errno) + ")";
    if (!detail.Node.empty()) line += "; node: " + PrintableText(detail.Node, PathEchoLimit);
    return line;
}

// Keeps a reference to inner, which must outlive this object.
CommandLog::CommandLog(Transport& inner, Sink say) : inner_(inner), say_(std::move(say)) {}

std::uint32_t CommandLog::GetSupportInfo() {
    return inner_.GetSupportInfo();
}

void CommandLog::Submit(ScsiRequest& request) {
    // Read before the hand-over, since a transport may carry out the whole command inside Submit.
    // The steady clock keeps the duration right when the system time is changed.
    const auto started = std::chrono::steady_clock::now();
    inner_.Submit(request);
    // The sender waits for the final status right after handing the request over, and touches
    // nothing of it before: waiting here as well changes nothing for it, and the request's
    // status and detail are whole once the status is set.
    request.Status.wait(SS_PENDING, std::memory_order_acquire);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    say_(CommandLogLine(request, took));
}

std::string CommandLog::NotReadyReason() const {
    return inner_.NotReadyReason();
}

std::string CommandLog::NoDriveReason() const {
    return inner_.NoDriveReason();
}

std::string CommandLog::NodeName(std::uint8_t adapter, std::uint8_t target) const {
    return inner_.NodeName(adapter, target);
}

ExclusiveHold CommandLog::BeginExclusive(std::uint8_t adapter, std::uint8_t target) {
    return inner_.BeginExclusive(adapter, target);
}

void CommandLog::EndExclusive(std::uint8_t adapter, std::uint8_t target) {
    inner_.EndExclusive(adapter, target);
}

}  // namespace teskaro
