/*
 * Drives an SPU2 model through its registers, DMA calls and clock, and checks the state each step
 * leaves behind. Chips come from makeSpu, and table tests that touch a chip build a new one for
 * each row, so no row sees an earlier row's writes. Register writes set up a core first
 * (attributes, transfer address, IRQ address, auto-DMA bit), and the transfers and IRQ checks that
 * follow act on that setup. Many checks read the public fields directly, because reading the data
 * port through readRegister moves the transfer address. Expected values are worked out from word
 * counts, bit masks and the 768-cycle sample period.
 */
#include "lift/iop/machine/spu2.h"
#include "tests/iop/spu2_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvo::iop {
namespace {

using test::makeSpu;

// Bytes run 1, 8, 15 and so on, modulo 256. Neighbouring bytes always differ by 7, so no halfword
// built from two of them is 0. The auto-DMA test depends on this to tell an absent sample from a
// real one.
std::vector<std::uint8_t> pattern(std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return data;
}

// Joins two bytes with the low byte first, the order in which DMA data enters sound memory. For
// pattern data, halfword 0 is 0x01 | 0x08 << 8 = 0x0801.
std::uint16_t halfword(const std::vector<std::uint8_t>& data, std::size_t k) {
    return static_cast<std::uint16_t>(data[2 * k] | (data[2 * k + 1] << 8));
}

// Core 1 repeats core 0's registers 0x400 higher, except in the block from 0x760, where each core
// owns 0x28 bytes in turn. So 0x59A is core 1's 0x19A, but 0x798 - 0x28 = 0x770 is core 1's field
// 0x770. From 0x7B0 the plain rule applies again: 0x7B0 - 0x400 = 0x3B0.
TEST(Spu2Registers, OffsetToCoreAndField) {
    const std::pair<std::uint32_t, Spu2RegisterSlot> cases[] = {
        {0x000, {0, 0x000}}, {0x17E, {0, 0x17E}}, {0x19A, {0, 0x19A}}, {0x344, {0, 0x344}},
        {0x3FE, {0, 0x3FE}}, {0x400, {1, 0x000}}, {0x59A, {1, 0x19A}}, {0x5AC, {1, 0x1AC}},
        {0x744, {1, 0x344}}, {0x75E, {1, 0x35E}}, {0x760, {0, 0x760}}, {0x786, {0, 0x786}},
        {0x788, {1, 0x760}}, {0x798, {1, 0x770}}, {0x7AE, {1, 0x786}}, {0x7B0, {1, 0x3B0}},
    };
    for (const auto& [offset, slot] : cases) {
        EXPECT_EQ(spu2RegisterSlot(offset), slot) << std::hex << offset;
        // The two functions must be exact inverses on these offsets, since other tests build core
        // 1 offsets with spu2RegisterOffset and write through them.
        EXPECT_EQ(spu2RegisterOffset(slot.core, slot.field), offset) << std::hex << offset;
    }
}

// Odd offsets and offsets from 0x800 up are outside the register map. A write to one must store
// nothing and a read must give 0, even for 0xFFFFFFFE, which is even but far too large to index
// the image.
TEST(Spu2Registers, BadOffsetsAreIgnored) {
    auto spu = makeSpu();
    const auto image = spu->registerImage;
    for (const std::uint32_t offset : {0x341u, 0x001u, 0x800u, 0x802u, 0xFFFFFFFEu}) {
        spu->writeRegister(offset, 0xFFFF);
        EXPECT_EQ(spu->readRegister(offset), 0) << std::hex << offset;
    }
    EXPECT_EQ(spu->registerImage, image);
    // 0x341 sits inside the end-flag register, where a valid write would clear flags. The
    // untouched mask shows that an offset is rejected before any side effect runs, not just before
    // the store.
    EXPECT_EQ(spu->cores[0].endFlags, kSpu2VoiceMask);
}

// Each row writes one register and reads one, often a different one, to catch effects that spread.
// Voice registers take 16 bytes per voice, so 0x010 is voice 1's left volume and 0x01C its current
// left volume. A fixed volume is doubled into the current one: 0x1234 gives 0x2468, and 0x7FFF
// gives 0xFFFE because only 16 bits are kept. With bit 15 set the value selects a sweep, and the
// current volume stays as it was.
TEST(Spu2Registers, WriteEffectsAndReadBack) {
    struct Case {
        const char* what;
        std::uint32_t offset;
        std::uint16_t value;
        std::uint32_t readOffset;
        std::uint16_t readBack;
    };
    const Case cases[] = {
        {"fixed voice volume doubles", 0x010, 0x1234, 0x01C, 0x2468},
        {"voice volume reads its image", 0x010, 0x1234, 0x010, 0x1234},
        {"volume doubling wraps at 16 bits", 0x012, 0x7FFF, 0x01E, 0xFFFE},
        {"sweep leaves the current volume", 0x010, 0x8001, 0x01C, 0x0000},
        {"envelope level keeps 15 bits", 0x02A, 0xFFFF, 0x02A, 0x7FFF},
        {"current volume written directly", 0x17C, 0x8000, 0x17C, 0x8000},
        {"pitch is an image", 0x004, 0xFFFF, 0x004, 0xFFFF},
        {"core 1 voice volume", 0x410, 0x0100, 0x41C, 0x0200},
        {"end flags low half clear", 0x340, 0x1234, 0x340, 0x0000},
        {"end flags high half clear", 0x342, 0x0001, 0x342, 0x0000},
        {"end flags keep the other half", 0x340, 0x0000, 0x342, 0x00FF},
        {"core 1 end flags", 0x740, 0x0000, 0x740, 0x0000},
        {"core 0 end flags untouched by core 1", 0x740, 0x0000, 0x340, 0xFFFF},
        {"master volume left", 0x760, 0x1000, 0x770, 0x2000},
        {"master volume right", 0x762, 0x0001, 0x772, 0x0002},
        {"core 1 master volume", 0x788, 0x0300, 0x798, 0x0600},
        {"core 1 master leaves core 0's", 0x788, 0x0300, 0x770, 0x0000},
        {"current master volume is read-only", 0x770, 0x1111, 0x770, 0x0000},
        {"IRQ flags are an image", 0x7C2, 0x000C, 0x7C2, 0x000C},
    };
    for (const Case& c : cases) {
        auto spu = makeSpu();
        spu->writeRegister(c.offset, c.value);
        EXPECT_EQ(spu->readRegister(c.readOffset), c.readBack) << c.what;
        // The image keeps the raw written value even where the read-back differs. Writing 0x1111
        // to 0x770 leaves 0x1111 in the image while the register still reads 0. Registers are
        // halfwords, hence the offset divided by 2.
        EXPECT_EQ(spu->registerImage[c.offset / 2], c.value) << c.what;
    }

    auto spu = makeSpu();
    spu->writeRegister(0x010, 0x8001);
    // For a sweep the raw setting must survive in the voice, as later steps decode direction and
    // rate from it, and the wait counter starts at 0.
    EXPECT_EQ(spu->cores[0].voices[1].volumeLeft.setting, 0x8001);
    EXPECT_EQ(spu->cores[0].voices[1].volumeLeft.counter, 0u);
    // Each voice has 12 bytes of addresses: start at +0, loop at +4 and next at +8, each a high
    // halfword followed by a low one. Writing either half of the loop address must mark it as set
    // by register, so one voice gets only the high half and another only the low half.
    spu->writeRegister(0x1C0 + 12 * 5 + 4, 0x0001);  // voice 5's loop address, high word
    spu->writeRegister(0x1C0 + 12 * 6 + 6, 0x1000);  // voice 6's, low word
    spu->writeRegister(0x1C0 + 12 * 7 + 0, 0x1000);  // voice 7's start address: no effect
    // The last voice of the second core, at the far end of the table: 12 * 23 + 12 = 0x120 bytes,
    // so the table stops at 0x2E0, where the next register pair begins.
    spu->writeRegister(0x400 + 0x1C0 + 12 * 23 + 6, 0x1000);
    for (std::uint32_t v = 0; v < kSpu2VoiceCount; ++v)
        EXPECT_EQ(spu->cores[0].voices[v].loopSetByRegister, v == 5 || v == 6) << v;
    EXPECT_TRUE(spu->cores[1].voices[23].loopSetByRegister);

    for (const std::uint32_t offset : {0x2E0u, 0x2E2u, 0x33Cu}) {
        // Set to a nonzero position first, because a new chip starts at 0 and a missing reset
        // would go unseen. Both halves of the pair at 0x2E0 rewind it, and so does 0x33C.
        spu->cores[0].reverbPosition = 9;
        spu->writeRegister(offset, 0);
        EXPECT_EQ(spu->cores[0].reverbPosition, 0u) << std::hex << offset;
    }
    spu->cores[0].reverbPosition = 9;
    spu->writeRegister(0x2E4, 0);  // another reverb address: position stays
    EXPECT_EQ(spu->cores[0].reverbPosition, 9u);
}

// Key writes only collect bits in two pending 24-bit masks per core. A key-on takes precedence
// over a key-off for the same voice in whichever order they arrive, while bits of other voices are
// left alone.
TEST(Spu2Registers, KeyMasks) {
    struct Write {
        std::uint32_t offset;
        std::uint16_t value;
    };
    struct Case {
        const char* what;
        std::vector<Write> writes;
        std::uint32_t on, off;
    };
    // Row three traced: the key-off write leaves 0x0C pending, then key-on 0x08 removes its own
    // bit from that mask, so on = 0x08 and off = 0x04. In the high word, 0xFFFF << 16 is cut to 24
    // bits, giving 0xFF0000 for voices 16 to 23. Repeated writes are ORed together, so 1 and then
    // 2 leave 3.
    const Case cases[] = {
        {"on then off: on wins", {{0x1A0, 0x0008}, {0x1A4, 0x0008}}, 0x000008, 0},
        {"off then on: on wins", {{0x1A4, 0x0008}, {0x1A0, 0x0008}}, 0x000008, 0},
        {"other voices keep their key-off", {{0x1A4, 0x000C}, {0x1A0, 0x0008}}, 0x000008, 0x000004},
        {"high word keeps 8 voices", {{0x1A2, 0xFFFF}}, 0xFF0000, 0},
        {"key-off high word", {{0x1A6, 0xFFFF}}, 0, 0xFF0000},
        {"masks accumulate", {{0x1A0, 0x0001}, {0x1A0, 0x0002}, {0x1A6, 0x0001}}, 0x000003, 0x010000},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t core : {0u, 1u}) {
            auto spu = makeSpu();
            for (const Write& w : c.writes) spu->writeRegister(w.offset + 0x400 * core, w.value);
            EXPECT_EQ(spu->cores[core].keyOnPending, c.on) << c.what << " core " << core;
            EXPECT_EQ(spu->cores[core].keyOffPending, c.off) << c.what << " core " << core;
            EXPECT_EQ(spu->cores[1 - core].keyOnPending, 0u) << c.what;
        }
    }
}

