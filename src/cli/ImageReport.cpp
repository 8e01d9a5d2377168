#include "ImageReport.h"

#include <sys/stat.h>

#include <limits>
#include <utility>

#include "BlockPlan.h"
#include "Echo.h"
#include "ImageFile.h"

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

    auto fail = [&](int error) {
        report.Failure = DescribeFileFailure(path, error);
        report.Refusal = report.Failure->Cause;
        return report;
    };
    FileStream file;
    if (file.Open(path).has_value()) return fail(file.LastError());
    // Only a regular file has a size and stays the same between the reads of its record and
    // the download; a pipe or a device is said to be none.
    struct stat info {};
    if (fstat(fileno(file.Handle()), &info) == 0 && !S_ISREG(info.st_mode))
        return fail(file.LastError());
    report.Opened = true;
    const long long size = file.SizeBySeekingToEnd();
    if (size < 0) return fail(file.LastError());
    report.Size = size;
    std::uint8_t usualByte = 0;
    const bool usualRead = size >= RecordOffsetFromEnd &&
                           size <= std::numeric_limits<std::int32_t>::max() &&
                           file.ReadAt(size - RecordOffsetFromEnd, &usualByte, 1) == 1;
    if (!usualRead && file.LastError() != 0) return fail(file.LastError());
    file.Close();

    // The record itself is read by the same operation the Open command uses, from one read of
    // the whole image; what follows describes that read, even if the file changed since.
    auto read = usualRead ? ReadImageFile(path) : Expected<ImageFileRead>(Error("no record"));
    if (!read) {
        if (read.Problem().Code() != 0) return fail(read.Problem().Code());
        report.NoRecordReason = WhyNoRecord(size, usualRead && usualByte == 0xFF);
        report.Refusal = report.NoRecordReason;
        return report;
    }
    ImageFileRead& image = *read;
    // The size and the record's neighbourhood as that one read saw them.
    const std::int32_t size32 = image.Size;
    if (!image.Bytes.empty()) usualByte = image.Bytes[image.Bytes.size() - RecordOffsetFromEnd];
    report.Size = size32;
    report.HasRecord = true;
    report.RecordOffset = RecordOffset(size32, usualByte).value_or(0);
    report.FallbackPlace = report.RecordOffset != size32 - RecordOffsetFromEnd;
    report.Model = image.Model;
    report.Revision = image.Revision;
    report.BlockKiB = image.BlockKiB;
    report.CommandCount = image.CommandCount;
    report.Sizes = DeriveImageSizes(size32, image.BlockKiB, image.CommandCount);
    report.PassesNominalSizeTest =
        teskaro::PassesNominalSizeTest(size32, image.BlockKiB, image.CommandCount);
    const auto plan = PlanDownload(size32, image.BlockKiB, image.CommandCount);
    report.Accepted = plan.HasValue();
    if (plan)
        report.Plan = *plan;
    else
        report.Refusal = plan.Problem().Message();
    report.Image = std::make_shared<const ImageBuffer>(std::move(image.Bytes));
    report.ImageRead = image.Read;
    return report;
}

}  // namespace teskaro::cli
