#include "ImageReport.h"

#include <sys/stat.h>

#include <limits>
#include <utility>

#include "BlockPlan.h"
#include "Echo.h"
#include "OpenCommand.h"

namespace teskaro::cli {
namespace {

std::string WhyNoRecord(long long size, bool fallback) {
    const std::string bytes = CountOf(size, "byte", "bytes");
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

    auto fail = [&](const FileStream& file) {
        report.Failure = DescribeFileFailure(path, file.LastError());
        report.Refusal = report.Failure->Cause;
        return report;
    };
    FileStream file;
    if (file.Open(path).has_value()) return fail(file);
    // Only a regular file has a size and stays the same between the reads of its record and
    // the download; a pipe or a device is said to be none.
    struct stat info {};
    if (fstat(fileno(file.Handle()), &info) == 0 && !S_ISREG(info.st_mode)) return fail(file);
    report.Opened = true;
    const long long size = file.SizeBySeekingToEnd();
    if (size < 0) return fail(file);
    report.Size = size;
    std::uint8_t usualByte = 0;
    const bool usualRead = size >= RecordOffsetFromEnd &&
                           size <= std::numeric_limits<std::int32_t>::max() &&
                           file.ReadAt(size - RecordOffsetFromEnd, &usualByte, 1) == 1;
    if (!usualRead && file.LastError() != 0) return fail(file);
    file.Close();

    // The record itself is read by the same operation the Open command uses, from one read of
    // the whole image; what follows describes that read, even if the file changed since.
    FlashState probe;
    if (!usualRead || !OpenAndReadImage(probe, path)) {
        if (probe.FlashFile.LastError() != 0) return fail(probe.FlashFile);
        report.NoRecordReason = WhyNoRecord(size, usualRead && usualByte == 0xFF);
        report.Refusal = report.NoRecordReason;
        return report;
    }
    // The size and the record's neighbourhood as that one read saw them.
    const std::int32_t size32 = probe.FlashFileSize;
    if (!probe.FlashImage.empty())
        usualByte = probe.FlashImage[probe.FlashImage.size() - RecordOffsetFromEnd];
    report.Size = size32;
    const DriveIdentity& identity = probe.Identity;
    report.HasRecord = true;
    report.RecordOffset = RecordOffset(size32, usualByte).value_or(0);
    report.FallbackPlace = report.RecordOffset != size32 - RecordOffsetFromEnd;
    report.Model = identity.FileModel;
    report.Revision = identity.FileRevision;
    report.BlockKiB = identity.BlockKiB;
    report.CommandCount = identity.CommandCount;
    report.Sizes = DeriveImageSizes(size32, identity.BlockKiB, identity.CommandCount);
    report.PassesNominalSizeTest =
        teskaro::PassesNominalSizeTest(size32, identity.BlockKiB, identity.CommandCount);
    const auto plan = PlanDownload(size32, identity.BlockKiB, identity.CommandCount);
    report.Accepted = plan.HasValue();
    if (plan)
        report.Plan = *plan;
    else
        report.Refusal = plan.Problem().Message();
    report.Image = std::make_shared<const std::vector<std::uint8_t>>(std::move(probe.FlashImage));
    report.ImageRead = probe.FlashImageRead;
    return report;
}

}  // namespace teskaro::cli
