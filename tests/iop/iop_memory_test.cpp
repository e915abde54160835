/*
 * Checks the emulated IOP memory map by running small tables of accesses against IopMemory and
 * comparing return values, register contents and side effects. An address loses its segment bits
 * and then lands in RAM, the scratchpad, the SPU2 window, an interrupt word or a map of plain
 * registers; an attached replay cursor answers register accesses from a trace instead. Writing an
 * SPU2 channel's CHCR moves data at once, using the MADR and BCR already held, and leaves a
 * pending event; the channel stays busy until completeSpuDma is called. RAM writes also feed the
 * written marks, the undo journal and the code watch.
 */
#include "lift/iop/machine/iop_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvo::iop {
namespace {

// MADR and BCR sit 8 and 4 bytes below their channel's CHCR. The DMA tests use these addresses as
// keys to place values straight into memory.registers, so they have to be set before the CHCR
// write that starts a transfer.
constexpr std::uint32_t kCore0Madr = kIopSpu2DmaCore0Chcr - 8;
constexpr std::uint32_t kCore0Bcr = kIopSpu2DmaCore0Chcr - 4;
constexpr std::uint32_t kCore1Madr = kIopSpu2DmaCore1Chcr - 8;
constexpr std::uint32_t kCore1Bcr = kIopSpu2DmaCore1Chcr - 4;

TEST(IopMemoryBlocks, RangeChecksAndAliases) {
    struct Case {
        std::uint32_t address;
        std::size_t length;
        bool withPointer;
        bool accepted;
    };
    const Case cases[] = {
        {0x200000, 0, false, true},      // the end of RAM with nothing to move
        {0x000000, 0, false, true},      // a null pointer is fine with length 0
        {0x1FFFFF, 1, true, true},
        {0x1FFFFF, 2, true, false},      // leaves RAM by one byte
        {0x200001, 0, false, false},     // starts past RAM
        {0x000000, 0x200000, true, true},
        {0xA01FFFFF, 1, true, true},     // segment bits are dropped first
        {0x1F800000, 4, true, false},    // the scratchpad is no block target
    };
    // A new IopMemory for each row keeps written marks from leaking between rows. That matters for
    // the last check: isWritten can share the `accepted` column because writeBlock and zeroBlock
    // have just marked the range, or because the range is empty and lies within RAM.
    for (const Case& c : cases) {
        IopMemory memory;
        std::vector<std::uint8_t> bytes(c.length, 0x5A);
        void* pointer = c.withPointer ? bytes.data() : nullptr;
        EXPECT_EQ(memory.readBlock(c.address, pointer, c.length), c.accepted) << std::hex << c.address;
        EXPECT_EQ(memory.writeBlock(c.address, pointer, c.length), c.accepted) << std::hex << c.address;
        EXPECT_EQ(memory.zeroBlock(c.address, c.length), c.accepted) << std::hex << c.address;
        EXPECT_EQ(memory.isWritten(c.address, c.length), c.accepted) << std::hex << c.address;
    }

    IopMemory memory;
    std::uint8_t four[4] = {1, 2, 3, 4};
    EXPECT_FALSE(memory.readBlock(0, nullptr, 4));
    EXPECT_FALSE(memory.writeBlock(0, nullptr, 4));
    EXPECT_TRUE(memory.zeroBlock(0, 4));  // needs no pointer
    // The write goes through one alias and the read below through another: 0x80001000 and
    // 0xA0001000 both reduce to RAM offset 0x1000. Bytes 1, 2, 3, 4 read back as 0x04030201
    // because the lowest address holds the lowest byte.
    ASSERT_TRUE(memory.writeBlock(0x80000000 + 0x1000, four, 4));
    EXPECT_EQ(memory.ram[0x1000], 1);
    EXPECT_EQ(memory.read32(0xA0001000), 0x04030201u);
    EXPECT_TRUE(memory.isWritten(0x1000, 4));
    EXPECT_FALSE(memory.isWritten(0x1000, 5));
    std::uint8_t out[4] = {};
    ASSERT_TRUE(memory.readBlock(0x1000, out, 4));
    EXPECT_EQ(out[3], 4);
}

TEST(IopMemoryAccess, DecodingOrderByWidth) {
    IopMemory memory;
    const std::uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_TRUE(memory.writeBlock(0x100, bytes, sizeof bytes));
    // Bytes with distinct values on both sides of the RAM limit make it visible which space
    // supplied each part of a straddling read. The word 0xAB at 0x200000 gives byte 0xAB there and
    // 0 at 0x200001, so read32(0x1FFFFE) collects EE, FF, AB, 00 and returns 0x00ABFFEE.
    memory.ram[0x1FFFFE] = 0xEE;
    memory.ram[0x1FFFFF] = 0xFF;
    memory.write32(0x200000, 0xAB);                     // no device there: a plain register
    memory.write32(0x1F800010, 0xDEADBEEF);             // scratchpad
    // The SPU2 keeps the high half of this address at the lower offset. A 32-bit read still puts
    // the lower offset in the low half, so it returns 0x34560012 and not the sound address
    // 0x00123456.
    memory.write16(0x1F900000 + 0x19C, 0x0012);         // SPU2 IRQ address, high word
    memory.write16(0x1F900000 + 0x19E, 0x3456);         // and low word
    memory.write32(0x1F801450, 0x12345678);             // unmodelled I/O word

    struct Case {
        int width;
        std::uint32_t address;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {32, 0x100, 0x44332211},
        {32, 0x101, 0x55443322},          // unaligned RAM: four bytes little-endian
        {16, 0x101, 0x3322},              // odd RAM halfword is allowed
        {8, 0x80000102, 0x33},
        {16, 0x1FFFFE, 0xFFEE},
        {16, 0x1FFFFF, 0xABFF},           // high byte from the register space
        {32, 0x1FFFFE, 0x00ABFFEE},       // unaligned across the end of RAM
        {32, 0x9F800010, 0xDEADBEEF},
        {16, 0x1F800012, 0xDEAD},
        {8, 0x1F800011, 0xBE},
        {16, 0x1F90019C, 0x0012},
        {8, 0x1F90019E, 0x56},
        {8, 0x1F90019F, 0x34},
        {32, 0x1F90019C, 0x34560012},     // two SPU2 registers, low one first
        {32, 0x1F801450, 0x12345678},
        {8, 0x1F801451, 0x56},
        {16, 0x1F801452, 0x1234},
        {32, 0x1F801460, 0},              // never written
        {32, 0x1F801078, 1},              // interrupt control starts at 1
        {32, 0xBFC00000, 0},              // outside the I/O pages: composed from bytes
    };
    for (const Case& c : cases) {
        // Narrow results are widened to 32 bits without sign extension, so one `expected` column
        // serves all three widths.
        std::uint32_t got = c.width == 8 ? memory.read8(c.address)
                          : c.width == 16 ? memory.read16(c.address)
                                          : memory.read32(c.address);
        EXPECT_EQ(got, c.expected) << "read" << c.width << " 0x" << std::hex << c.address;
    }
}

TEST(IopMemoryAccess, IoAddressPages) {
    // The boundaries fall on 4 KB pages. 0x1D000FFC is the last word of an I/O page and 0x1D001000
    // is already outside, while the scratchpad page ending at 0x1F800FFC does not count as I/O
    // although its neighbour at 0x1F801000 does.
    const std::pair<std::uint32_t, bool> cases[] = {
        {0x1D000000, true},  {0x1D000FFC, true},  {0x1D001000, false}, {0x1F800FFC, false},
        {0x1F801000, true},  {0xBF801070, true},  {0x1F8FFFFC, true},  {0x1F900000, true},
        {0x1F9FFFFC, true},  {0x1FA00000, false}, {0x00001000, false},
    };
    for (const auto& [address, io] : cases) EXPECT_EQ(isIoAddress(address), io) << std::hex << address;
}

// A byte written to a 32-bit register is merged into the current word, and the merged word then
// follows that register's own write rule. For status 0x0000F3F0, writing 0x0F to byte 1 merges to
// 0x00000FF0; the status rule ANDs this with the old value and leaves 0x000003F0. The mask simply
// takes the merged word. Merging zeros into the untouched bytes instead would clear unrelated
// status bits.
TEST(IopMemoryAccess, ByteWritesIntoRegistersReadModifyWrite) {
    struct Case {
        const char* what;
        std::uint32_t address;
        std::uint8_t value;
        std::uint32_t word;  // the word the byte lands in
        std::uint32_t before;
        std::uint32_t after;
    };
    const Case cases[] = {
        {"plain register", 0x1F801451, 0xAA, 0x1F801450, 0x12345678, 0x1234AA78},
        {"status byte 1 written 0", kIopInterruptStatus + 1, 0x00, kIopInterruptStatus, 0xFFFFFFFF, 0xFFFF00FF},
        {"status byte 1 keeps 1s", kIopInterruptStatus + 1, 0x0F, kIopInterruptStatus, 0x0000F3F0, 0x000003F0},
        {"status byte 3", kIopInterruptStatus + 3, 0x80, kIopInterruptStatus, 0xFF0000FF, 0x800000FF},
        {"mask byte 2", kIopInterruptMask + 2, 0xAB, kIopInterruptMask, 0x11223344, 0x11AB3344},
        {"control byte 0", kIopInterruptControl, 0x02, kIopInterruptControl, 1, 0},
    };
    for (const Case& c : cases) {
        IopMemory memory;
        // The interrupt words are seeded through their fields because a write to the status
        // register can only clear bits, so write32 could not set up the starting value.
        if (c.word == kIopInterruptStatus) memory.interruptStatus = c.before;
        else if (c.word == kIopInterruptMask) memory.interruptMask = c.before;
        else if (c.word == kIopInterruptControl) memory.interruptControl = c.before;
        else memory.write32(c.word, c.before);
        memory.write8(c.address, c.value);
        EXPECT_EQ(memory.read32(c.word), c.after) << c.what;
        // Interrupt words live in their own fields. An entry in the register map as well would be
        // a second copy that could drift from the field, so only the plain register may appear
        // there.
        EXPECT_EQ(memory.registers.count(c.word), c.word == 0x1F801450 ? 1u : 0u) << c.what;
    }

    // A byte into the SPU2 window replaces one half of its 16-bit register.
    IopMemory memory;
    memory.write16(0x1F900000 + 0x180, 0x0012);
    memory.write8(0x1F900000 + 0x181, 0xAB);
    EXPECT_EQ(memory.read16(0x1F900180), 0xAB12);
    memory.write8(0x1F900000 + 0x180, 0xCD);
    EXPECT_EQ(memory.read16(0x1F900180), 0xABCD);
}

TEST(IopMemoryAccess, ByteWriteToTheDataPortStoresOneWord) {
    IopMemory memory;
    Spu2& spu = *memory.spu2;
    spu.setTransferAddress(0, 0x100);
    spu.soundRam[0x100] = 0x1234;
    spu.soundRam[0x101] = 0x5678;
    // The untouched half comes from the sound RAM word at the transfer address: 0x1234 with its
    // low byte replaced is 0x12AB. The address moves by one 16-bit word for the whole byte write.
    // If the read needed for the merge advanced it too, the result would be 0x102 and the next
    // upload would skip a word.
    memory.write8(0x1F900000 + kSpu2DataPort, 0xAB);
    EXPECT_EQ(spu.soundRam[0x100], 0x12AB);
    EXPECT_EQ(spu.soundRam[0x101], 0x5678);
    EXPECT_EQ(spu.transferAddress(0), 0x101u);
    EXPECT_EQ(spu.dataPortWrites[0], 1u);
}

TEST(IopMemoryAccess, InterruptWords) {
    struct Case {
        std::uint32_t address;
        std::uint32_t value;
        std::uint32_t status, mask, control;
    };
    // Each starts from status 0xF0F0, mask 0, control 1.
    const Case cases[] = {
        {kIopInterruptStatus, 0xFF00, 0xF000, 0, 1},
        {kIopInterruptStatus, 0xFFFFFFFF, 0xF0F0, 0, 1},
        {kIopInterruptStatus, 0, 0, 0, 1},
        {kIopInterruptMask, 0x12345678, 0xF0F0, 0x12345678, 1},
        {kIopInterruptControl, 0xFFFFFFFE, 0xF0F0, 0, 0},
        {kIopInterruptControl, 3, 0xF0F0, 0, 1},
        {0xBF801074, 7, 0xF0F0, 7, 1},
    };
    for (const Case& c : cases) {
        IopMemory memory;
        memory.interruptStatus = 0xF0F0;
        memory.write32(c.address, c.value);
        EXPECT_EQ(memory.interruptStatus, c.status) << std::hex << c.address << " " << c.value;
        EXPECT_EQ(memory.interruptMask, c.mask);
        EXPECT_EQ(memory.interruptControl, c.control);
        EXPECT_TRUE(memory.registers.empty());
        // The comparison uses the address as given, so the alias 0xBF801074 matches neither
        // constant and falls through to the mask, which is the register it reaches.
        EXPECT_EQ(memory.read32(c.address), c.address == kIopInterruptStatus ? c.status
                                            : c.address == kIopInterruptControl ? c.control
                                                                                : c.mask);
    }
}

TEST(IopMemoryDma, WordCount) {
    // The two 16-bit halves of BCR are multiplied, each counting as at least 1: 0x00030010 gives 3
    // * 0x10 = 0x30 words. The result is then limited to the whole words left in RAM, (0x200000 -
    // ramOffset) / 4. That limit comes last, so at offset 0x1FFFFE the count is 0 even though the
    // product is never below 1.
    struct Case {
        std::uint32_t bcr, ramOffset, words;
    };
    const Case cases[] = {
        {0x00000000, 0, 1},               // 0 counts as 1 in both halves
        {0x00010010, 0, 0x10},
        {0x00000010, 0, 0x10},
        {0x00030000, 0, 3},
        {0x00030010, 0, 0x30},
        {0xFFFFFFFF, 0, 0x80000},         // clamped to the whole of RAM
        {0x00010010, 0x1FFFFC, 1},        // clamped at the end of RAM
        {0x00010010, 0x1FFFF0, 4},
        {0x00010010, 0x1FFFFE, 0},        // not even one whole word left
        {0x00000000, 0x1FFFFE, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spuDmaWordCount(c.bcr, c.ramOffset), c.words) << std::hex << c.bcr << " " << c.ramOffset;
}

TEST(IopMemoryDma, ChcrWriteOrderCancelStoreStart) {
    // Bit 24 of CHCR is the running bit. Writing it set starts a transfer whatever was held
    // before; writing it clear cancels only if the held value had it set. The held value therefore
    // has to be examined before the new one replaces it. A restart over a running channel does not
    // cancel, so words already queued in the SPU2 survive.
    struct Case {
        const char* what;
        std::optional<std::uint32_t> held;
        std::uint32_t written;
        bool cancels;
        bool starts;
    };
    const Case cases[] = {
        {"first start", std::nullopt, 0x01000201, false, true},
        {"stop a running channel", 0x01000201, 0x00000201, true, false},
        {"stop an idle channel", 0x00000201, 0x00000200, false, false},
        {"no entry yet", std::nullopt, 0x00000200, false, false},
        {"restart while running", 0x01000201, 0x01000201, false, true},
    };
    for (const std::uint32_t chcr : {kIopSpu2DmaCore0Chcr, kIopSpu2DmaCore1Chcr}) {
        const std::uint32_t core = chcr == kIopSpu2DmaCore0Chcr ? 0 : 1;
        for (const Case& c : cases) {
            IopMemory memory;
            if (c.held) memory.registers[chcr] = *c.held;
            // A stream in flight shows whether the SPU2 transfer was cancelled.
            memory.spu2->cores[core].dmaActive = true;
            memory.spu2->cores[core].dmaQueue.push(0x12345678);
            memory.write32(chcr, c.written);
            EXPECT_EQ(memory.spu2->cores[core].dmaQueue.empty(), c.cancels) << c.what << " core " << core;
            EXPECT_EQ(memory.pendingEvent.has_value(), c.starts) << c.what << " core " << core;
            EXPECT_EQ(memory.registers.at(chcr), c.written) << c.what;
            // Core 0 is DMA channel 36 and core 1 is channel 40. Busy follows the stored CHCR, so
            // it agrees with `starts` here.
            EXPECT_EQ(memory.spuDmaBusy(36 + 4 * core), c.starts) << c.what;
        }
    }
}

TEST(IopMemoryDma, StartMovesWordsAndAdvancesMadr) {
    // MADR ends at the start address plus 4 bytes per word moved, within the 2 MB of RAM: 0x20
    // words from 0x2000 end at 0x2080, and one word from 0x1FFFFC ends at 0x200000, which wraps to
    // 0. A transfer clamped to no words leaves MADR where it was. Absent registers act as 0, which
    // for BCR still means one word.
    struct Case {
        const char* what;
        std::optional<std::uint32_t> madr;
        std::optional<std::uint32_t> bcr;
        std::uint32_t words;
        std::uint32_t madrAfter;
    };
    const Case cases[] = {
        {"no BCR moves one word", 0x1000, std::nullopt, 1, 0x1004},
        {"no MADR starts at 0", std::nullopt, 0x00010004, 4, 0x10},
        {"blocks times count", 0x2000, 0x00020010, 0x20, 0x2080},
        {"segment bits in MADR", 0x80002000, 0x00010001, 1, 0x2004},
        {"top of RAM wraps to 0", 0x1FFFFC, 0x00010010, 1, 0},
        {"two bytes short of the end", 0x1FFFFE, 0x00010010, 0, 0x1FFFFE},
    };
    for (const Case& c : cases) {
        IopMemory memory;
        // Setting the low bit makes the first byte of each word nonzero, so data that arrived can
        // be told from sound RAM that was never filled.
        for (std::uint32_t i = 0; i < kIopRamSize; i += 4) memory.ram[i] = static_cast<std::uint8_t>(i >> 2) | 1;
        if (c.madr) memory.registers[kCore0Madr] = *c.madr;
        if (c.bcr) memory.registers[kCore0Bcr] = *c.bcr;
        memory.spu2->setTransferAddress(0, 0x4000);
        memory.write32(kIopSpu2DmaCore0Chcr, 0x01000201);  // RAM to SPU2
        EXPECT_EQ(memory.registers.at(kCore0Madr), c.madrAfter) << c.what;
        // The transfer address counts 16-bit units, so each 32-bit DMA word advances it by 2.
        EXPECT_EQ(memory.spu2->transferAddress(0), 0x4000 + 2 * c.words) << c.what;
        const std::uint32_t r = c.madr.value_or(0) & 0x1FFFFF;
        if (c.words > 0) {
            EXPECT_EQ(memory.spu2->soundRam[0x4000], memory.ram[r] | (memory.ram[r + 1] << 8)) << c.what;
        }
        EXPECT_EQ(memory.spu2->statistics().dmaBytes, 4u * c.words) << c.what;
        // Even the row that moves no words must leave an event. Completion clears the running bit,
        // so without the event a caller waiting for it would see the channel busy indefinitely.
        ASSERT_TRUE(memory.pendingEvent) << c.what;
        EXPECT_EQ(*memory.pendingEvent, (IopMemoryEvent{36, 64})) << c.what;
    }
}

TEST(IopMemoryDma, SpuToRamIsJournalledAndMarked) {
    IopMemory memory;
    std::vector<IopUndoEntry> journal;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    memory.journal = &journal;
    memory.writtenRanges = &ranges;
    // Poking the array directly bypasses the written marks. The journal should therefore save the
    // old byte 0x77 together with an old mark of 0, and undo needs both to restore the earlier
    // state.
    memory.ram[0x3000] = 0x77;
    memory.spu2->soundRam[0x10] = 0xBEEF;
    memory.spu2->setTransferAddress(1, 0x10);
    memory.registers[kCore1Madr] = 0x3000;
    memory.registers[kCore1Bcr] = 0x00010008;
    // Bit 0 is clear, so data flows from the SPU2 into RAM. BCR asks for 1 * 8 words, which is 32
    // bytes, and the whole transfer is recorded as one journal entry and one range rather than one
    // per word.
    memory.write32(kIopSpu2DmaCore1Chcr, 0x01000200);  // SPU2 to RAM

    EXPECT_EQ(memory.read16(0x3000), 0xBEEF);
    EXPECT_TRUE(memory.isWritten(0x3000, 32));
    EXPECT_FALSE(memory.isWritten(0x3020, 1));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].address, 0x3000u);
    ASSERT_EQ(journal[0].oldBytes.size(), 32u);
    EXPECT_EQ(journal[0].oldBytes[0], 0x77);
    EXPECT_EQ(journal[0].oldWritten[0], 0);
    EXPECT_EQ(ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x3000, 32}}));
    EXPECT_EQ(memory.registers.at(kCore1Madr), 0x3020u);
    EXPECT_EQ(memory.takePendingEvent(), (IopMemoryEvent{40, 64}));
}