// The DMA mode is bits 4 and 5 of the attributes. The ready bit 0x0080 follows changes between
// zero and nonzero mode only, so going from 0x8010 to 0x8020 leaves status alone. While a DMA is
// active the status is not touched at all, since completion decides the ready bit then.
TEST(Spu2Registers, AttributesStatusAndCoreStop) {
    struct Case {
        const char* what;
        bool dmaActive;
        std::uint16_t previous;  // attributes before
        std::uint16_t statusBefore;
        std::uint16_t written;
        std::uint16_t statusAfter;
    };
    const Case cases[] = {
        {"DMA mode on sets ready", false, 0x8000, 0x0000, 0x8010, 0x0080},
        {"DMA mode off clears ready", false, 0x8010, 0x0480, 0x8000, 0x0400},
        {"DMA mode kept leaves ready", false, 0x8010, 0x0000, 0x8020, 0x0000},
        {"a running DMA keeps status", true, 0x8000, 0x0400, 0x8010, 0x0400},
        {"a running DMA keeps ready", true, 0x8010, 0x0080, 0x8000, 0x0080},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t core : {0u, 1u}) {
            auto spu = makeSpu();
            // The order of these three steps matters. This first write may itself change the ready
            // bit, so the wanted status is stored after it, and dmaActive is set in between so
            // that it guards only the second attributes write.
            spu->writeRegister(spu2RegisterOffset(core, kSpu2Attributes), c.previous);
            spu->cores[core].dmaActive = c.dmaActive;
            spu->reg(core, kSpu2Status) = c.statusBefore;
            spu->writeRegister(spu2RegisterOffset(core, kSpu2Attributes), c.written);
            EXPECT_EQ(spu->reg(core, kSpu2Status), c.statusAfter) << c.what << " core " << core;
            EXPECT_EQ(spu->reg(1 - core, kSpu2Status), 0) << c.what;
        }
    }

    // Bit 15 of the attributes turns the core on. Turning it off silences the voices, drops both
    // pending key masks and empties the frame queue, so nothing from before can start sounding
    // once the core is on again.
    auto spu = makeSpu();
    Spu2Core& core = spu->cores[1];
    core.voices[3].envelopePhase = 2;
    core.voices[3].envelopeLevel = 0x4000;
    core.dmaQueue.push(1);
    spu->writeRegister(0x5A0, 0x00FF);
    // Uses voices other than those keyed on above. With shared bits the key-on would win and the
    // key-off mask would already be empty before the core stops.
    spu->writeRegister(0x5A4, 0x0F00);
    spu->writeRegister(0x59A, 0x8000);  // core on: nothing stops
    EXPECT_EQ(core.voices[3].envelopePhase, 2);
    EXPECT_EQ(core.keyOnPending, 0xFFu);
    spu->writeRegister(0x59A, 0x0000);  // core off
    EXPECT_EQ(core.voices[3].envelopePhase, 0);
    EXPECT_EQ(core.voices[3].envelopeLevel, 0);
    EXPECT_EQ(core.keyOnPending, 0u);
    EXPECT_EQ(core.keyOffPending, 0u);
    EXPECT_TRUE(core.dmaQueue.empty());
}

