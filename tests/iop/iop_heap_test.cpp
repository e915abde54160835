/*
 * Pins down the block allocator inside IopMemory by exact addresses: where a request lands, what
 * is refused and what is printed. Each table row or test that allocates starts from a fresh
 * IopMemory, so its expected addresses follow from its own requests alone. The rows rest on a heap
 * of [0x100000, 0x1F0000) with sizes rounded up to 16, and on heapBlocks, the list of live blocks
 * that placing, releasing and searching share. Address 0 means refusal: silent for a fixed
 * address, one line on standard error when a search finds no room.
 */
#include "lift/iop/machine/iop_heap.h"
#include "lift/iop/machine/iop_memory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvo::iop {
namespace {

struct Request {
    std::uint32_t size;
    std::uint32_t alignment;
    std::optional<std::uint32_t> fixed;
    std::uint32_t expected;  // 0: refused
};

// Runs the requests in order on a fresh heap and returns what went to standard error.
std::string runRequests(IopMemory& memory, const std::vector<Request>& requests, const char* what) {
    testing::internal::CaptureStderr();
    // EXPECT lets the loop run on after a mismatch, so the capture begun above is ended whatever
    // the results; gtest aborts if a second stderr capture starts while one is open.
    for (const Request& r : requests)
        EXPECT_EQ(memory.allocate(r.size, r.alignment, r.fixed), r.expected)
            << what << ": size 0x" << std::hex << r.size << " alignment 0x" << r.alignment;
    return testing::internal::GetCapturedStderr();
}

TEST(IopHeapArithmetic, SizesAndAlignment) {
    // Size 0 still takes 16 bytes. The result is 64 bits wide because 0xFFFFFFFF rounds up to
    // 0x100000000, which 32 bits would turn into a block of size 0.
    const std::pair<std::uint32_t, std::uint64_t> sizes[] = {
        {0, 16}, {1, 16}, {16, 16}, {17, 32}, {0xF0001, 0xF0010}, {0xFFFFFFFF, 0x100000000},
    };
    for (const auto& [size, block] : sizes) EXPECT_EQ(heapBlockSize(size), block) << size;

    struct Case {
        std::uint64_t address;
        std::uint32_t alignment;
        std::uint64_t result;
    };
    // The result can lie far outside the heap, and the caller has to compare it with the limit in
    // 64 bits. In the last row 0x100000000 would become 0 in 32 bits and look like an address
    // below the heap.
    const Case cases[] = {
        {0x100001, 0, 0x100004},          // below 5 means 4
        {0x100001, 4, 0x100004},
        {0x100001, 8, 0x100008},
        {0x100020, 0x1000, 0x101000},
        {0x100000, 0x80000000, 0x80000000},
        {0x100000, 0xFFFFFFF0, 0x100000000},  // no wrap back below the heap
    };
    for (const Case& c : cases)
        EXPECT_EQ(heapAlignUp(c.address, c.alignment), c.result) << std::hex << c.address << " " << c.alignment;
}

TEST(IopHeap, LowestFit) {
    struct Scenario {
        const char* what;
        std::vector<Request> requests;
    };
    // In the restart scenario a 0x10 request starts at 0x100000, where the block placed second
    // pushes it to 0x100020. That spot belongs to the block placed first, so a single pass in
    // placement order would miss the clash; looking again from the front moves it on to 0x100030.
    // In the alignment scenario the jump to 0x101000 leaves the bytes from 0x100020 free for the
    // next request.
    const Scenario scenarios[] = {
        {"sizes round to 16", {{0x20, 0, {}, 0x100000}, {1, 0, {}, 0x100020}, {0, 0, {}, 0x100030},
                               {5, 0, {}, 0x100040}}},
        {"alignment past a block", {{0x20, 0, {}, 0x100000}, {0x10, 0x1000, {}, 0x101000},
                                    {0x10, 0, {}, 0x100020}}},
        {"a gap that fits exactly", {{0x100, 0, {}, 0x100000}, {0x100, 0, {}, 0x100100},
                                     {0x10, 0, 0x100300, 0x100300}, {0x100, 0, {}, 0x100200},
                                     {0x10, 0, {}, 0x100310}}},
        {"a gap too small is passed", {{0x10, 0, 0x100010, 0x100010}, {0x20, 0, {}, 0x100020},
                                       {0x10, 0, {}, 0x100000}}},
        {"the walk restarts after each move", {{0x10, 0, 0x100020, 0x100020},
                                               {0x20, 0, 0x100000, 0x100000},
                                               {0x10, 0, {}, 0x100030}}},
        {"the whole heap", {{0xF0000, 0, {}, 0x100000}}},
        {"the last 16 bytes", {{0xEFFF0, 0, {}, 0x100000}, {1, 0, {}, 0x1EFFF0}}},
    };
    for (const Scenario& s : scenarios) {
        IopMemory memory;
        EXPECT_EQ(runRequests(memory, s.requests, s.what), "") << s.what;
        for (const IopHeapBlock& block : memory.heapBlocks) {
            EXPECT_EQ(block.size % 16, 0u) << s.what;
            EXPECT_TRUE(memory.isWritten(block.address, block.size)) << s.what;
        }
    }
}

TEST(IopHeap, FixedAddressRefusalsAreSilent) {
    // One block [0x100100, 0x100200) is live in every case.
    const Request cases[] = {
        {0x10, 0, 0xFFFFF, 0},               // below the heap
        {0x10, 0, 0x1000F1, 0},              // overlaps the block's first byte
        {0x10, 0, 0x1000F0, 0x1000F0},       // ends exactly where it starts
        {1, 0, 0x1001FF, 0},                 // on the block's last byte
        {1, 0, 0x100200, 0x100200},
        {0x10, 0, 0x1EFFF0, 0x1EFFF0},       // ends exactly at the limit
        {0x11, 0, 0x1EFFF0, 0},              // rounds to 0x20 and passes it
        {0, 0, 0x1F0000, 0},
        {0xFFFFFFFF, 0, 0x100000, 0},        // no 32-bit wrap of the end
        {0x10, 0x1000, 0x100204, 0x100204},  // alignment plays no part
    };
    // A refused request must leave the block list as it was, hence 1 block or 2. The overlap rows
    // turn on one byte: 0x1000F1 + 0x10 ends at 0x100101, one past the live block's start, while
    // 0x1000F0 + 0x10 ends on it.
    for (const Request& c : cases) {
        IopMemory memory;
        ASSERT_EQ(memory.allocate(0x100, 0, 0x100100), 0x100100u);
        EXPECT_EQ(runRequests(memory, {c}, "fixed"), "");
        EXPECT_EQ(memory.heapBlocks.size(), c.expected != 0 ? 2u : 1u);
    }
}

TEST(IopHeap, ExhaustionMessage) {
    struct Case {
        const char* what;
        std::vector<Request> requests;
        std::string message;
    };
    // The message gives the rounded size, not the requested one, and counts the blocks live before
    // the failure: 0x11 is reported as 0x20, and 0xFFFFFFF1 as 0x100000000, which needs 64 bits to
    // print.
    const Case cases[] = {
        {"one block more than the heap", {{0xF0001, 0, {}, 0}},
         "[iop:mem] allocate(0xf0010) failed: heap exhausted (0 blocks live)\n"},
        {"a size near 2^32", {{0x10, 0, {}, 0x100000}, {0xFFFFFFF1, 0, {}, 0}},
         "[iop:mem] allocate(0x100000000) failed: heap exhausted (1 blocks live)\n"},
        {"no room after the last block", {{0xEFFF0, 0, {}, 0x100000}, {0x11, 0, {}, 0}},
         "[iop:mem] allocate(0x20) failed: heap exhausted (1 blocks live)\n"},
        {"alignment beyond the heap", {{0x10, 0x80000000, {}, 0}},
         "[iop:mem] allocate(0x10) failed: heap exhausted (0 blocks live)\n"},
        {"an alignment that would wrap below the heap", {{0x10, 0, {}, 0x100000}, {0x10, 0xFFFFFFF0, {}, 0}},
         "[iop:mem] allocate(0x10) failed: heap exhausted (1 blocks live)\n"},
    };
    for (const Case& c : cases) {
        IopMemory memory;
        EXPECT_EQ(runRequests(memory, c.requests, c.what), c.message) << c.what;
        // Only the last request of each row fails, so one block fewer than requests is live.
        EXPECT_EQ(memory.heapBlocks.size(), c.requests.size() - 1) << c.what;
        for (const IopHeapBlock& block : memory.heapBlocks) EXPECT_GE(block.address, kIopHeapStart);
    }
}

TEST(IopHeap, AllocationIsWrittenJournalledAndWatched) {
    IopMemory memory;
    std::vector<IopUndoEntry> journal;
    memory.journal = &journal;
    // The watched word lies inside the coming block, not at its start. The hit must therefore
    // report 0x100014, where block and watch meet, and not the block's address 0x100000.
    memory.watchCode(0x100014, 4, true);
    EXPECT_EQ(memory.allocate(0x20, 0), 0x100000u);
    EXPECT_TRUE(memory.isWritten(0x100000, 0x20));
    EXPECT_FALSE(memory.isWritten(0x100020, 1));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].address, 0x100000u);
    EXPECT_EQ(journal[0].oldBytes.size(), 0x20u);
    EXPECT_TRUE(memory.codeWatchHit);
    EXPECT_EQ(memory.codeWatchHitAddress, 0x100014u);
}

