// teskaro-cli info: an image's identification record, the sizes derived from it, and whether
// the download would be sent, without a word to any drive.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "Hex.h"
#include "ImageReport.h"
#include "Json.h"

namespace teskaro::cli {
namespace {

constexpr std::string_view UsualPlaceText = "usual";
constexpr std::string_view FallbackPlaceText = "fallback";
constexpr std::string_view AcceptedText = "accepted";
constexpr std::string_view RefusedText = "refused: ";
constexpr std::string_view PassesText = "passes";
constexpr std::string_view FailsText = "fails";

std::string Number(long long value) {
    return std::to_string(value);
}

// A record text as shown (up to a zero byte), with its raw bytes in hex when any of them is
// not printable.
std::string RecordText(std::string_view shown, std::string_view raw) {
    const std::string printable = PrintableText(shown);
    std::string text = "\"" + printable + "\"";
    if (!IsPrintableAscii(raw) || printable != shown) text += " (hex " + HexBytes(raw) + ")";
    return text;
}

// The final command tells the drive the last block's size in whole KiB; when the block is not a
// whole number of KiB, say that the drive would be told less than it is sent.
std::string FinalKiBText(const ImageSizes& sizes) {
    std::string text = Number(sizes.FinalKiB);
    if (sizes.FinalBytes > 0 && sizes.FinalBytes % 1024 != 0)
        text += " (the last block is " + Number(sizes.FinalBytes) +
                " bytes, not a whole number of KiB: the drive would be told " +
                Number(sizes.FinalKiB) + " KiB, its size rounded down, and drop the rest)";
    return text;
}

// The document; error is the "error" member when the command fails, null otherwise.
std::string InfoJson(const ImageReport& report, const JsonValue& error) {
    const bool record = report.HasRecord;
    auto ifRecord = [&](JsonValue value) { return record ? std::move(value) : JsonValue(); };
    const ImageSizes& sizes = report.Sizes;
    JsonValue document{
        {"image", JsonText(report.Path, PathEchoLimit)},
        {"opened", report.Opened},
        {"size", report.Size ? JsonValue(*report.Size) : JsonValue()},
        {"record_found", record},
        {"record_offset", ifRecord(report.RecordOffset)},
        {"record_place",
         ifRecord(JsonText(report.FallbackPlace ? FallbackPlaceText : UsualPlaceText))},
        {"model", ifRecord(JsonText(report.Model.Shown()))},
        {"model_hex", ifRecord(JsonText(HexBytes(report.Model.Raw())))},
        {"revision", ifRecord(JsonText(report.Revision.Shown()))},
        {"revision_hex", ifRecord(JsonText(HexBytes(report.Revision.Raw())))},
        {"block_kib", ifRecord(report.BlockKiB)},
        {"command_count", ifRecord(report.CommandCount)},
        {"block_bytes", ifRecord(sizes.BlockBytes)},
        {"full_block_count", ifRecord(sizes.FullBlockCount)},
        {"final_bytes", ifRecord(sizes.FinalBytes)},
        {"final_kib", ifRecord(sizes.FinalKiB)},
        {"nominal_final_kib", ifRecord(sizes.NominalFinalKiB)},
        {"nominal_size_test_passes", ifRecord(report.PassesNominalSizeTest)},
        {"download_accepted", report.Accepted},
        {"download_refusal", report.Accepted ? JsonValue() : JsonText(report.Refusal, WholeText)},
    };
    if (!error.is_null()) document["error"] = error;
    return JsonDocument(document);
}

std::vector<std::string> InfoLines(const ImageReport& report) {
    std::vector<std::pair<std::string, std::string>> fields{
        {"image", PrintableText(report.Path, PathEchoLimit)},
        {"size", CountOf(report.Size.value_or(0), "byte", "bytes")}};
    if (report.HasRecord) {
        const ImageSizes& sizes = report.Sizes;
        const std::string place =
            report.FallbackPlace ? std::string(FallbackPlaceText) + " place, " +
                                       Number(FallbackRecordOffsetFromEnd) +
                                       " bytes before the end (the byte at the usual place is 0xFF)"
                                 : std::string(UsualPlaceText) + " place, " +
                                       Number(RecordOffsetFromEnd) + " bytes before the end";
        fields.insert(
            fields.end(),
            {
                {"model", RecordText(report.Model.Shown(), report.Model.Raw())},
                {"revision", RecordText(report.Revision.Shown(), report.Revision.Raw())},
                {"block size", Number(report.BlockKiB) + " KiB"},
                {"commands", Number(report.CommandCount)},
                {"record", "at offset " + Number(report.RecordOffset) + " (" + place + ")"},
                {"block bytes", Number(sizes.BlockBytes)},
                {"full blocks", Number(sizes.FullBlockCount)},
                {"final bytes", Number(sizes.FinalBytes)},
                {"final KiB", FinalKiBText(sizes)},
                {"nominal final KiB", Number(sizes.NominalFinalKiB)},
                {"nominal size test",
                 std::string(report.PassesNominalSizeTest ? PassesText : FailsText)},
            });
    } else {
        fields.emplace_back("record", "none: " + report.NoRecordReason);
    }
    fields.emplace_back("download", report.Accepted ? std::string(AcceptedText)
                                                    : std::string(RefusedText) + report.Refusal);

    std::size_t width = 0;
    for (const auto& field : fields) width = std::max(width, field.first.size());
    std::vector<std::string> lines;
    for (const auto& [label, value] : fields)
        lines.push_back(label + ":" + std::string(width - label.size() + 1, ' ') + value);
    return lines;
}

}  // namespace

int RunInfo(const CliArguments& arguments, TerminalOutput& output) {
    const ImageReport report = InspectImage(arguments.Image);
    if (report.Failure) {
        const std::string line = FileFailureLine(report.Path, *report.Failure);
        output.Error(line);
        if (arguments.Json)
            output.Result(
                InfoJson(report, JsonError(ImageUnreadableError, line, report.Failure->Code)));
        return ExitRefused;
    }
    const std::string refusal = report.Accepted
                                    ? std::string()
                                    : PrintableText(report.Path, PathEchoLimit) +
                                          " would be refused for download: " + report.Refusal;
    if (arguments.Json) {
        output.Result(InfoJson(
            report, report.Accepted ? JsonValue() : JsonError(ImageRefusedError, refusal)));
    } else {
        for (const auto& line : InfoLines(report)) output.Result(line);
    }
    if (report.Accepted) return ExitDone;
    output.Error(refusal);
    return ExitRefused;
}

}  // namespace teskaro::cli
