/*
 * Supplies raw memory for growing buffers from two sources, the C heap and direct anonymous
 * mappings, with `isMapped` telling which one a block came from. A heap block becomes a mapping
 * when it grows to 2 MiB or more; from then on it is resized by remapping its pages and stays a
 * mapping even when it shrinks. TextArena decides on sizes and leaves the moving of bytes to its
 * buffer.
 */
#include "host/data/buffers.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

namespace erp::data::detail {

namespace {

// Both the size at which a block counts as large and the alignment and step of large blocks.
constexpr std::size_t kHugePage = std::size_t(2) << 20;

bool large(std::size_t bytes) {
    return bytes >= kHugePage;
}
// Rounds up to whole 2 MiB steps: 3 MiB gives 4 MiB. Zero stays zero, so callers that may have an
// emptied mapping pass at least 1.
std::size_t mappedLength(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// A fresh mapping of `length` bytes (a multiple of kHugePage) aligned to kHugePage.
void* mapAligned(std::size_t length) {
    // One step more than needed is mapped, so an aligned start must lie inside; the ends are then
    // cut off. For 4 MiB with `raw` at 5 MiB, 6 MiB are mapped, the block starts at 6 MiB, and 1
    // MiB goes back at each end.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start)
        munmap(raw, aligned - start);
    if (const std::size_t tail = start + length + kHugePage - (aligned + length))
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // advice only: without huge pages it still works
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* allocateBytes(std::size_t bytes) {
    if (bytes < kHugePage) {
        // A request for nothing still gets one byte, so a null result can only mean failure.
        if (void* pointer = std::malloc(bytes ? bytes : 1))
            return pointer;
        throw std::bad_alloc();
    }
    const std::size_t rounded = mappedLength(bytes);
    // Heap memory despite its alignment: it must be released with `isMapped` false. aligned_alloc
    // is given a multiple of the alignment, hence the rounding.
    void* pointer = std::aligned_alloc(kHugePage, rounded);
    if (!pointer)
        throw std::bad_alloc();
    madvise(pointer, rounded, MADV_HUGEPAGE);  // advice only: without huge pages the buffer still works
    return pointer;
}

// For a mapping, `bytes` must be the block's current size, since the length to unmap is worked out
// from it; the heap ignores it.
void releaseBytes(void* pointer, std::size_t bytes, bool isMapped) noexcept {
    if (!pointer)
        return;
    if (isMapped)
        munmap(pointer, mappedLength(std::max(bytes, std::size_t(1))));  // an emptied mapping keeps its first pages
    else
        std::free(pointer);
}

// Returns the block's address, which may have changed. When it throws bad_alloc, the caller still
// owns the old block, and `isMapped` is unchanged.
void* resizeBytes(void* pointer, std::size_t bytes, std::size_t used, std::size_t newBytes, bool& isMapped,
                  bool growing) {
    if (isMapped) {
        const std::size_t length = mappedLength(bytes), newLength = mappedLength(std::max(newBytes, std::size_t(1)));
        if (newLength == length)
            return pointer;
        if (newLength < length) {
            munmap(static_cast<char*>(pointer) + newLength, length - newLength);
            return pointer;
        }
        // Without flags mremap may not move the block, so it fails when the addresses behind are
        // taken.
        if (mremap(pointer, length, newLength, 0) != MAP_FAILED)
            return pointer;  // grown in place
        // The pages move into a larger aligned mapping: their page tables move, the bytes are not copied.
        void* target = mapAligned(newLength);
        // The old pages replace the first `length` bytes of the target, and the rest of it stays
        // fresh. The move also gives up the old range, so only the new address is left to release.
        if (mremap(pointer, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) {
            munmap(target, newLength);
            throw std::bad_alloc();
        }
        return target;
    }
    if (!large(newBytes) || !growing) {
        // realloc serves only small to small; crossing the limit, or a large block of a fixed
        // size, needs an aligned allocation and a copy.
        if (!large(bytes) && !large(newBytes)) {
            void* moved = std::realloc(pointer, newBytes ? newBytes : 1);
            if (!moved)
                throw std::bad_alloc();
            return moved;
        }
        void* fresh = allocateBytes(newBytes);
        // Shrinking keeps only what fits. With nothing used, the old pointer may be null and must
        // not reach memcpy.
        if (used)
            std::memcpy(fresh, pointer, std::min(used, newBytes));
        releaseBytes(pointer, bytes);
        return fresh;
    }
    void* target = mapAligned(mappedLength(newBytes));  // from here on it grows by remapping
    if (used)
        std::memcpy(target, pointer, used);
    releaseBytes(pointer, bytes);
    isMapped = true;
    return target;
}

TextArena::TextArena(const TextArena& other) {
    reserve(other.size_);
    append({other.data(), other.size_});
}

// Only ever enlarges; a smaller request changes nothing.
void TextArena::reserve(std::size_t bytes) {
    if (bytes > capacity())
        buffer_.resize(size_, bytes, false);
}

void TextArena::shrinkToFit() {
    if (capacity() != size_)
        buffer_.resize(size_, size_, false);
}

void TextArena::grow(std::size_t more) {
    // Keeps the needed total within half of the size range, so that the sum below cannot wrap
    // round.
    if (more > std::numeric_limits<std::size_t>::max() / 2 - size_)
        throw std::bad_alloc();
    // Doubling keeps many small appends from copying each time. With 100 bytes used of 128, 10
    // more give 256, while 300 more give 400; an empty arena starts at 64 or at what is needed.
    buffer_.resize(size_, std::max({size_ + more, capacity() * 2, std::size_t(64)}), true);
}

}  // namespace erp::data::detail
