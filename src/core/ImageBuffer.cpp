#include "ImageBuffer.h"

namespace teskaro {

void* AllocateImageMemory(std::size_t bytes) {
    return ::operator new (bytes, std::align_val_t{ImageBufferAlignment});
}

void FreeImageMemory(void* at, std::size_t /*bytes*/) noexcept {
    ::operator delete (at, std::align_val_t{ImageBufferAlignment});
}

}  // namespace teskaro
