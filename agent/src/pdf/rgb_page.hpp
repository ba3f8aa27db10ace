#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qiv {

// Leaves new bytes unset: a page buffer is written whole right after it is
// made, and clearing many megabytes first would only cost time.
template <class T>
struct UninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

using PageBytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

// Bytes per row of a page `width` pixels wide: 3 per pixel, rounded up to a
// multiple of 4.
constexpr std::size_t page_stride(std::uint32_t width) { return (std::size_t{width} * 3 + 3) & ~std::size_t{3}; }

// One page bitmap, held once and in the layout the printer's bitmap call
// takes, so printing hands it over without a copy: 24-bit pixels in blue,
// green, red byte order, rows top to bottom, each row page_stride(width)
// bytes long with zeros after its last pixel.
// data.size() == page_stride(width) * height always holds.
struct RgbPage {
    PageBytes data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    std::size_t stride() const { return page_stride(width); }
};

// A page of that size with its bytes unset (the caller writes every row,
// padding included). Throws std::bad_alloc when the memory is not there.
inline RgbPage allocate_page(std::uint32_t width, std::uint32_t height) {
    RgbPage page;
    const std::size_t stride = page_stride(width);
    if (height != 0 && stride > page.data.max_size() / height) throw std::bad_alloc();
    page.data.resize(stride * height);
    page.width = width;
    page.height = height;
    return page;
}

}  // namespace qiv