TEST(IopMemoryDma, PendingEventCompletionAndBusy) {
    IopMemory memory;
    // The delay is two cycles per word with a floor of 64: 20 words would give 40 and are raised
    // to 64, while 100 words give 200.
    memory.registers[kCore0Bcr] = 0x00010014;  // 20 words: 64 cycles
    memory.write32(kIopSpu2DmaCore0Chcr, 0x01000201);
    memory.registers[kCore0Bcr] = 0x00010064;  // 100 words: 200 cycles
    memory.write32(kIopSpu2DmaCore0Chcr, 0x01000201);
    // The second start replaced the first event before it was taken.
    EXPECT_EQ(memory.takePendingEvent(), (IopMemoryEvent{36, 200}));
    EXPECT_FALSE(memory.takePendingEvent());

    // Taking the event only hands over the schedule. The channel and the SPU2 core both stay busy
    // until completeSpuDma runs, which clears bit 24 and keeps the other CHCR bits, turning
    // 0x01000201 into 0x00000201.
    EXPECT_TRUE(memory.spuDmaBusy(36));
    EXPECT_FALSE(memory.spuDmaBusy(40));  // no entry
    EXPECT_FALSE(memory.spuDmaBusy(37));
    EXPECT_TRUE(memory.spu2->cores[0].dmaActive);
    EXPECT_NE(memory.spu2->reg(0, kSpu2Status) & kSpu2StatusDmaBusy, 0);

    memory.completeSpuDma(37);  // not a channel: nothing
    EXPECT_TRUE(memory.spuDmaBusy(36));
    memory.completeSpuDma(36);
    EXPECT_FALSE(memory.spuDmaBusy(36));
    EXPECT_EQ(memory.registers.at(kIopSpu2DmaCore0Chcr), 0x00000201u);
    EXPECT_FALSE(memory.spu2->cores[0].dmaActive);
    EXPECT_EQ(memory.spu2->reg(0, kSpu2Status) & kSpu2StatusDmaBusy, 0);

    memory.completeSpuDma(40);  // creates core 1's entry, cleared
    EXPECT_EQ(memory.registers.at(kIopSpu2DmaCore1Chcr), 0u);
    EXPECT_FALSE(memory.spuDmaBusy(40));
}