TEST(IopHeap, Release) {
    IopMemory memory;
    ASSERT_EQ(memory.allocate(0x40, 0), 0x100000u);
    ASSERT_EQ(memory.allocate(0x40, 0), 0x100040u);
    ASSERT_EQ(memory.allocate(0x40, 0), 0x100080u);
    memory.write32(0x100000, 0xCAFEF00D);

    EXPECT_FALSE(memory.release(0x100004));  // inside, not at the start
    EXPECT_FALSE(memory.release(0x0FFFF0));
    EXPECT_EQ(memory.heapBlocks.size(), 3u);

    EXPECT_TRUE(memory.release(0x100000));
    EXPECT_FALSE(memory.release(0x100000));
    // Release takes away the written state of exactly its 0x40 bytes, so the neighbour at 0x100040
    // keeps its own, and the bytes themselves are not cleared.
    EXPECT_FALSE(memory.isWritten(0x100000, 1));
    EXPECT_FALSE(memory.isWritten(0x10003F, 1));
    EXPECT_TRUE(memory.isWritten(0x100040, 0x80));
    EXPECT_EQ(memory.read32(0x100000), 0xCAFEF00Du);  // contents stay
    EXPECT_EQ(memory.heapBlocks, (std::vector<IopHeapBlock>{{0x100040, 0x40}, {0x100080, 0x40}}));

    EXPECT_EQ(memory.allocate(0x40, 0), 0x100000u);  // the freed place is reused
    EXPECT_EQ(memory.allocate(0x10, 0), 0x1000C0u);
    EXPECT_EQ(memory.heapBlocks.back(), (IopHeapBlock{0x1000C0, 0x10}));
}

