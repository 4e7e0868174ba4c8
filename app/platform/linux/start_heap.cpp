#include "platform/start_heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLUMBY_START_HEAP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELLUMBY_START_HEAP_SANITIZED 1
#endif

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and nothing is taken in
#endif

namespace vellumby {

namespace {

// What the heap of the UI thread grows by until the journal's first days are on screen (about
// 2.4 MiB at the first frame, 4.5 MiB at the first days, over a profile of 100,000 notes).
constexpr std::size_t kStartHeapReserved = std::size_t(8) << 20;
// Below glibc's threshold for a block of its own (128 KiB at start): the pieces come from the
// heap itself, which grows for them.
constexpr std::size_t kStartHeapPiece = std::size_t(96) << 10;
constexpr std::size_t kStartHeapPieces = kStartHeapReserved / kStartHeapPiece;

// One more piece stays in use for the process's life: it keeps the freed ones from joining the
// heap's top, which glibc would give back to the system at once.
void* startHeapFence = nullptr;

}  // namespace

void reserveStartHeap() {
// Under the sanitizers the heap is theirs: nothing to do.
#if defined(__GLIBC__) && !defined(VELLUMBY_START_HEAP_SANITIZED)
    if (startHeapFence) return;
    auto* const before = static_cast<char*>(sbrk(0));
    std::array<void*, kStartHeapPieces> pieces{};
    for (void*& piece : pieces) piece = std::malloc(kStartHeapPiece);
    startHeapFence = std::malloc(kStartHeapPiece);
    auto* const after = static_cast<char*>(sbrk(0));
    for (void* piece : pieces) std::free(piece);
    // The freed pieces are one free block of the heap now, which the next allocations are cut
    // from; its pages are taken in together.
    if (before == reinterpret_cast<char*>(-1) || after <= before || sbrk(0) != after) return;
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = std::uintptr_t(before) & ~(page - 1);
    madvise(reinterpret_cast<void*>(start), std::uintptr_t(after) - start, MADV_POPULATE_WRITE);
#endif
}

}  // namespace vellumby