TEST(IopMemoryDma, TraceRuleAndLine) {
    // Only a null pointer means off. Any string switches tracing on, including an empty one and
    // "0".
    EXPECT_FALSE(iopDmaTraceRequested(nullptr));
    EXPECT_TRUE(iopDmaTraceRequested(""));
    EXPECT_TRUE(iopDmaTraceRequested("0"));
    // The arguments are core, CHCR, RAM address, word count and BCR, which is not the printed
    // order. toSpu is taken from bit 0 of CHCR.
    EXPECT_EQ(spuDmaTraceLine(1, 0x01000201, 0x1FFFFC, 1, 0x00010010),
              "[iopmem:spudma] core=1 toSpu=1 ramAddress=0x001ffffc words=1 chcr=0x01000201 bcr=0x00010010\n");
}

TEST(IopMemoryReplay, AccessesOutsideRamFollowTheTrace) {
    // A recorded access holds address, size, value, direction and step. The address is compared
    // with its segment bits intact, so 0x1F801074 does not match 0xBF801074. The step counts only
    // when the cursor has a step pointer. A read returns the recorded value even on a mismatch,
    // which lets the run carry on while the flag keeps the failure.
    struct Case {
        const char* what;
        IopReplayAccess expected;
        bool withStep;
        bool mismatch;
        std::uint32_t readValue;
    };
    // Each case runs one access: read32(0xBF801074) when `expected.write` is false, otherwise
    // write32(0xBF801074, 5).
    const Case cases[] = {
        {"matching write", {0xBF801074, 4, 5, true, 0}, false, false, 0},
        {"write of another value", {0xBF801074, 4, 6, true, 0}, false, true, 0},
        {"write under the physical address", {0x1F801074, 4, 5, true, 0}, false, true, 0},
        {"matching read", {0xBF801074, 4, 0x1234, false, 0}, false, false, 0x1234},
        {"read of another size", {0xBF801074, 2, 0x1234, false, 0}, false, true, 0x1234},
        {"read at the right step", {0xBF801074, 4, 9, false, 41}, true, false, 9},
        {"read at the wrong step", {0xBF801074, 4, 9, false, 40}, true, true, 9},
    };
    for (const Case& c : cases) {
        IopMemory memory;
        const std::vector<IopReplayAccess> trace{c.expected};
        const std::uint64_t step = 41;
        IopReplayCursor cursor{&trace, c.withStep ? &step : nullptr, 0, false};
        memory.replay = &cursor;
        if (c.expected.write) {
            memory.write32(0xBF801074, 5);
        } else {
            EXPECT_EQ(memory.read32(0xBF801074), c.readValue) << c.what;
        }
        // The cursor moves on after a mismatch too, so one differing access does not shift the
        // pairing of those that follow.
        EXPECT_EQ(cursor.position, 1u) << c.what;
        EXPECT_EQ(cursor.mismatch, c.mismatch) << c.what;
        EXPECT_EQ(memory.interruptMask, 0u) << c.what;  // no device is reached
        EXPECT_TRUE(memory.registers.empty()) << c.what;
    }
}

