#include "SysfsInquiry.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "DriveCommands.h"
#include "SysfsScsiDevices.h"

namespace teskaro {
namespace {

namespace fs = std::filesystem;

// A sysfs text field as INQUIRY holds it: its first line, space-padded or cut to width.
std::string Field(const fs::path& file, std::size_t width) {
    // A file that can't be opened leaves the text empty, so the field comes out as all spaces and
    // the answer keeps its layout.
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    text.resize(width, ' ');
    return text;
}

class SysfsInquiryPassThrough : public SgPassThrough {
public:
    explicit SysfsInquiryPassThrough(const std::string& sysfsRoot)
        : deviceFolder_(fs::path(sysfsRoot) / "class" / "scsi_device"),
          devices_(ReadScsiDevices(sysfsRoot).Devices) {}

    SgOutcome Run(const SgCommand& command) override {
        SgOutcome outcome;
        const ScsiDeviceEntry* device = DeviceAt(command.NodePath);
        if (command.Cdb.empty() || command.Cdb[0] != InquiryOpcode || device == nullptr ||
            device->PeripheralType < 0 || command.Data == nullptr || command.DataLength <= 0) {
            outcome.OsError = EPERM;  // nothing but INQUIRY is answered, and nothing is sent
            return outcome;
        }
        std::uint8_t answer[InquiryDataLength] = {};
        answer[0] = static_cast<std::uint8_t>(device->PeripheralType);
        const fs::path folder = deviceFolder_ / device->Address() / "device";
        const std::string text =
            Field(folder / "vendor", 8) + Field(folder / "model", 16) + Field(folder / "rev", 4);
        std::memcpy(answer + 8, text.data(), text.size());
        const auto length = std::min<std::size_t>(InquiryDataLength, command.DataLength);
        std::memcpy(command.Data, answer, length);
        outcome.Opened = true;
        outcome.Kind = SgResultKind::Good;
        outcome.Residual = command.DataLength - static_cast<int>(length);
        return outcome;
    }

    int Open(const std::string& /*path*/, int /*flags*/) override { return -EPERM; }
    void Close(int /*fd*/) override {}

private:
    const ScsiDeviceEntry* DeviceAt(const std::string& nodePath) const {
        // Only the file name counts, so "/dev/sg1" is looked up as "sg1".
        const std::string node = fs::path(nodePath).filename().string();
        for (const ScsiDeviceEntry& device : devices_)
            if (!device.SgNode.empty() && device.SgNode == node) return &device;
        return nullptr;
    }

    fs::path deviceFolder_;
    std::vector<ScsiDeviceEntry> devices_;
};

}  // namespace

std::unique_ptr<SgPassThrough> MakeSysfsInquiryPassThrough(const std::string& sysfsRoot) {
    return std::make_unique<SysfsInquiryPassThrough>(sysfsRoot);
}

}  // namespace teskaro