TEST(Spu2DataPort, WritesAndReadsAdvanceAndWrap) {
    // Addresses are 20 bits wide and wrap within 1 MiWord. Bits above that are dropped: 0x123456
    // becomes 0x23456 and then 0x23457.
    const std::pair<std::uint32_t, std::uint32_t> next[] = {
        {0x00000, 0x00001}, {0x0FFFF, 0x10000}, {0xFFFFF, 0x00000}, {0x123456, 0x23457},
    };
    for (const auto& [address, following] : next) EXPECT_EQ(spu2NextWordAddress(address), following);
    // Only the low 4 bits of the high half count, so 0xFFF1 contributes 1 << 16.
    EXPECT_EQ(spu2JoinAddress(0xFFF1, 0x2345), 0x12345u);

    for (const std::uint32_t core : {0u, 1u}) {
        auto spu = makeSpu();
        const std::uint32_t port = spu2RegisterOffset(core, kSpu2DataPort);
        const std::uint32_t tsa = spu2RegisterOffset(core, kSpu2TransferAddress);
        // High halfword first, then low, giving 0xFFFFF, the last word of sound memory. The
        // data-port write lands there and the address, which lives in this same register pair,
        // wraps to 0 for the next write.
        spu->writeRegister(tsa, 0x000F);
        spu->writeRegister(tsa + 2, 0xFFFF);
        spu->writeRegister(port, 0xABCD);
        EXPECT_EQ(spu->soundRam[0xFFFFF], 0xABCD);
        EXPECT_EQ(spu->readRegister(tsa), 0);
        EXPECT_EQ(spu->readRegister(tsa + 2), 0);
        spu->writeRegister(port, 0x1111);
        EXPECT_EQ(spu->soundRam[0], 0x1111);
        EXPECT_EQ(spu->transferAddress(core), 1u);
        EXPECT_EQ(spu->dataPortWrites[core], 2u);
        EXPECT_EQ(spu->dataPortWrites[1 - core], 0u);

        // Back to the last word to read what was written. A peek returns the word at the transfer
        // address without moving it, whereas readRegister on the port advances it, so two reads
        // give 0xABCD and then 0x1111. Reads do not add to the write count.
        spu->setTransferAddress(core, 0xFFFFF);
        EXPECT_EQ(spu->peekRegister(port), 0xABCD);
        EXPECT_EQ(spu->transferAddress(core), 0xFFFFFu);  // a peek moves nothing
        EXPECT_EQ(spu->readRegister(port), 0xABCD);
        EXPECT_EQ(spu->readRegister(port), 0x1111);
        EXPECT_EQ(spu->transferAddress(core), 1u);
        EXPECT_EQ(spu->dataPortWrites[core], 2u);
    }
}

