#include "DriveConfirmation.h"

#include <array>

#include "Discovery.h"
#include "DriveCommands.h"
#include "Echo.h"

namespace teskaro {
namespace {

// The drive as a line names it: by its node when the transport has one.
std::string Place(const Transport& transport, const CommandDetail& detail, std::uint8_t adapter,
                  std::uint8_t target) {
    // Prefers the transport's current name, then the node noted while the command ran, then the
    // bare numbers, as in "adapter 0 target 1". The detail must therefore be filled before this is
    // called.
    std::string node = transport.NodeName(adapter, target);
    if (node.empty()) node = detail.Node;
    if (!node.empty()) return PrintableText(node, PathEchoLimit);
    return "adapter " + std::to_string(adapter) + " target " + std::to_string(target);
}

// A serial number as the refusal quotes it: a drive's bytes, made safe to show.
std::string QuotedSerial(const std::string& serial) {
    return "\"" + PrintableText(serial) + "\"";
}

// Why the held drive, the same model at the same revision, is not the drive that was checked.
std::string SerialRefusal(const std::string& place, const std::optional<std::string>& now,
                          const std::optional<std::string>& checked) {
    std::string line = "the device at " + place;
    line += now ? std::string(SerialNowText) + QuotedSerial(*now) : std::string(NoSerialNowText);
    if (checked)
        line += std::string(CheckedSerialText) + QuotedSerial(*checked) +
                std::string(CheckedSerialEndText);
    else
        line += CheckedNoSerialText;
    return line;
}

}  // namespace

DriveConfirmation ConfirmDrive(Transport& transport, std::uint8_t adapter, std::uint8_t target,
                               const InquiryIdentity& recorded, const ScannedSerial& scanned) {
    DriveConfirmation confirmation;
    confirmation.Recorded = recorded;
    // A drive that answers with fewer bytes than asked leaves zeros, never an earlier answer.
    std::array<std::uint8_t, InquiryDataLength> data{};
    confirmation.Status = Inquiry(transport, adapter, target, data, &confirmation.Detail);
    const std::string place = Place(transport, confirmation.Detail, adapter, target);
    if (confirmation.Status != SS_COMP) {
        confirmation.Result = DriveConfirmation::Kind::NotAsked;
        confirmation.Refusal =
            Error("the device at " + place +
                      " did not say who it is, so it can't be the drive that was checked",
                  confirmation.Detail.Errno);
        return confirmation;
    }
    confirmation.Found = IdentityFromInquiry(data);
    if (confirmation.Found == recorded) {
        // Two drives of one model and revision differ only in their serial numbers: asked on the
        // held descriptor, the serial says which of them is there now.
        confirmation.SerialAsked = true;
        confirmation.Serial = ReadDriveSerial(transport, adapter, target);
        if (scanned.Asked && confirmation.Serial != scanned.Serial) {
            confirmation.Result = DriveConfirmation::Kind::OtherSerial;
            confirmation.Refusal = Error(SerialRefusal(place, confirmation.Serial, scanned.Serial));
            return confirmation;
        }
        confirmation.Result = DriveConfirmation::Kind::Same;
        return confirmation;
    }
    confirmation.Result = DriveConfirmation::Kind::Different;
    confirmation.Refusal =
        Error("the device at " + place + " is now " + DescribeIdentity(confirmation.Found) +
              ", not the " + DescribeIdentity(recorded) + " that was checked");
    return confirmation;
}

}  // namespace teskaro
