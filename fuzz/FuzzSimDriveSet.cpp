// The fuzz target over simulated drive set files, text from outside the program: the parser, the
// support word and the reasons drawn from a set, and each described drive answering INQUIRY. It
// aborts unless a set that parses describes drives a scan can reach, one to a place, each
// answering with the identity its line gave, and unless a set that doesn't parse says which
// line is wrong.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "ExecuteScsiCommand.h"
#include "InquiryIdentity.h"
#include "SimDriveSet.h"
#include "SimTransport.h"

namespace {

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

std::string Padded(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

std::size_t LineCount(std::string_view text) {
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace teskaro;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Expected<SimDriveSet> parsed = ParseSimDriveSet(text);
    if (!parsed) {
        // "N: what is wrong", N a line of the text.
        const std::string& message = parsed.Problem().Message();
        const std::size_t colon = message.find(": ");
        Check(colon != std::string::npos && colon > 0, "a refusal names no line");
        const unsigned long line = std::strtoul(message.substr(0, colon).c_str(), nullptr, 10);
        Check(line >= 1 && line <= LineCount(text), "a refusal names a line the text lacks");
        return 0;
    }
    const SimDriveSet& set = *parsed;
    (void)SimSetNotReadyReason(set);
    (void)SimSetNoDriveReason(set);
    const std::uint32_t support = SimSupportWord(set);

    std::set<std::pair<int, int>> places;
    for (const SimDriveDescription& drive : set.Drives) {
        Check(drive.Target < TargetsPerAdapter, "a drive beyond the targets a scan asks");
        Check(places.emplace(drive.Adapter, drive.Target).second, "two drives at one place");
        Check(drive.Vendor.size() <= InquiryVendorLength &&
                  drive.Product.size() <= InquiryProductLength &&
                  drive.Revision.size() <= InquiryRevisionLength,
              "an identity field longer than INQUIRY data holds");
    }

    // No state folder, no trace: nothing from outside but the text.
    SimTransport transport(set, SimTransportOptions{});
    for (SimDriveDescription drive : set.Drives) {
        if (drive.BecomesAt == 1) continue;  // another device from the first INQUIRY on
        std::uint8_t cdb[6] = {0x12, 0, 0, 0, InquiryIdentityLength, 0};
        std::uint8_t reply[InquiryIdentityLength] = {};
        const int status = ExecuteScsiCommand(transport, drive.Adapter, drive.Target, cdb,
                                              sizeof cdb, reply, sizeof reply);
        if (drive.Adapter >= SupportAdapterCount(support)) {
            Check(status != SS_COMP, "a drive answered at an adapter the support word leaves out");
            continue;
        }
        Check(status == SS_COMP, "a described drive did not answer INQUIRY");
        const InquiryIdentity identity = IdentityFromInquiry(reply);
        Check(identity.Peripheral == drive.Peripheral, "INQUIRY gave another peripheral byte");
        Check(identity.VendorBytes() == Padded(drive.Vendor, InquiryVendorLength) &&
                  identity.ProductBytes() == Padded(drive.Product, InquiryProductLength) &&
                  identity.RevisionBytes() == Padded(drive.Revision, InquiryRevisionLength),
              "INQUIRY gave another identity than the line");
    }
    return 0;
}