// A DMA word is 4 bytes, or two words of sound memory. So 0x100 DMA words fill 0x2000 to 0x21FF
// and leave the transfer address at 0x2200. Starting a transfer replaces the ready bit with the
// busy bit.
TEST(Spu2Dma, BlockTransfers) {
    auto spu = makeSpu();
    std::vector<std::uint8_t> data = pattern(0x400);
    spu->setTransferAddress(0, 0x2000);
    spu->reg(0, kSpu2Status) = 0x0080;
    spu->dmaTransfer(0, true, data.data(), 0x100);
    EXPECT_EQ(spu->transferAddress(0), 0x2200u);
    EXPECT_EQ(spu->soundRam[0x2000], halfword(data, 0));
    EXPECT_EQ(spu->soundRam[0x21FF], halfword(data, 0x1FF));
    // One past the end must stay 0, which catches a transfer that runs a halfword too long.
    EXPECT_EQ(spu->soundRam[0x2200], 0);
    EXPECT_TRUE(spu->cores[0].dmaActive);
    EXPECT_FALSE(spu->cores[0].autoDma);
    EXPECT_EQ(spu->reg(0, kSpu2Status), kSpu2StatusDmaBusy);

    // Back out again, across the end of sound memory.
    spu->setTransferAddress(1, 0xFFFFE);
    spu->soundRam[0xFFFFE] = 0x0102;
    spu->soundRam[0xFFFFF] = 0x0304;
    spu->soundRam[0] = 0x0506;
    spu->soundRam[1] = 0x0708;
    // Filled with 0xEE so that a byte the transfer fails to write shows up. Two DMA words are 8
    // bytes, taken from words 0xFFFFE, 0xFFFFF, 0 and 1, each stored low byte first, which leaves
    // the address at 2.
    std::vector<std::uint8_t> out(8, 0xEE);
    spu->dmaTransfer(1, false, out.data(), 2);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07}));
    EXPECT_EQ(spu->transferAddress(1), 2u);

    // Refused calls must leave no trace. The byte total stays at 0x400 + 8, and core 0's address
    // stays at 0x2200 instead of moving on by 8.
    spu->dmaTransfer(2, true, data.data(), 4);   // no such core
    spu->dmaTransfer(0, true, nullptr, 4);       // no memory
    const Spu2Statistics stats = spu->statistics();
    EXPECT_EQ(stats.dmaWrites, 1u);
    EXPECT_EQ(stats.dmaReads, 1u);
    EXPECT_EQ(stats.dmaBytes, 0x400u + 8u);
    EXPECT_EQ(spu->transferAddress(0), 0x2200u);
}

