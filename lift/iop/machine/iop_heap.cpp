// The IOP heap: blocks of IOP RAM between 0x100000 and 0x1F0000, described by the live
// blocks alone. Sizes, alignments and ends are computed in 64 bits so that no request can
// wrap around into a block below the heap or past its limit.

#include <algorithm>
#include <cstdio>

#include "lift/iop/machine/iop_heap.h"
#include "lift/iop/machine/iop_memory.h"

namespace korvo::iop {

// A request for 0 bytes counts as 1, so a block made by allocate is never empty. Sizes 1 and 16
// both give 16, and 17 gives 32. 0xFFFFFFFF gives 0x100000000, which needs the 64-bit result.
std::uint64_t heapBlockSize(std::uint32_t size) {
    const std::uint64_t wanted = size == 0 ? 1 : size;
    return (wanted + kIopHeapGranule - 1) & ~std::uint64_t{kIopHeapGranule - 1};
}

// The mask works only for a power of two. With alignment 16, 0x100011 becomes 0x100020.
std::uint64_t heapAlignUp(std::uint64_t address, std::uint32_t alignment) {
    const std::uint64_t a = alignment < 5 ? kIopHeapMinimumAlignment : alignment;
    return (address + a - 1) & ~(a - 1);
}

namespace {

// Both ranges are half-open, so blocks that merely touch do not overlap and can be packed end to
// end.
bool overlaps(std::uint64_t start, std::uint64_t size, const IopHeapBlock& block) {
    return start < std::uint64_t{block.address} + block.size && block.address < start + size;
}

}  // namespace

// Returns 0 on failure, which cannot be mistaken for a block because the heap starts at 0x100000.
// A fixed address is taken exactly as given or refused, and alignment plays no part in it.
std::uint32_t IopMemory::allocate(std::uint32_t size, std::uint32_t alignment,
                                  std::optional<std::uint32_t> fixedAddress) {
    const std::uint64_t rounded = heapBlockSize(size);
    std::uint64_t address = 0;
    if (fixedAddress) {
        address = *fixedAddress;
        if (address < kIopHeapStart || address + rounded > kIopHeapLimit) return 0;
        for (const IopHeapBlock& block : heapBlocks)
            if (overlaps(address, rounded, block)) return 0;
    } else {
        // First fit: each collision moves the candidate past the block in its way and restarts the
        // scan, because heapBlocks is in order of allocation, not of address.
        address = heapAlignUp(kIopHeapStart, alignment);
        for (bool moved = true; moved;) {
            moved = false;
            for (const IopHeapBlock& block : heapBlocks) {
                if (overlaps(address, rounded, block)) {
                    address = heapAlignUp(std::uint64_t{block.address} + block.size, alignment);
                    moved = true;
                    break;
                }
            }
        }
        // The address is compared first so that the subtraction cannot go below zero.
        if (address > kIopHeapLimit || rounded > kIopHeapLimit - address) {
            std::fprintf(stderr, "[iop:mem] allocate(0x%llx) failed: heap exhausted (%zu blocks live)\n",
                         static_cast<unsigned long long>(rounded), heapBlocks.size());
            return 0;
        }
    }
    const auto start = static_cast<std::uint32_t>(address);
    heapBlocks.push_back({start, static_cast<std::uint32_t>(rounded)});
    // The journal must save the old written flags before markWritten sets them. The RAM bytes keep
    // their contents.
    journalWrite(start, rounded);
    markWritten(start, rounded);
    return start;
}

// Only a block's exact start address releases it, whereas findBlock also accepts an address
// inside.
bool IopMemory::release(std::uint32_t address) {
    const auto block = std::find_if(heapBlocks.begin(), heapBlocks.end(),
                                    [address](const IopHeapBlock& b) { return b.address == address; });
    if (block == heapBlocks.end()) return false;
    std::fill_n(written.begin() + block->address, block->size, 0);
    heapBlocks.erase(block);
    return true;
}

std::uint32_t IopMemory::largestFreeBlock() const {
    if (heapBlocks.empty()) return kIopHeapLimit - kIopHeapStart;
    std::vector<IopHeapBlock> blocks;
    for (const IopHeapBlock& block : heapBlocks)
        if (block.address < kIopHeapLimit && std::uint64_t{block.address} + block.size > kIopHeapStart)
            blocks.push_back(block);
    std::sort(blocks.begin(), blocks.end(),
              [](const IopHeapBlock& a, const IopHeapBlock& b) { return a.address < b.address; });
    std::uint64_t cursor = kIopHeapStart;
    std::uint64_t best = 0;
    for (const IopHeapBlock& block : blocks) {
        if (block.address > cursor) best = std::max<std::uint64_t>(best, block.address - cursor);
        // The maximum keeps the cursor from moving back when one block lies within another.
        cursor = std::max<std::uint64_t>(cursor, std::uint64_t{block.address} + block.size);
    }
    if (cursor < kIopHeapLimit) best = std::max<std::uint64_t>(best, kIopHeapLimit - cursor);
    return static_cast<std::uint32_t>(best);
}

std::optional<IopHeapBlock> IopMemory::findBlock(std::uint32_t address) const {
    for (const IopHeapBlock& block : heapBlocks)
        if (block.address <= address && address < std::uint64_t{block.address} + block.size) return block;
    return std::nullopt;
}

}  // namespace korvo::iop
