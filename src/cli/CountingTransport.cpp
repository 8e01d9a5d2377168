/*
 * Sits between the download and another transport: Submit knows a download command by its first
 * byte, asks the gate, passes the command on, then counts and reports its status. The results are
 * atomics, so another thread may read them meanwhile.
 */
#include "CountingTransport.h"

#include <utility>

namespace teskaro::cli {

CountingTransport::CountingTransport(Transport& inner, std::uint8_t downloadOpcode,
                                     Observer observer, Gate gate)
    : inner_(inner),
      downloadOpcode_(downloadOpcode),
      observer_(std::move(observer)),
      gate_(std::move(gate)) {}

std::uint32_t CountingTransport::GetSupportInfo() {
    return inner_.GetSupportInfo();
}

void CountingTransport::Submit(ScsiRequest& request) {
    const bool counted = request.CdbLength > 0 && request.Cdb[0] == downloadOpcode_;
    // The gate is given the number this command would get: after two completed ones, 3.
    if (counted && gate_ && !gate_(count_.load() + 1)) {
        stopped_.store(true);
        // inner_ never sees this request, so it must be completed here or its sender would wait
        // forever.
        request.Complete(SS_ERR);
        return;
    }
    inner_.Submit(request);
    if (!counted) return;
    // The sender waits for this very status next; waiting here first changes nothing it sees.
    request.Status.wait(SS_PENDING, std::memory_order_acquire);
    const auto status = static_cast<std::uint8_t>(request.Status.load(std::memory_order_acquire));
    lastStatus_.store(status);
    const int number = ++count_;
    if (observer_) observer_(number, status);
}

bool CountingTransport::BeginExclusive(std::uint8_t adapter, std::uint8_t target) {
    const bool held = inner_.BeginExclusive(adapter, target);
    holdRefused_.store(!held);
    return held;
}

void CountingTransport::EndExclusive() {
    inner_.EndExclusive();
}

}  // namespace teskaro::cli