// With the core's auto-DMA bit set, a write transfer goes into the frame queue instead of sound
// memory. Data arrives in chunks of 512 halfwords, 256 left samples and then 256 right ones. Each
// left sample makes a frame at once, in its low half, and the matching right sample goes into the
// high half when it comes.
TEST(Spu2Dma, AutoDmaQueuesStereoFrames) {
    struct Case {
        std::uint32_t words;
        std::size_t frames;
        std::size_t stereo;  // frames that carry a right sample
    };
    // Halfwords are twice the DMA words. 0x90 words are 288 halfwords: 256 left and 32 right, so
    // 32 of the 256 frames are stereo. 300 words are 600 halfwords: a full chunk of 512 and then
    // 88 left samples, giving 344 frames.
    const Case cases[] = {
        {0x100, 256, 256},  // one full chunk
        {0x80, 256, 0},     // left samples only
        {0x90, 256, 32},    // 32 right samples arrived
        {0x180, 512, 256},  // a full chunk, then a left-only one
        {300, 256 + 88, 256},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        auto spu = makeSpu();
        spu->writeRegister(kSpu2AutoDma, 0x0001);
        spu->setTransferAddress(0, 0x3000);
        // The 2 spare bytes keep the buffer non-empty for the row with 0 words. An empty vector
        // may return a null pointer, and a null pointer makes dmaTransfer ignore the call, so
        // autoDma would not be set.
        std::vector<std::uint8_t> data = pattern(4 * c.words + 2);
        spu->dmaTransfer(0, true, data.data(), c.words);
        Spu2Core& core = spu->cores[0];
        EXPECT_TRUE(core.autoDma) << c.words;
        EXPECT_EQ(core.dmaQueue.size(), c.frames) << c.words;
        EXPECT_EQ(spu->transferAddress(0), 0x3000u) << c.words;
        EXPECT_EQ(spu->soundRam[0x3000], 0) << c.words;
        std::size_t stereo = 0;
        for (std::size_t i = 0; !core.dmaQueue.empty(); ++i) {
            // Maps a frame number back to its place in the data by skipping the right half of each
            // earlier chunk. Frame 300 is 1 * 512 + 44 = halfword 556, with its right sample at
            // 812.
            const std::size_t left = i / 256 * 512 + i % 256;  // right samples sit 256 further
            const std::uint32_t frame = core.dmaQueue.front();
            core.dmaQueue.pop();
            ASSERT_EQ(frame & 0xFFFF, halfword(data, left)) << c.words << " frame " << i;
            // A zero high half means that no right sample arrived, as the pattern holds no zero
            // halfword. Leaving here also keeps the lookup below from reading past the end of the
            // data.
            if ((frame >> 16) == 0) continue;
            ++stereo;
            ASSERT_EQ(frame >> 16, halfword(data, left + 256)) << c.words << " frame " << i;
        }
        EXPECT_EQ(stereo, c.stereo) << c.words;
    }

    // Auto-DMA needs the core's own bit, and only feeds transfers into sound memory.
    auto spu = makeSpu();
    std::vector<std::uint8_t> data = pattern(0x400);
    spu->writeRegister(0x400 + kSpu2AutoDma, 0x0001);  // core 0's bit in core 1's register
    spu->dmaTransfer(1, true, data.data(), 0x100);
    EXPECT_FALSE(spu->cores[1].autoDma);
    // Bit 1 is core 1's own bit, and core 0's is bit 0. The read that follows still must not
    // become a stream, because the queue only takes data on its way to the chip.
    spu->writeRegister(0x400 + kSpu2AutoDma, 0x0002);
    spu->dmaTransfer(1, false, data.data(), 0x10);
    EXPECT_FALSE(spu->cores[1].autoDma);
    spu->dmaTransfer(1, true, data.data(), 0x100);
    EXPECT_TRUE(spu->cores[1].autoDma);
    EXPECT_EQ(spu->cores[1].dmaQueue.size(), 256u);

    // Clearing the core's bit cancels the stream; setting other bits does not.
    spu->writeRegister(0x400 + kSpu2AutoDma, 0x0003);
    EXPECT_EQ(spu->cores[1].dmaQueue.size(), 256u);
    spu->writeRegister(0x400 + kSpu2AutoDma, 0x0001);
    EXPECT_TRUE(spu->cores[1].dmaQueue.empty());
    EXPECT_FALSE(spu->cores[1].autoDma);
    EXPECT_FALSE(spu->cores[1].dmaActive);
    // Cancelling leaves the core neither busy nor ready, unlike a stream that completes, which
    // ends with ready set.
    EXPECT_EQ(spu->reg(1, kSpu2Status) & (kSpu2StatusDmaBusy | kSpu2StatusDmaReady), 0);
}

// Order must hold while the queue grows, is half drained and grows again: 3000 - 1500 + 1000 =
// 2500 frames remain, numbered 1500 to 3999.
TEST(Spu2Dma, FrameQueueAcrossChunks) {
    Spu2FrameQueue queue;
    for (std::uint32_t i = 0; i < 3000; ++i) queue.push(i);
    for (std::uint32_t i = 0; i < 1500; ++i) {
        ASSERT_EQ(queue.front(), i);
        queue.pop();
    }
    for (std::uint32_t i = 3000; i < 4000; ++i) queue.push(i);
    EXPECT_EQ(queue.size(), 2500u);
    for (std::uint32_t i = 1500; i < 4000; ++i) {
        ASSERT_EQ(queue.front(), i);
        queue.pop();
    }
    EXPECT_TRUE(queue.empty());
    queue.pop();  // popping an empty queue does nothing
    // If popping the empty queue moved its read position or its count, this frame would be skipped
    // or the size would be wrong.
    queue.push(7);
    EXPECT_EQ(queue.front(), 7u);
    EXPECT_EQ(queue.size(), 1u);
}

