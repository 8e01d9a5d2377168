// The simulated drives' record of every command they receive: one JSON object a line, appended
// to the file named by TESKARO_SIM_TRACE.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "Transport.h"

namespace teskaro {

// True when the command's data goes to the drive, so the trace carries its digest.
bool SendsDataToDrive(const ScsiRequest& request);

// The digest of the data a command sends, when it sends any.
std::optional<std::string> TraceDigest(const ScsiRequest& request);

// One trace line, without its line break:
// {"adapter":0,"target":1,"cdb":"...","data_length":65536,"direction":"out","data_sha256":"...",
// "status":1}
std::string TraceLine(const ScsiRequest& request, const std::optional<std::string>& digest,
                      std::uint8_t status);

class SimTrace {
public:
    // Opens path for appending. Refuses (Error set, nothing written later) a path that is not a
    // plain file, so a setting can't steer the trace into a device node.
    explicit SimTrace(const std::filesystem::path& path);
    ~SimTrace();
    SimTrace(const SimTrace&) = delete;
    SimTrace& operator=(const SimTrace&) = delete;

    [[nodiscard]] const std::string& Error() const { return error_; }
    // Appends one line and flushes it, so the trace is whole whenever a command has completed.
    void Write(const std::string& line);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string error_;
};

}  // namespace teskaro
