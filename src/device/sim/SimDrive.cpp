#include "SimDrive.h"

#include <algorithm>
#include <utility>

#include "Bytes.h"
#include "DownloadCommand.h"
#include "DriveCommands.h"
#include "IdentityText.h"

namespace teskaro {
namespace {

constexpr auto RecordAtEnd = static_cast<std::size_t>(RecordOffsetFromEnd);
constexpr auto FallbackRecordAtEnd = static_cast<std::size_t>(FallbackRecordOffsetFromEnd);
// The most commands a download has, and the most a final command can carry (byte 5 counts KiB).
constexpr std::size_t MaxDownloadCommands = 255;
constexpr std::size_t MaxFinalBytes = 255 * 1024;

std::string Padded(const std::string& text, std::size_t width) {
    std::string result = text.substr(0, width);
    result.resize(width, ' ');
    return result;
}

SimReply Answer(std::uint8_t status) {
    SimReply reply;
    reply.Status = status;
    return reply;
}

}  // namespace

std::optional<std::size_t> ImageRecordAt(std::size_t size, std::uint8_t usualByte) {
    if (size < RecordAtEnd) return {};
    if (usualByte != 0xFF) return size - RecordAtEnd;
    if (size < FallbackRecordAtEnd) return {};
    return size - FallbackRecordAtEnd;
}

std::optional<std::size_t> FindImageRecord(std::span<const std::uint8_t> image) {
    if (image.size() < RecordAtEnd) return {};
    return ImageRecordAt(image.size(), image[image.size() - RecordAtEnd]);
}

// The members are set in the order they are declared, so description_ already holds the moved text
// when model_ and revision_ read it.
SimDrive::SimDrive(SimDriveDescription description)
    : description_(std::move(description)),
      model_(Padded(description_.Vendor, 8) + Padded(description_.Product, 16)),
      revision_(Padded(description_.Revision, RevisionLength)) {}

void SimDrive::Install(const SimFirmware& firmware) {
    // A drive that runs new firmware from its next power-up goes on with the old one until then.
    if (!description_.ActivatesAtPowerCycle) revision_ = Padded(firmware.Revision, RevisionLength);
    busy_ = false;
}

void SimDrive::TakeRevision(const std::string& revision) {
    revision_ = Padded(revision, RevisionLength);
}

SimReply SimDrive::Receive(const ScsiRequest& request) {
    // A drive that is gone answers at once, without the latency added below.
    if (gone_) return Answer(SS_NO_DEVICE);
    SimReply reply;
    const std::uint8_t opcode = request.Cdb[0];
    if (busy_) {
        // Programming its flash, a drive takes no other command.
        reply.Status = SS_ERR;
    } else if (opcode == InquiryOpcode) {
        reply = Inquiry(request);
    } else if (IsDownloadCommand(request.Cdb.data())) {
        reply = Download(request);
    } else {
        reply.Status = SS_ERR;
    }
    // Latency comes on top of the delay a command asks for: a final block with FinalMs 3000 and
    // LatencyMs 20 takes 3020 ms. Refused commands wait too.
    reply.DelayMs += description_.LatencyMs;
    return reply;
}

std::size_t SimDrive::BlockBytes() const {
    return static_cast<std::size_t>(static_cast<std::uint8_t>(description_.BlockKiB)) * 1024;
}

void SimDrive::Become() {
    SimDriveDescription& d = description_;
    if (d.BecomesPeripheral) d.Peripheral = *d.BecomesPeripheral;
    if (d.BecomesVendor) d.Vendor = *d.BecomesVendor;
    if (d.BecomesProduct) d.Product = *d.BecomesProduct;
    model_ = Padded(d.Vendor, 8) + Padded(d.Product, 16);
    if (d.BecomesRevision) revision_ = Padded(*d.BecomesRevision, RevisionLength);
    if (d.BecomesSerial) d.Serial = *d.BecomesSerial;
    // Another device knows nothing of a download the one before it had begun.
    assembled_.clear();
    started_ = false;
}

SimReply SimDrive::Inquiry(const ScsiRequest& request) {
    if ((request.Cdb[1] & VitalProductDataBit) != 0) return VitalProductData(request);
    if (description_.BecomesAt > 0 && ++inquiries_ == description_.BecomesAt) Become();
    std::array<std::uint8_t, InquiryDataLength> data{};
    data[0] = description_.Peripheral;
    data[4] = InquiryDataLength - 5;  // the additional length
    const std::string identity = model_ + revision_;
    std::copy(identity.begin(), identity.end(), data.begin() + 8);
    if (request.Buffer != nullptr)
        std::copy_n(data.begin(), std::min<std::size_t>(InquiryDataLength, request.BufferLength),
                    request.Buffer);
    return {};
}

SimReply SimDrive::VitalProductData(const ScsiRequest& request) const {
    const std::uint8_t page = request.Cdb[2];
    const std::optional<std::string>& serial = description_.Serial;
    std::vector<std::uint8_t> data{description_.Peripheral, page, 0x00, 0x00};
    if (!description_.VitalProductData ||
        (page != SupportedPagesPage && (page != UnitSerialPage || !serial))) {
        SimReply reply = Answer(SS_ERR);
        reply.Sense = InvalidCdbFieldSense;
        return reply;
    }
    if (page == SupportedPagesPage) {
        data.push_back(SupportedPagesPage);
        if (serial) data.push_back(UnitSerialPage);
    } else {
        data.insert(data.end(), serial->begin(), serial->end());
    }
    data[3] = static_cast<std::uint8_t>(data.size() - PageHeaderLength);
    if (request.Buffer != nullptr)
        std::copy_n(data.begin(), std::min<std::size_t>(data.size(), request.BufferLength),
                    request.Buffer);
    return {};
}

SimReply SimDrive::Refuse() {
    // Whatever was half assembled is dropped, so the next download starts clean.
    assembled_.clear();
    spool_.reset();
    started_ = false;
    return Answer(SS_ERR);
}

SimReply SimDrive::Download(const ScsiRequest& request) {
    const int index = ++downloadCommands_;
    if (description_.GoneAfter > 0 && index >= description_.GoneAfter) gone_ = true;
    if (description_.FailAt > 0 && index == description_.FailAt) {
        SimReply reply = Refuse();
        reply.Status = description_.FailStatus;
        return reply;
    }
    if (request.CdbLength != DownloadCommandLength) return Refuse();

    const std::uint8_t mode = request.Cdb[DownloadBlockByte];
    const bool final = IsFinalBlockMark(mode);
    if (mode == FirstBlockMark) {
        assembled_.clear();
        spool_.reset();
        if (spools_) spool_ = SimDownloadSpool::Open();
        // Room for the largest download this drive can take, at once: a buffer doubling as it
        // grows would hold the old and the new copy together, most of an image more at its peak
        // in the process the drive lives in. Pages never written cost no memory.
        if (!spool_) assembled_.reserve((MaxDownloadCommands - 1) * BlockBytes() + MaxFinalBytes);
        started_ = true;
    } else if (mode == FurtherBlockMark && !started_) {
        return Refuse();
    } else if (final && !started_) {
        assembled_.clear();  // a download of one command
        spool_.reset();
    }

    const std::size_t kept = final ? static_cast<std::size_t>(mode) * 1024 : BlockBytes();
    if (request.Buffer == nullptr || request.BufferLength < kept) return Refuse();
    if (!Assemble(std::span(request.Buffer, kept))) return Refuse();
    if (!final) return {};

    const auto record = AssembledRecord();
    if (!record || !SameBytes(model_, std::span(*record).first(ModelLength))) return Refuse();
    SimReply reply;
    reply.DelayMs = description_.FinalMs;
    reply.Flashed = SimFirmware{std::string(record->begin() + ModelLength, record->end()),
                                std::move(assembled_), std::move(spool_)};
    assembled_.clear();
    spool_.reset();
    started_ = false;
    busy_ = true;
    return reply;
}

bool SimDrive::Assemble(std::span<const std::uint8_t> block) {
    if (!spool_) {
        assembled_.insert(assembled_.end(), block.begin(), block.end());
        return true;
    }
    const std::size_t before = spool_->Size();
    if (spool_->Append(block)) return true;
    // A spool the state folder can't take (a full disk, say): the drive goes on in its memory,
    // as it would have without one; a kept image it is given again still needs no room.
    const std::size_t taken = spool_->Size() - before;
    if (!BackToMemory()) return false;
    assembled_.insert(assembled_.end(), block.begin() + static_cast<std::ptrdiff_t>(taken),
                      block.end());
    return true;
}

bool SimDrive::BackToMemory() {
    ImageBuffer back;
    back.reserve((MaxDownloadCommands - 1) * BlockBytes() + MaxFinalBytes);
    const bool taken = spool_->TakeBack(back);
    spool_.reset();
    if (taken) assembled_ = std::move(back);
    return taken;
}

std::optional<std::array<std::uint8_t, ModelLength + RevisionLength>> SimDrive::AssembledRecord() {
    std::array<std::uint8_t, ModelLength + RevisionLength> record{};
    if (!spool_) {
        const auto at = FindImageRecord(assembled_);
        if (!at) return {};
        std::copy_n(assembled_.begin() + static_cast<std::ptrdiff_t>(*at), record.size(),
                    record.begin());
        return record;
    }
    if (!spool_->Finish()) {
        if (!BackToMemory()) return {};
        return AssembledRecord();
    }
    // The record found as the program finds it, from the bytes at its usual place.
    const std::size_t size = spool_->Size();
    if (size < RecordAtEnd) return {};
    const std::size_t usual = size - RecordAtEnd;
    if (!spool_->ReadAt(usual, record)) return {};
    const auto at = ImageRecordAt(size, record[0]);
    if (!at) return {};
    if (*at != usual && !spool_->ReadAt(*at, record)) return {};
    return record;
}

}  // namespace teskaro
