#include "DriveConfirmation.h"

#include <array>

#include "DriveCommands.h"
#include "Echo.h"

namespace teskaro {
namespace {

// The drive as a line names it: by its node when the transport has one.
std::string Place(const Transport& transport, const CommandDetail& detail, std::uint8_t adapter,
                  std::uint8_t target) {
    std::string node = transport.NodeName(adapter, target);
    if (node.empty()) node = detail.Node;
    if (!node.empty()) return PrintableText(node, PathEchoLimit);
    return "adapter " + std::to_string(adapter) + " target " + std::to_string(target);
}

}  // namespace

DriveConfirmation ConfirmDrive(Transport& transport, std::uint8_t adapter, std::uint8_t target,
                               const InquiryIdentity& recorded) {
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
