// The real drives of this machine, through the kernel's SCSI generic driver.
#pragma once

#include <memory>

#include "Transport.h"

namespace teskaro {

// The transport over the drives the kernel sees now.
std::unique_ptr<Transport> MakeSgTransport();

}  // namespace teskaro
