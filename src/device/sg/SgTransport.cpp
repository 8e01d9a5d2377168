#include "SgTransport.h"

namespace teskaro {
namespace {

// Placeholder until the SCSI generic transport lands: a command path that is not ready.
class NotReadyTransport : public Transport {
public:
    std::uint32_t GetSupportInfo() override { return 0; }
    void Submit(ScsiRequest& request) override { request.Complete(SS_INVALID_HA); }
};

}  // namespace

std::unique_ptr<Transport> MakeSgTransport() { return std::make_unique<NotReadyTransport>(); }

}  // namespace teskaro
