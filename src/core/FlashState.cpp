/*
 * Creates the shared program state on first use and, separately, the zeroed transfer buffer.
 */
#include "FlashState.h"

#include <new>

namespace teskaro {

TransferBufferStorage AllocateTransferBuffer() {
    // calloc matches the std::free in FreeTransferBuffer.
    TransferBufferStorage buffer(static_cast<std::uint8_t*>(std::calloc(TransferBufferSize, 1)));
    if (!buffer) throw std::bad_alloc();
    return buffer;
}

FlashState& TheFlashState() {
    static FlashState* const instance = new FlashState();  // never freed: see the header
    return *instance;
}

}  // namespace teskaro
