#include "ImageBuffer.h"

#include <sys/mman.h>

namespace teskaro {
namespace {

std::align_val_t AlignmentFor(std::size_t bytes) {
    return std::align_val_t{bytes >= HugePageBytes ? HugePageBytes : ImageBufferAlignment};
}

}  // namespace

void* AllocateImageMemory(std::size_t bytes) {
    void* at = ::operator new(bytes, AlignmentFor(bytes));
    // Only a hint: where the kernel has no huge page to give, the buffer is backed by small ones
    // as any other memory is.
    if (bytes >= HugePageBytes) madvise(at, bytes, MADV_HUGEPAGE);
    return at;
}

void FreeImageMemory(void* at, std::size_t bytes) noexcept {
    ::operator delete(at, AlignmentFor(bytes));
}

}  // namespace teskaro