// A block costs 2 cycles per DMA word and at least 64, so 33 words take 66 and 20 take 64. A
// stream waits until no more than 256 frames are queued, at 768 cycles a frame: 300 queued gives
// 44 * 768. Each mode ignores the other's input. The largest word count needs a 64-bit result.
TEST(Spu2Dma, Cycles) {
    struct Case {
        bool autoDma;
        std::size_t queued;
        std::uint32_t words;
        std::uint64_t cycles;
    };
    const Case cases[] = {
        {true, 300, 0x100, 44 * 768}, {true, 257, 0, 768}, {true, 256, 0x100, 64}, {true, 0, 0x100, 64},
        {false, 300, 20, 64},         {false, 0, 32, 64},  {false, 0, 33, 66},     {false, 0, 100, 200},
        {false, 0, 0, 64},            {false, 0, 0xFFFFFFFF, 0x1FFFFFFFE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spu2DmaCycles(c.autoDma, c.queued, c.words), c.cycles) << c.autoDma << " " << c.queued << " " << c.words;

    auto spu = makeSpu();
    for (int i = 0; i < 300; ++i) spu->cores[1].dmaQueue.push(0);
    spu->cores[1].autoDma = true;
    EXPECT_EQ(spu->dmaCycles(1, 20), 44u * 768u);
    EXPECT_EQ(spu->dmaCycles(0, 100), 200u);
    // A core number out of range gets the minimum of 64, not a read past the two cores.
    EXPECT_EQ(spu->dmaCycles(2, 100), 64u);
}

// Completion clears busy and sets ready when the DMA mode is nonzero or when the transfer was a
// stream. That is why the stream row ends at 0x0080 with attributes of 0x8000.
TEST(Spu2Dma, CompleteAndCancel) {
    struct Case {
        const char* what;
        std::uint16_t attributes;
        bool autoDma;
        std::uint16_t status;
    };
    const Case cases[] = {
        {"block, DMA mode off", 0x8000, false, 0x0000},
        {"block, DMA mode on", 0x8020, false, 0x0080},
        {"stream", 0x8000, true, 0x0080},
    };
    for (const Case& c : cases) {
        auto spu = makeSpu();
        std::vector<std::uint8_t> data = pattern(0x400);
        spu->writeRegister(kSpu2Attributes, c.attributes);
        if (c.autoDma) spu->writeRegister(kSpu2AutoDma, 1);
        spu->dmaTransfer(0, true, data.data(), 0x100);
        spu->completeDma(0);
        EXPECT_FALSE(spu->cores[0].dmaActive) << c.what;
        EXPECT_EQ(spu->reg(0, kSpu2Status), c.status) << c.what;
        // An arbitrary status that would change if a second completion touched the busy or ready
        // bit. Completion must be harmless when no transfer is active.
        spu->reg(0, kSpu2Status) = 0x1234;
        spu->completeDma(0);  // nothing active: nothing changes
        EXPECT_EQ(spu->reg(0, kSpu2Status), 0x1234) << c.what;
    }

    auto spu = makeSpu();
    spu->writeRegister(kSpu2AutoDma, 1);
    std::vector<std::uint8_t> data = pattern(0x400);
    spu->dmaTransfer(0, true, data.data(), 0x100);
    // Adds ready and two unrelated bits. Cancelling removes 0x0400 and 0x0080 only, so 0x8001
    // remains, and it also throws away the queued frames.
    spu->reg(0, kSpu2Status) |= 0x8081;
    spu->cancelDma(0);
    EXPECT_TRUE(spu->cores[0].dmaQueue.empty());
    EXPECT_FALSE(spu->cores[0].dmaActive);
    EXPECT_FALSE(spu->cores[0].autoDma);
    EXPECT_EQ(spu->reg(0, kSpu2Status), 0x8001);
    spu->cancelDma(2);
    spu->completeDma(2);
}

// Each core compares accessed addresses with its own IRQ address while attribute bit 6 is set. A
// hit sets the core's flag, 0x0004 or 0x0008, and calls back. While the flag stays set, further
// hits are silent, so the flag must be cleared before each new hit.
TEST(Spu2Irq, FiresOnceUntilCleared) {
    auto spu = makeSpu();
    int calls = 0;
    spu->setIrqCallback([&calls] { ++calls; });
    spu->writeRegister(kSpu2IrqAddress, 0x0001);
    spu->writeRegister(kSpu2IrqAddress + 2, 0x2345);  // core 0 watches 0x12345
    spu->writeRegister(0x400 + kSpu2IrqAddress + 2, 0x0010);  // core 1 watches 0x00010, bit 6 off

    spu->checkIrq(0x12344);
    EXPECT_EQ(calls, 0);  // bit 6 is off
    spu->writeRegister(kSpu2Attributes, 0x8040);
    spu->checkIrq(0x112345);  // masked to 20 bits
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(spu->readRegister(kSpu2IrqFlags), 0x0004);
    spu->checkIrq(0x12345);
    EXPECT_EQ(calls, 1);  // the flag is still set

    // Writing 0 to the flags re-arms the watch. The first port write lands on 0x12344 and moves
    // the address to 0x12345 without firing, so the word written is compared, not the one the
    // address moves on to.
    spu->writeRegister(kSpu2IrqFlags, 0);
    spu->setTransferAddress(0, 0x12344);
    spu->writeRegister(kSpu2DataPort, 1);
    EXPECT_EQ(calls, 1);
    spu->writeRegister(kSpu2DataPort, 2);  // the data port checks its word
    EXPECT_EQ(calls, 2);

    spu->writeRegister(kSpu2Attributes, 0x8000);  // clearing bit 6 clears the flag
    EXPECT_EQ(spu->readRegister(kSpu2IrqFlags), 0);
    spu->writeRegister(kSpu2Attributes, 0x8040);

    // A block transfer crossing the address fires once; so does core 1's watch.
    std::vector<std::uint8_t> data = pattern(0x40);
    // 0x10 DMA words cover 0x12340 to 0x1235F and so include 0x12345. The later transfer by core 1
    // covers 0x0000C to 0x00013 and includes 0x00010. It runs out of sound memory, which shows
    // that reads are watched as well.
    spu->setTransferAddress(0, 0x12340);
    spu->writeRegister(0x400 + kSpu2Attributes, 0x8040);
    spu->dmaTransfer(0, true, data.data(), 0x10);
    EXPECT_EQ(calls, 3);
    spu->setTransferAddress(1, 0x0000C);
    spu->dmaTransfer(1, false, data.data(), 0x4);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(spu->readRegister(kSpu2IrqFlags), 0x000C);
    EXPECT_EQ(spu->statistics().irqs, 4u);
}

// The value is compared as text, not as a number: "0" turns tracing off, but "00" and " 0" turn it
// on. Each case is checked on the rule itself and on a chip created with that environment.
TEST(Spu2Trace, EnvironmentRule) {
    const std::pair<const char*, bool> cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"00", true}, {"1", true}, {" 0", true},
    };
    for (const auto& [value, on] : cases) {
        // A null pointer must not be streamed as a C string, so the unset case prints a fixed
        // label.
        EXPECT_EQ(spu2TraceRequested(value), on) << (value ? value : "(unset)");
        EXPECT_EQ(makeSpu(value)->trace, on) << (value ? value : "(unset)");
    }
}

