#include "Discovery.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <span>
#include <thread>

#include "DriveCommands.h"

namespace teskaro {
namespace {

// What the scan of one adapter found and was told.
struct AdapterScan {
    std::vector<FoundDrive> Drives;
    std::vector<std::string> Details;
    bool Busy = false;
};

using PageBytes = std::array<std::uint8_t, VitalProductDataLength>;

// What of a page the drive gave: its bytes after the header, as far as its length says and the
// answer holds; nothing when the answer is not the page asked for.
std::optional<std::span<const std::uint8_t>> PageBody(Transport& transport, std::uint8_t adapter,
                                                      std::uint8_t target, std::uint8_t page,
                                                      PageBytes& data) {
    // Zeros where a short answer leaves bytes unwritten, never what an earlier page left there.
    data.fill(0);
    if (VitalProductData(transport, adapter, target, page, data) != SS_COMP) return {};
    if (data[PageCodeByte] != page) return {};
    const std::size_t length = static_cast<std::size_t>(data[2]) << 8 | data[3];
    return std::span<const std::uint8_t>(data).subspan(
        PageHeaderLength, std::min(length, data.size() - PageHeaderLength));
}

// INQUIRY to targets 0..7 of one adapter, in order, through buffer (at least 37 bytes).
void ScanAdapter(Transport& transport, std::uint8_t adapter, std::uint8_t* buffer,
                 AdapterScan& scan, SerialQuery serials) {
    for (int target = 0; target < static_cast<int>(TargetsPerAdapter); ++target) {
        // A target that answers with fewer bytes than asked must not be read as the one asked
        // before it.
        std::memset(buffer, 0, InquiryDataLength + 1);
        CommandDetail detail;
        const int status =
            Inquiry(transport, adapter, static_cast<std::uint8_t>(target),
                    std::span<std::uint8_t, InquiryDataLength>(buffer, InquiryDataLength), &detail);
        if (!detail.Line.empty()) scan.Details.push_back(detail.Line);
        if (status != SS_COMP && detail.Errno == EBUSY) scan.Busy = true;
        if (status != SS_COMP || buffer[0] != CdRomPeripheral) continue;
        buffer[InquiryDataLength] = 0;
        const char* text = reinterpret_cast<const char*>(buffer + 8);
        scan.Drives.push_back(FoundDrive{adapter, static_cast<std::uint8_t>(target),
                                         std::string(text, strnlen(text, InquiryDataLength - 8)),
                                         IdentityFromInquiry({buffer, InquiryDataLength})});
        if (serials == SerialQuery::Ask)
            scan.Drives.back().Serial =
                ReadDriveSerial(transport, adapter, static_cast<std::uint8_t>(target));
    }
}

// The adapters' scans, in adapter order, into what the caller asked for.
void Gather(std::vector<AdapterScan>& scans, std::vector<FoundDrive>& drives,
            std::vector<std::string>* details, bool* busy) {
    for (AdapterScan& scan : scans) {
        std::move(scan.Drives.begin(), scan.Drives.end(), std::back_inserter(drives));
        if (details != nullptr)
            std::move(scan.Details.begin(), scan.Details.end(), std::back_inserter(*details));
        if (busy != nullptr && scan.Busy) *busy = true;
    }
}

}  // namespace

std::optional<std::string> ReadDriveSerial(Transport& transport, std::uint8_t adapter,
                                           std::uint8_t target) {
    PageBytes data{};
    const auto pages = PageBody(transport, adapter, target, SupportedPagesPage, data);
    if (!pages || std::ranges::find(*pages, UnitSerialPage) == pages->end()) return {};
    const auto serial = PageBody(transport, adapter, target, UnitSerialPage, data);
    if (!serial) return {};
    // The number is ASCII, padded with spaces (some drives pad with zeros) on either side.
    std::string text(serial->begin(), serial->end());
    const auto padding = std::string_view(" \0", 2);
    const std::size_t first = text.find_first_not_of(padding);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(padding) - first + 1);
}

bool ScanDrives(Transport& transport, std::uint8_t* buffer, std::uint8_t& adapterCount,
                std::vector<FoundDrive>& drives, std::vector<std::string>* details, bool* busy) {
    const std::uint32_t support = transport.GetSupportInfo();
    adapterCount = SupportAdapterCount(support);
    if (!SupportReady(support)) return false;

    std::vector<AdapterScan> scans(adapterCount);
    for (int adapter = 0; adapter < adapterCount; ++adapter)
        ScanAdapter(transport, static_cast<std::uint8_t>(adapter), buffer, scans[adapter],
                    SerialQuery::Skip);
    Gather(scans, drives, details, busy);
    return true;
}

bool ScanDrivesSideBySide(Transport& transport, std::uint8_t& adapterCount,
                          std::vector<FoundDrive>& drives, std::vector<std::string>* details,
                          bool* busy, SerialQuery serials) {
    const std::uint32_t support = transport.GetSupportInfo();
    adapterCount = SupportAdapterCount(support);
    if (!SupportReady(support)) return false;

    std::vector<AdapterScan> scans(adapterCount);
    // Each worker takes the next adapter not yet taken, with a buffer of its own.
    std::atomic<int> next{0};
    auto work = [&] {
        std::array<std::uint8_t, InquiryDataLength + 1> buffer{};
        for (int adapter = next++; adapter < adapterCount; adapter = next++)
            ScanAdapter(transport, static_cast<std::uint8_t>(adapter), buffer.data(),
                        scans[adapter], serials);
    };
    const int workers = std::min<int>(adapterCount, MaxScanWorkers);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(std::max(workers - 1, 0)));
    for (int k = 1; k < workers; ++k) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    Gather(scans, drives, details, busy);
    return true;
}

ModelText EntryModel(std::string_view entry) {
    // A shorter entry gives a shorter model: the bytes it lacks are zeros.
    char model[ModelLength] = {};
    // Vendor and product together make the 24 characters of the model. substr shortens its count
    // to what the entry has, so an empty entry is fine.
    entry.substr(0, ModelLength).copy(model, ModelLength);
    ModelText text;
    text.Assign(model);
    return text;
}

RevisionText EntryRevision(std::string_view entry) {
    char revision[RevisionLength] = {};
    // The length check is needed because substr throws when its start lies past the end. An entry
    // of 26 characters gives two revision characters and two zeros; one of 24 or fewer gives zeros
    // alone.
    if (entry.size() > ModelLength) entry.substr(ModelLength).copy(revision, RevisionLength);
    RevisionText text;
    text.Assign(revision);
    return text;
}

}  // namespace teskaro
