// The buffer an image is read into: a vector of bytes whose new elements are left as they are
// rather than zeroed, because the read that follows writes every one of them (a short read
// empties the buffer, so no byte that was not read is ever used). Zeroing 16 MiB first would
// write the whole image's memory twice.
//
// Its memory is page-aligned, so that the bytes can go to a file written past the page cache
// (O_DIRECT) as they are. (Huge pages for large buffers were measured too: on a machine whose
// free memory is handed back to its host, a fresh huge page cost as much as the small pages it
// replaced, and a flash's CPU varied more from one run to the next with them.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace teskaro {

inline constexpr std::size_t ImageBufferAlignment = 4096;

// Memory for an image buffer of this many bytes, aligned as said above; freed with the same size.
[[nodiscard]] void* AllocateImageMemory(std::size_t bytes);
void FreeImageMemory(void* at, std::size_t bytes) noexcept;

template <class T>
struct UnzeroedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnzeroedAllocator<U>;
    };
    UnzeroedAllocator() = default;
    template <class U>
    explicit UnzeroedAllocator(const UnzeroedAllocator<U>&) noexcept {}

    [[nodiscard]] T* allocate(std::size_t count) {
        return static_cast<T*>(AllocateImageMemory(count * sizeof(T)));
    }
    void deallocate(T* at, std::size_t count) noexcept { FreeImageMemory(at, count * sizeof(T)); }

    // An element made with no value is default-initialised: for a byte, nothing is written.
    template <class U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Arguments>
    void construct(U* at, Arguments&&... arguments) {
        ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
    }
};

using ImageBuffer = std::vector<std::uint8_t, UnzeroedAllocator<std::uint8_t>>;

}  // namespace teskaro