TEST(Spu2Trace, Lines) {
    auto spu = makeSpu("1");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 256; ++i) spu->writeRegister(0x004, 0x1000);
    std::string head = testing::internal::GetCapturedStderr();
    // The 256 lines are identical, so comparing the total length with 256 copies of one line is
    // enough.
    EXPECT_EQ(head.size(), 256 * std::string("[SPU2] reg offset=004 value=1000 frame=0\n").size());

    testing::internal::CaptureStderr();
    spu->writeRegister(0x004, 0x1000);     // past the first 256: quiet
    spu->writeRegister(0x59A, 0x8040);     // attributes are always shown
    spu->writeRegister(0x5A6, 0x0001);     // so are the key masks
    spu->writeRegister(0x5B0, 0x0000);
    spu->writeRegister(kSpu2IrqAddress + 2, 0x0010);
    spu->writeRegister(kSpu2Attributes, 0x8040);
    spu->checkIrq(0x10);
    // Eight bytes, two of them nonzero, so the trace reports nzBytes=2/8. The printed tsa is the
    // address before the transfer: 00040 for the first, then 00044 for the empty one, since 2 DMA
    // words advance it by 4.
    std::vector<std::uint8_t> data = {0, 5, 0, 7, 0, 0, 0, 0};
    spu->setTransferAddress(1, 0x40);
    spu->dmaTransfer(1, true, data.data(), 2);
    spu->dmaTransfer(1, true, data.data(), 0);
    spu->cores[0].dmaQueue.push(1);
    spu->cancelDma(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SPU2] reg offset=59A value=8040 frame=0\n"
              "[SPU2] reg offset=5A6 value=0001 frame=0\n"
              "[SPU2] reg offset=5B0 value=0000 frame=0\n"
              "[SPU2] reg offset=19A value=8040 frame=0\n"
              "[SPU2] irq core=0 word=00010 frame=0\n"
              "[SPU2] dma core=1 direction=write words=2 tsa=00040 auto=0 queued=0 nzBytes=2/8 d0=00 d1=05\n"
              "[SPU2] dma core=1 direction=write words=0 tsa=00044 auto=0 queued=0 nzBytes=0/0 d0=00 d1=00\n"
              "[SPU2] dma-cancel core=0 discardedFrames=1 frame=0\n");
    // 256 writes in the first loop and 6 after it. Writes that print nothing are counted too, but
    // setTransferAddress is not a register write. With tracing off the count stays at 0.
    EXPECT_EQ(spu->registerWrites, 262u);

    auto quiet = makeSpu("0");
    testing::internal::CaptureStderr();
    quiet->writeRegister(kSpu2Attributes, 0x8040);
    quiet->dmaTransfer(0, true, data.data(), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(quiet->registerWrites, 0u);
}

