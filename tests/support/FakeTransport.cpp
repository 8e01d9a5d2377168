/*
 * Plays the drives' side of the transport from maps and queues that a test fills. Submit records
 * the request, runs the test's hook, and then completes it along one of two paths: first byte 0xFF
 * is a download, answered from the status queue, and anything else is answered as an INQUIRY from
 * the maps for its address. AddDrive and PutSelectedDrive both fill InquiryData, without which an
 * address answers as having no device.
 */
#include "FakeTransport.h"

#include <algorithm>

namespace teskaro::testing {

std::vector<std::uint8_t> InquiryReply(std::uint8_t peripheral, const std::string& vendor,
                                       const std::string& product, const std::string& revision) {
    std::vector<std::uint8_t> data(36, 0);
    data[0] = peripheral;
    // The additional length counts the bytes after byte 4: 36 - 5 = 31.
    data[4] = 31;
    // Pads short text with spaces and cuts long text at width: a product "CD" gives two letters
    // and 14 spaces.
    auto put = [&data](std::size_t at, const std::string& text, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            data[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
    };
    put(8, vendor, 8);
    put(16, product, 16);
    put(32, revision, 4);
    return data;
}

void PutSelectedDrive(FakeTransport& transport, FlashState& state, int adapter, int target,
                      const std::string& entry) {
    std::vector<std::uint8_t> data(36, 0);
    data[0] = 0x05;
    data[4] = 31;
    // 28 is 8 + 16 + 4, the three text fields together. A shorter entry isn't padded with spaces:
    // the rest stays zero.
    std::copy_n(entry.begin(), std::min<std::size_t>(entry.size(), 28), data.begin() + 8);
    transport.InquiryData[{adapter, target}] = data;
    state.Identity.DriveModel = {};
    state.Identity.DriveRevision = {};
    state.Identity.DriveModel.Assign(reinterpret_cast<const char*>(data.data() + 8));
    state.Identity.DriveRevision.Assign(reinterpret_cast<const char*>(data.data() + 32));
    state.SelectedAdapterId = static_cast<std::uint8_t>(adapter);
    state.SelectedTargetId = static_cast<std::uint8_t>(target);
    // SelectedDrive is used as it stands, so the caller sets it before this call.
    state.DriveInquiries[state.SelectedDrive] = IdentityFromInquiry(data);
}

std::uint32_t FakeTransport::GetSupportInfo() {
    ++SupportQueries;
    return SupportWord;
}

void FakeTransport::AddDrive(int adapter, int target, std::uint8_t peripheral,
                             const std::string& vendor, const std::string& product,
                             const std::string& revision) {
    InquiryData[{adapter, target}] = InquiryReply(peripheral, vendor, product, revision);
}

void FakeTransport::Submit(ScsiRequest& request) {
    SentCommand sent;
    sent.Adapter = request.Adapter;
    sent.Target = request.Target;
    sent.Lun = request.Lun;
    sent.Flags = request.Flags;
    sent.CdbLength = request.CdbLength;
    sent.SenseLength = request.SenseLength;
    sent.BufferLength = request.BufferLength;
    sent.Cdb = request.Cdb;
    const bool download = request.Cdb[0] == 0xFF;
    // For other commands the buffer is where the answer goes, so its contents aren't recorded.
    if (download && request.Buffer != nullptr)
        sent.DataOut.assign(request.Buffer, request.Buffer + request.BufferLength);
    Sent.push_back(sent);
    // The request is already the last entry in Sent, and its status isn't chosen yet, so the hook
    // can still change the script for this very command.
    if (OnSubmit) OnSubmit(request);

    if (download) {
        std::uint8_t status = SS_COMP;
        if (!DownloadStatuses.empty()) {
            status = DownloadStatuses.front();
            DownloadStatuses.pop_front();
        }
        // Detail is filled in before Complete, and left untouched on success.
        if (status != SS_COMP) request.Detail = FailureDetail;
        request.Complete(status);
        return;
    }
    const auto found = InquiryData.find({request.Adapter, request.Target});
    if (found == InquiryData.end()) {
        request.Complete(SS_NO_DEVICE);
        return;
    }
    const auto statusFound = InquiryStatus.find({request.Adapter, request.Target});
    const std::uint8_t status = statusFound == InquiryStatus.end() ? SS_COMP : statusFound->second;
    if (const auto detail = InquiryDetail.find({request.Adapter, request.Target});
        status != SS_COMP && detail != InquiryDetail.end())
        request.Detail = detail->second;
    std::vector<std::uint8_t> answer = found->second;
    // Bit 0 of CDB byte 1 asks for a vital product data page, and byte 2 names it. Page 0x00 lists
    // pages 0x00 and 0x80; any other page number gets the serial number.
    if (const auto serial = Serials.find({request.Adapter, request.Target});
        serial != Serials.end() && (request.Cdb[1] & 0x01) != 0) {
        const std::uint8_t page = request.Cdb[2];
        answer = {found->second[0], page, 0x00, 0x00};
        if (page == 0x00)
            answer.insert(answer.end(), {0x00, 0x80});
        else
            answer.insert(answer.end(), serial->second.begin(), serial->second.end());
        // The page length leaves out the 4-byte header: the page list is 6 bytes long and says 2,
        // an 8-character serial makes 12 bytes and says 8.
        answer[3] = static_cast<std::uint8_t>(answer.size() - 4);
    }
    if (status == SS_COMP && request.Buffer != nullptr) {
        // A short buffer cuts the answer off, and a long one keeps its old bytes past the answer's
        // end.
        const auto count = std::min<std::size_t>(answer.size(), request.BufferLength);
        std::copy_n(answer.begin(), count, request.Buffer);
    }
    request.Complete(status);
}

// Gives copies, in the order the commands were submitted.
std::vector<SentCommand> FakeTransport::DownloadCommands() const {
    std::vector<SentCommand> result;
    for (const auto& sent : Sent)
        if (sent.Cdb[0] == 0xFF) result.push_back(sent);
    return result;
}

}  // namespace teskaro::testing
