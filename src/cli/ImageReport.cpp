#include "ImageReport.h"

#include <filesystem>
#include <limits>

#include "BlockPlan.h"
#include "OpenCommand.h"

namespace teskaro::cli {
namespace {

std::string WhyNotOpened(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto status = fs::status(path, error);
    if (!fs::exists(status)) return "there is no such file";
    if (!fs::is_regular_file(status)) return "it is not a plain file";
    return "it can't be read: check its permissions";
}

std::string WhyNoRecord(long long size, bool fallback) {
    const std::string bytes = std::to_string(size) + " bytes";
    if (size > std::numeric_limits<std::int32_t>::max())
        return "the image is " + bytes + ": 2 GiB or larger can't be downloaded";
    if (size < RecordOffsetFromEnd)
        return "the image is " + bytes + ", too short to hold its identification record (" +
               std::to_string(RecordOffsetFromEnd) + " bytes before its end)";
    if (fallback)
        return "the byte " + std::to_string(RecordOffsetFromEnd) +
               " bytes before the end is 0xFF, so the identification record lies " +
               std::to_string(FallbackRecordOffsetFromEnd) +
               " bytes before the end, but the image is only " + bytes;
    return "the identification record can't be read";
}

}  // namespace

ImageReport InspectImage(const std::string& path) {
    ImageReport report;
    report.Path = path;

    FileStream file;
    if (!file.Open(path)) {
        report.OpenError = WhyNotOpened(path);
        report.Refusal = "the image can't be opened: " + report.OpenError;
        return report;
    }
    report.Opened = true;
    report.Size = file.SizeBySeekingToEnd();
    std::uint8_t usualByte = 0;
    const bool usualRead = report.Size >= RecordOffsetFromEnd &&
                           report.Size <= std::numeric_limits<std::int32_t>::max() &&
                           file.ReadAt(report.Size - RecordOffsetFromEnd, &usualByte, 1) == 1;
    file.Close();

    // The record itself is read by the same operation the Open command uses.
    FlashState probe;
    if (!usualRead || !OpenAndReadImage(probe, path)) {
        report.NoRecordReason = WhyNoRecord(report.Size, usualRead && usualByte == 0xFF);
        report.Refusal = report.NoRecordReason;
        return report;
    }
    const auto size = static_cast<std::int32_t>(report.Size);
    const DriveIdentity& identity = probe.Identity;
    report.HasRecord = true;
    report.RecordOffset = RecordOffset(size, usualByte).value_or(0);
    report.FallbackPlace = report.RecordOffset != size - RecordOffsetFromEnd;
    report.Model = identity.FileModel;
    report.Revision = identity.FileRevision;
    report.BlockKiB = identity.BlockKiB;
    report.CommandCount = identity.CommandCount;
    report.Sizes = DeriveImageSizes(size, identity.BlockKiB, identity.CommandCount);
    report.PassesNominalSizeTest =
        teskaro::PassesNominalSizeTest(size, identity.BlockKiB, identity.CommandCount);
    report.Accepted =
        PlanDownload(size, identity.BlockKiB, identity.CommandCount, &report.Refusal).has_value();
    return report;
}

}  // namespace teskaro::cli
