// The real drives of this machine, through the kernel's SCSI generic driver.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Error.h"
#include "SgPassThrough.h"
#include "Transport.h"

namespace teskaro {

// Where the transport looks and what it talks through; the defaults are the running system's.
struct SgTransportSetup {
    std::string SysfsRoot = "/sys";
    std::string DevFolder = "/dev";
    std::unique_ptr<SgPassThrough> PassThrough;  // libsgutils2 when empty
    // Where a problem the download goes on after (a block node that can't be held) is told;
    // nothing tells no one.
    NoticeSink Notices{};
};

// The transport over the drives the kernel sees now.
std::unique_ptr<Transport> MakeSgTransport();
std::unique_ptr<Transport> MakeSgTransport(SgTransportSetup setup);

}  // namespace teskaro
