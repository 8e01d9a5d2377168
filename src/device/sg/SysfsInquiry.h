// A pass-through that sends nothing: it answers INQUIRY from what the kernel keeps in sysfs
// about each device (its type, vendor, model and revision, read by the kernel when it found the
// device) and refuses every other command. Under the sg transport it lets the drives be listed,
// numbered as a scan numbers them, without a command reaching any device: what shell completion
// needs.
#pragma once

#include <memory>
#include <string>

#include "SgPassThrough.h"

namespace teskaro {

std::unique_ptr<SgPassThrough> MakeSysfsInquiryPassThrough(const std::string& sysfsRoot);

}  // namespace teskaro
