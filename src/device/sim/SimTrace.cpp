/*
 * Turns a command into one JSON line and appends it to the trace file. The transport takes the
 * digest before the command is carried out and builds the line afterwards, when the status is
 * known. A trace that could not be opened keeps its error text and drops the lines it is given.
 */
#include "SimTrace.h"

#include <cerrno>
#include <cstring>
#include <span>

#include "DownloadCommand.h"
#include "Hex.h"
#include "Sha256.h"
#include "SimFirmwareStore.h"

namespace teskaro {

bool SendsDataToDrive(const ScsiRequest& request) {
    // Either mark is enough: a download opcode counts as outgoing even under other Flags.
    return request.Flags == SRB_DOWNLOAD || request.Cdb[DownloadOpcodeByte] == DownloadOpcode;
}

std::optional<std::string> TraceDigest(const ScsiRequest& request) {
    if (!SendsDataToDrive(request)) return {};
    // With no buffer the digest is that of empty data, whatever BufferLength says.
    if (request.Buffer == nullptr) return Sha256Hex({});
    return Sha256Hex(std::span<const std::uint8_t>(request.Buffer, request.BufferLength));
}

std::string TraceLine(const ScsiRequest& request, const std::optional<std::string>& digest,
                      std::uint8_t status) {
    // A CdbLength beyond the array is cut to its size, so the hex never reads past it.
    const std::size_t cdbLength = std::min<std::size_t>(request.CdbLength, request.Cdb.size());
    std::string line = "{\"adapter\":" + std::to_string(request.Adapter) +
                       ",\"target\":" + std::to_string(request.Target) + ",\"cdb\":\"" +
                       HexBytes(std::span(request.Cdb.data(), cdbLength)) +
                       "\",\"data_length\":" + std::to_string(request.BufferLength) +
                       ",\"direction\":\"" + (SendsDataToDrive(request) ? "out" : "in") + "\"";
    if (digest) line += ",\"data_sha256\":\"" + *digest + "\"";
    line += ",\"status\":" + std::to_string(status) + "}";
    return line;
}

SimTrace::SimTrace(const std::filesystem::path& path) {
    if (!IsPlainFileOrAbsent(path)) {
        error_ = "simulated drives: the trace " + path.string() +
                 " is not a plain file; name a file for TESKARO_SIM_TRACE";
        return;
    }
    file_ = std::fopen(path.c_str(), "a");
    if (file_ == nullptr)
        error_ =
            "simulated drives: can't open the trace " + path.string() + ": " + std::strerror(errno);
}

SimTrace::~SimTrace() {
    if (file_ != nullptr) std::fclose(file_);
}

void SimTrace::Write(const std::string& line) {
    // Held across all three calls, so lines from two sending threads can't interleave.
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) return;
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

}  // namespace teskaro