TEST(IopMemoryReplay, WidthsExhaustionAndRam) {
    IopMemory memory;
    const std::vector<IopReplayAccess> trace{
        {0x1F801000, 1, 0x1FF, false, 0},  // read8 gets the low byte
        {0x1F801002, 2, 0xABCD, true, 0},  // write16 compared zero-extended
        {0x1F900000, 2, 0x7777, false, 0}, // even the SPU2 window is replayed
    };
    IopReplayCursor cursor{&trace, nullptr, 0, false};
    memory.replay = &cursor;
    EXPECT_EQ(memory.read8(0x1F801000), 0xFF);
    memory.write16(0x1F801002, 0xABCD);
    EXPECT_EQ(memory.read16(0x1F900000), 0x7777);
    EXPECT_FALSE(cursor.mismatch);

    memory.write32(0x100, 0x11223344);  // RAM stays live under replay
    memory.write8(0x104, 0x55);
    EXPECT_EQ(memory.read32(0x100), 0x11223344u);
    EXPECT_EQ(memory.read8(0x104), 0x55);
    EXPECT_EQ(cursor.position, 3u);

    // With the trace used up there is no value to return, so the read gives 0, sets the flag and
    // leaves the position at the end.
    EXPECT_EQ(memory.read32(0x1F801000), 0u);  // past the end of the trace
    EXPECT_TRUE(cursor.mismatch);
    EXPECT_EQ(cursor.position, 3u);

    // A cursor without a trace behaves like an exhausted one. The write is dropped: reaching the
    // live register would have merged to 0 and cleared the status from 0xFF.
    IopReplayCursor empty;
    memory.replay = &empty;
    memory.interruptStatus = 0xFF;
    memory.write8(0x1F801070, 0);
    EXPECT_TRUE(empty.mismatch);
    EXPECT_EQ(memory.interruptStatus, 0xFFu);
}

