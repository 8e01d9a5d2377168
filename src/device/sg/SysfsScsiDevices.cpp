/*
 * Turns the kernel's SCSI device folder into a sorted list. ReadScsiDevices walks the folder,
 * keeps the entries whose names parse as addresses and fills in the type and node names, where a
 * missing one becomes -1 or an empty name and the entry stays. A failure to walk the folder itself
 * drops the whole list, so a caller never gets part of one.
 */
#include "SysfsScsiDevices.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>
#include <tuple>

namespace teskaro {
namespace {

namespace fs = std::filesystem;

// Parses "H:C:T:L" as four decimal numbers; anything else is not a device name.
bool ParseAddress(const std::string& name, ScsiDeviceEntry& entry) {
    unsigned* fields[] = {&entry.Host, &entry.Channel, &entry.Target, &entry.Lun};
    const char* at = name.data();
    const char* end = name.data() + name.size();
    for (std::size_t i = 0; i < 4; ++i) {
        // For an unsigned number from_chars takes no sign or leading space and fails on overflow.
        // "2:0:1:0" gives 2, 0, 1 and 0; "host2" fails at its first character. Fields read before
        // a failure stay written, so the caller must drop the entry.
        auto [next, error] = std::from_chars(at, end, *fields[i]);
        if (error != std::errc{} || next == at) return false;
        at = next;
        if (i < 3) {
            if (at == end || *at != ':') return false;
            ++at;
        }
    }
    return at == end;
}

int ReadPeripheralType(const fs::path& typeFile) {
    std::ifstream in(typeFile);
    int type = -1;
    // A peripheral type is five bits wide, so a number above 0x1F counts as unreadable.
    if (!(in >> type) || type < 0 || type > 0x1F) return -1;
    return type;
}

// The one entry under device/scsi_generic (or device/block) names the node; the folder is absent
// without the sg (or sr) module.
std::string FindNode(const fs::path& genericFolder) {
    std::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(genericFolder, error), end; !error && it != end;
         it.increment(error))
        names.push_back(it->path().filename().string());
    if (names.empty()) return {};
    // Directory order is unspecified; the smallest name gives the same answer each time. The order
    // is that of text: "sg10" comes before "sg2".
    return *std::min_element(names.begin(), names.end());
}

}  // namespace

std::string ScsiDeviceEntry::Address() const {
    return std::to_string(Host) + ":" + std::to_string(Channel) + ":" + std::to_string(Target) +
           ":" + std::to_string(Lun);
}

ScsiDeviceList ReadScsiDevices(const fs::path& sysfsRoot) {
    ScsiDeviceList list;
    const fs::path folder = sysfsRoot / "class" / "scsi_device";
    list.Folder = folder.string();

    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        list.Problem = error.message();
        return list;
    }
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
        ScsiDeviceEntry entry;
        if (!ParseAddress(it->path().filename().string(), entry)) continue;
        const fs::path device = it->path() / "device";
        entry.PeripheralType = ReadPeripheralType(device / "type");
        entry.SgNode = FindNode(device / "scsi_generic");
        entry.BlockNode = FindNode(device / "block");
        list.Devices.push_back(std::move(entry));
    }
    // A failed increment ends the loop just as the last entry does, so the error is what tells the
    // two apart.
    if (error) {
        list.Problem = error.message();
        list.Devices.clear();
        return list;
    }
    list.Readable = true;
    // Comparing numbers, not names, puts host 2 before host 10.
    std::sort(list.Devices.begin(), list.Devices.end(),
              [](const ScsiDeviceEntry& a, const ScsiDeviceEntry& b) {
                  return std::tie(a.Host, a.Channel, a.Target, a.Lun) <
                         std::tie(b.Host, b.Channel, b.Target, b.Lun);
              });
    return list;
}

}  // namespace teskaro
