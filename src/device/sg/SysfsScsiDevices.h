// The SCSI devices the kernel lists under <root>/class/scsi_device, read from sysfs: where each
// one sits (host, channel, target, LUN), its peripheral type and its sg node, if it has one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace teskaro {

struct ScsiDeviceEntry {
    unsigned Host = 0;
    unsigned Channel = 0;
    unsigned Target = 0;
    unsigned Lun = 0;
    int PeripheralType = -1;  // from device/type; -1 when it can't be read
    std::string SgNode;       // "sg1"; empty when the sg module is not loaded
    std::string BlockNode;    // "sr0"; empty when no block driver has the device

    // "H:C:T:L", as the kernel names the device.
    [[nodiscard]] std::string Address() const;
};

struct ScsiDeviceList {
    bool Readable = false;                 // false when the device folder could not be listed
    std::string Folder;                    // the folder that was read, for messages
    std::string Problem;                   // why it could not be listed
    std::vector<ScsiDeviceEntry> Devices;  // in (host, channel, target, LUN) order
};

// Lists the devices under sysfsRoot ("/sys" on a running system). Entries whose names are not
// H:C:T:L are passed over.
ScsiDeviceList ReadScsiDevices(const std::filesystem::path& sysfsRoot);

}  // namespace teskaro