TEST(IopMemoryWritten, RangesCodeWatchAndJournal) {
    IopMemory memory;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    std::vector<IopUndoEntry> journal;
    memory.writtenRanges = &ranges;
    memory.journal = &journal;
    // Watching works on 4-byte words, numbered by offset / 4, so 0x1008 is word 0x402.
    memory.watchCode(0x1008, 4, true);     // one word
    memory.watchCode(0x80002000, 8, true); // two words, through an alias

    memory.write16(0xFFE, 0xAAAA);         // words 0x3FF: no hit
    EXPECT_FALSE(memory.codeWatchHit);
    const std::uint8_t twelve[12] = {};
    memory.writeBlock(0x1000, twelve, 12); // words 0x400, 0x401, 0x402: the third is watched
    EXPECT_TRUE(memory.codeWatchHit);
    // The hit reports the watched word that was touched, not the start of the write at 0x1000.
    EXPECT_EQ(memory.codeWatchHitAddress, 0x1008u);
    memory.write32(0x2004, 1);             // a later hit keeps the first address
    EXPECT_EQ(memory.codeWatchHitAddress, 0x1008u);

    memory.clearCodeWatch();
    EXPECT_FALSE(memory.codeWatchHit);
    memory.write32(0x2004, 1);
    EXPECT_FALSE(memory.codeWatchHit);     // the bitmap went with it

    memory.watchCode(0x2000, 8, true);
    // Unwatching the first word must leave its neighbour watched. The write to 0x2007 then hits
    // and is reported as 0x2004, the start of its word.
    memory.watchCode(0x2000, 4, false);
    memory.write8(0x2003, 1);
    EXPECT_FALSE(memory.codeWatchHit);
    memory.write8(0x2007, 1);
    EXPECT_EQ(memory.codeWatchHitAddress, 0x2004u);

    EXPECT_EQ(ranges.front(), (std::pair<std::uint32_t, std::uint32_t>{0xFFE, 2}));
    EXPECT_EQ(ranges[1], (std::pair<std::uint32_t, std::uint32_t>{0x1000, 12}));
    // Each RAM write adds one range and one journal entry, so equal indexes describe the same
    // write. Entries 2 and 3 are the two writes to 0x2004: the first saves zeros, the second saves
    // the 1 and the marks left by the first.
    ASSERT_EQ(journal.size(), ranges.size());
    EXPECT_EQ(journal[0].address, 0xFFEu);
    EXPECT_EQ(journal[2].oldBytes, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(journal[3].oldBytes, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(journal[3].oldWritten, (std::vector<std::uint8_t>{1, 1, 1, 1}));

    // Out-of-range ranges change nothing.
    const std::size_t before = ranges.size();
    memory.markWritten(0x200000, 1);
    memory.markWritten(0x1FFFFF, 2);
    memory.markWritten(0x1000, 0);
    memory.journalWrite(0x1FFFFF, 2);
    EXPECT_EQ(ranges.size(), before);
    EXPECT_EQ(journal.size(), before);
}

TEST(IopMemoryWritten, CodeWatchLengthThatWrapsStopsAtTheEndOfRam) {
    // In these rows address + length overflows 32 bits. For 0x100 + 0xFFFFFF00 the sum is 0, and
    // an end computed that way would lie before the start and watch nothing. The range has to run
    // to the end of RAM instead, beginning with the word that contains the address, which is word
    // 0 for address 1.
    struct Case {
        std::uint32_t address;
        std::uint32_t length;
        std::uint32_t firstWatched;
    };
    const Case cases[] = {
        {0x100, 0xFFFFFF00, 0x100},  // p + length is exactly 2^32
        {0x1, 0xFFFFFFFF, 0x0},
        {0x1FFFF0, 0xFFFFFFF0, 0x1FFFF0},
        {0x1FFFFC, 0xFFFFFFFF, 0x1FFFFC},
    };
    for (const Case& c : cases) {
        IopMemory memory;
        memory.watchCode(c.address, c.length, true);
        // Word 0 has no predecessor to probe, and subtracting 4 would wrap the unsigned address.
        if (c.firstWatched >= 4) {
            memory.write32(c.firstWatched - 4, 1);
            EXPECT_FALSE(memory.codeWatchHit) << std::hex << c.address;
        }
        memory.write32(0x1FFFFC, 1);
        EXPECT_TRUE(memory.codeWatchHit) << std::hex << c.address;
        // The hit address keeps the first hit, here 0x1FFFFC. Clearing drops the flag and the
        // bitmap, so the range must be watched again before a hit at its first word can be
        // recorded.
        memory.clearCodeWatch();
        memory.watchCode(c.address, c.length, true);
        memory.write8(c.firstWatched, 1);
        EXPECT_EQ(memory.codeWatchHitAddress, c.firstWatched) << std::hex << c.address;
    }
    IopMemory memory;
    memory.watchCode(0x200000, 4, true);
    memory.watchCode(0x1000, 0, true);
    memory.write32(0x1000, 1);
    EXPECT_FALSE(memory.codeWatchHit);
}

TEST(IopMemory, CStringAndReset) {
    IopMemory memory;
    const char text[] = "abc";
    // sizeof includes the terminating zero, which is what stops the first read at "abc". The
    // second read stops at its limit of 2, and the third starts on the terminator itself.
    memory.writeBlock(0x80000500, text, sizeof text);
    EXPECT_EQ(memory.readCString(0x500, 64), "abc");
    EXPECT_EQ(memory.readCString(0x500, 2), "ab");
    EXPECT_EQ(memory.readCString(0x503, 64), "");

    // From here each piece of state is moved away from its initial value, because a reset that
    // skipped one would otherwise go unnoticed. The two assertions before the reset confirm that a
    // watch hit and a pending event really exist.
    std::vector<IopUndoEntry> journal;
    memory.journal = &journal;
    memory.write32(0x1F801450, 9);
    memory.interruptStatus = 5;
    memory.interruptMask = 6;
    memory.interruptControl = 0;
    memory.write32(0x1F800000, 1);
    memory.spu2->soundRam[3] = 3;
    memory.watchCode(4, 4, true);
    memory.write32(4, 1);
    memory.registers[kCore0Bcr] = 1;
    memory.write32(kIopSpu2DmaCore0Chcr, 0x01000201);
    memory.allocate(16, 0);
    ASSERT_TRUE(memory.codeWatchHit);
    ASSERT_TRUE(memory.pendingEvent);

    memory.reset();
    EXPECT_FALSE(memory.isWritten(0x500, 1));
    EXPECT_EQ(memory.read32(0x500), 0u);
    EXPECT_EQ(memory.read32(0x1F800000), 0u);
    EXPECT_TRUE(memory.registers.empty());
    EXPECT_TRUE(memory.heapBlocks.empty());
    EXPECT_EQ(memory.interruptStatus, 0u);
    EXPECT_EQ(memory.interruptMask, 0u);
    EXPECT_EQ(memory.interruptControl, 1u);
    EXPECT_FALSE(memory.pendingEvent);
    EXPECT_EQ(memory.spu2->soundRam[3], 0);
    EXPECT_FALSE(memory.spu2->cores[0].dmaActive);
    EXPECT_FALSE(memory.codeWatchHit);
    // Because the address outlives the reset, it means something only while codeWatchHit is true.
    EXPECT_EQ(memory.codeWatchHitAddress, 4u);  // kept
    EXPECT_EQ(memory.journal, &journal);        // attachments stay
    memory.write32(4, 1);
    EXPECT_FALSE(memory.codeWatchHit);          // the bitmap was cleared
}

}  // namespace
}  // namespace korvo::iop