TEST(Spu2Lifecycle, ConstructionAndReset) {
    auto spu = makeSpu("1");
    EXPECT_EQ(spu->soundRam.size(), kSpu2SoundRamWords);
    for (const Spu2Core& core : spu->cores) {
        EXPECT_EQ(core.endFlags, kSpu2VoiceMask);
        EXPECT_EQ(core.noiseLevel, 1u);
        // An index of 28 means that all 28 samples of a block are used up, so a voice decodes a
        // block before it takes its first sample.
        for (const Spu2Voice& voice : core.voices) EXPECT_EQ(voice.decodedIndex, 28);
    }
    int sinkCalls = 0;
    spu->setSampleSink([&sinkCalls](const std::int16_t*, std::size_t) { ++sinkCalls; });
    spu->setIrqCallback([] {});
    // Tracing is on, so the calls below print lines. They are captured only to keep them out of
    // the test output.
    testing::internal::CaptureStderr();
    spu->writeRegister(kSpu2DataPort, 5);
    spu->writeRegister(0x340, 0);
    spu->writeRegister(0x1A0, 1);
    std::vector<std::uint8_t> data(8);
    spu->dmaTransfer(0, true, data.data(), 2);
    testing::internal::GetCapturedStderr();
    spu->cycleRemainder = 5;
    spu->cores[0].voices[2].decodedIndex = 3;
    spu->output.push_back(1);

    spu->reset();
    EXPECT_EQ(spu->soundRam[0], 0);
    EXPECT_EQ(spu->readRegister(kSpu2DataPort), 0);
    EXPECT_EQ(spu->cores[0].endFlags, kSpu2VoiceMask);
    EXPECT_EQ(spu->cores[0].keyOnPending, 0u);
    EXPECT_FALSE(spu->cores[0].dmaActive);
    EXPECT_EQ(spu->cores[0].voices[2].decodedIndex, 28);
    EXPECT_TRUE(spu->output.empty());
    // Reset empties the output but must keep room for a whole block.
    EXPECT_GE(spu->output.capacity(), kSpu2OutputBlockValues);
    EXPECT_EQ(spu->cycleRemainder, 0u);
    EXPECT_EQ(spu->statistics().dmaWrites, 0u);
    EXPECT_EQ(spu->statistics().dmaBytes, 0u);
    EXPECT_EQ(spu->registerWrites, 0u);
    // Kept across a reset: the trace switch, both callbacks and the data-port counts.
    EXPECT_TRUE(spu->trace);
    EXPECT_TRUE(spu->sampleSink);
    EXPECT_TRUE(spu->irqCallback);
    EXPECT_EQ(spu->dataPortWrites[0], 1u);

    Spu2::destroy(spu);
    EXPECT_FALSE(spu);
    // Destroying clears the caller's pointer, so a second call finds it empty and has nothing to
    // do.
    Spu2::destroy(spu);
}

// A sample is due every 768 cycles and the rest is carried over: 768 * 3 + 5 + 767 = 3076 cycles
// give 4 samples and leave 4.
TEST(Spu2Clock, SamplesOutputAndSink) {
    struct Case {
        std::uint64_t cycles, remainder, samples, left;
    };
    const Case cases[] = {
        {1000, 0, 1, 232}, {536, 232, 1, 0}, {767, 0, 0, 767}, {1, 767, 1, 0},
        {768 * 3 + 5, 767, 4, 4}, {0, 100, 0, 100},
    };
    for (const Case& c : cases) {
        const Spu2ClockStep step = spu2ClockStep(c.cycles, c.remainder);
        EXPECT_EQ(step.samples, c.samples) << c.cycles << " " << c.remainder;
        EXPECT_EQ(step.remainder, c.left) << c.cycles << " " << c.remainder;
    }

    auto spu = makeSpu();
    std::vector<std::size_t> deliveries;
    spu->setSampleSink([&deliveries](const std::int16_t*, std::size_t count) { deliveries.push_back(count); });
    // With bit 6 off in both cores no sample can raise an IRQ, and -1 reports that there is
    // nothing to wait for. Once core 1 turns it on, the answer is the rest of the current period,
    // 768 - 232 = 536.
    EXPECT_EQ(spu->cyclesUntilNextSample(), -1);
    spu->advance(1000);
    EXPECT_EQ(spu->frames, 1u);
    EXPECT_EQ(spu->cycleRemainder, 232u);
    spu->writeRegister(0x400 + kSpu2Attributes, kSpu2AttrIrqOn);
    EXPECT_EQ(spu->cyclesUntilNextSample(), 768 - 232);
    spu->advance(536);
    EXPECT_EQ(spu->frames, 2u);
    EXPECT_EQ(spu->cycleRemainder, 0u);
    // Brings the total to 256 samples. Each adds a left and a right value, so the sink gets 512
    // values in one delivery and the buffer is empty again. A later flush hands over a partial
    // block, and flushing an empty buffer calls nothing.
    spu->advance(254 * 768);
    EXPECT_EQ(deliveries, std::vector<std::size_t>{512});
    EXPECT_TRUE(spu->output.empty());
    spu->advance(768);
    spu->flushOutput();
    EXPECT_EQ(deliveries, (std::vector<std::size_t>{512, 2}));
    spu->flushOutput();
    EXPECT_EQ(deliveries.size(), 2u);

    // The output ring of core 0 lies in sound memory, where the IRQ watch sees it.
    spu->writeRegister(kSpu2IrqAddress + 2, 0xA00 | (spu->frames & 0x1FF));
    spu->writeRegister(kSpu2Attributes, kSpu2AttrIrqOn);
    spu->tickBlock();
    EXPECT_EQ(spu->statistics().irqs, 1u);
}

}  // namespace
}  // namespace korvo::iop