TEST(IopHeap, LargestFreeBlock) {
    struct Case {
        const char* what;
        std::vector<IopHeapBlock> blocks;  // placed at fixed addresses in this order
        std::uint32_t largest;
    };
    // The answer is the larger of the widest gap between blocks and the tail up to 0x1F0000. For
    // "tail wins" the gap is 0x100 and the tail 0x1F0000 - 0x100300 = 0xEFD00. For the unsorted
    // list the gap runs from 0x100010 to 0x1E0000, 0xDFFF0 bytes, and must be found although the
    // higher block was placed first.
    const Case cases[] = {
        {"empty", {}, 0xF0000},
        {"one block at the start", {{0x100000, 0x10}}, 0xEFFF0},
        {"one block in the middle", {{0x180000, 0x10}}, 0x80000},
        {"tail wins", {{0x100000, 0x100}, {0x100200, 0x100}}, 0xEFD00},
        {"gap wins, list unsorted", {{0x1E0000, 0x10000}, {0x100000, 0x10}}, 0xDFFF0},
        {"full", {{0x100000, 0xF0000}}, 0},
        {"full in two", {{0x178000, 0x78000}, {0x100000, 0x78000}}, 0},
    };
    for (const Case& c : cases) {
        IopMemory memory;
        for (const IopHeapBlock& block : c.blocks)
            ASSERT_EQ(memory.allocate(block.size, 0, block.address), block.address) << c.what;
        EXPECT_EQ(memory.largestFreeBlock(), c.largest) << c.what;
    }
}

TEST(IopHeap, FindBlock) {
    IopMemory memory;
    ASSERT_EQ(memory.allocate(0x20, 0, 0x100000), 0x100000u);
    ASSERT_EQ(memory.allocate(0x10, 0, 0x100040), 0x100040u);
    ASSERT_EQ(memory.allocate(0x10, 0, 0x100050), 0x100050u);
    // A block covers its start up to, but not including, start + size. The address 0x100050
    // separates two touching blocks and must give the second one.
    const std::pair<std::uint32_t, std::optional<IopHeapBlock>> cases[] = {
        {0x100000, IopHeapBlock{0x100000, 0x20}},
        {0x10001F, IopHeapBlock{0x100000, 0x20}},  // last byte
        {0x100020, std::nullopt},                  // the byte after
        {0x10004F, IopHeapBlock{0x100040, 0x10}},
        {0x100050, IopHeapBlock{0x100050, 0x10}},  // the byte after, where another starts
        {0x0FFFFF, std::nullopt},
        {0xFFFFFFFF, std::nullopt},
    };
    for (const auto& [address, block] : cases) EXPECT_EQ(memory.findBlock(address), block) << std::hex << address;
}

}  // namespace
}  // namespace korvo::iop
