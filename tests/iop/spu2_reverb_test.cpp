// The SPU2's reverb against a slow model written here from its published description, with
// 64-bit arithmetic whose every step is checked for overflow; and full-scale runs (extreme
// coefficients and samples) that the sanitizer build watches for undefined behaviour.

#include "lift/iop/machine/spu2.h"
#include "tests/iop/spu2_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace korvo::iop {
namespace {

using test::makeSpu;

// Overflow fails the test but does not stop it: the builtin still stores the wrapped result, which
// is returned.
std::int64_t checkedMul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    EXPECT_FALSE(__builtin_mul_overflow(a, b, &r)) << a << " * " << b;
    return r;
}
std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    EXPECT_FALSE(__builtin_add_overflow(a, b, &r)) << a << " + " << b;
    return r;
}
std::int64_t checkedSub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    EXPECT_FALSE(__builtin_sub_overflow(a, b, &r)) << a << " - " << b;
    return r;
}
// The shift rounds toward minus infinity: 0x4000 x -1 >> 15 is -1, not 0.
std::int64_t scaled(std::int64_t coefficient, std::int64_t sample) { return checkedMul(coefficient, sample) >> 15; }
std::int64_t clamped(std::int64_t v) { return v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : v; }

// Register values by core-0 offset: address pairs (0x2E0-0x33C) and coefficients (0x774-0x786).
using Registers = std::map<std::uint32_t, std::uint16_t>;

// One core's reverb, step by step as described: sums of the input, every second sample the
// filters, combs and all-pass stages over the work area, and the position moving on.
struct ReverbModel {
    Registers regs;
    bool writes = true;
    std::vector<std::int64_t> memory = std::vector<std::int64_t>(0x100000, 0);
    std::int64_t sumLeft = 0, sumRight = 0;
    std::int64_t outLeft = 0, outRight = 0;
    std::uint64_t position = 0;

    std::int64_t coefficient(std::uint32_t o) { return static_cast<std::int16_t>(regs[o]); }
    std::int64_t pair(std::uint32_t o) { return (std::int64_t{regs[o] & 0xF} << 16) | regs[o + 2]; }
    std::int64_t start() { return (std::int64_t{regs[0x2E0] & 0xF} << 16) | regs[0x2E2]; }
    // The end has an upper word alone, its low 16 bits being ones: 0x0001 ends the area at
    // 0x1FFFF. Values of 16 and up are held at 0xFFFFF, the last word of memory.
    std::int64_t end() { return regs[0x33C] < 16 ? (std::int64_t{regs[0x33C]} << 16) | 0xFFFF : 0xFFFFF; }
    // Turns a tap into a memory address, wrapping position + tap + d within the area. In C++ the
    // remainder takes the sign of the dividend, so n is added back: position 0, tap 0 and d = -1
    // in a 0x10000-word area give -1, then 0xFFFF, the last word. With the start above the end,
    // any tap becomes the start itself.
    std::int64_t at(std::uint32_t o, std::int64_t d = 0) {
        const std::int64_t s = start(), e = end();
        if (s > e) return s;
        const std::int64_t n = e - s + 1;
        std::int64_t r = checkedAdd(checkedAdd(static_cast<std::int64_t>(position), pair(o)), d) % n;
        if (r < 0) r += n;
        return s + r;
    }
    void store(std::int64_t address, std::int64_t value) {
        // Clamping happens on the way into memory, so the running sums in step can stay wider than
        // 16 bits.
        if (writes) memory[address] = clamped(value);
    }

    void step(std::uint64_t frame, std::int64_t inLeft, std::int64_t inRight) {
        sumLeft = checkedAdd(sumLeft, inLeft);
        sumRight = checkedAdd(sumRight, inRight);
        // Even frames just add to the sums; the filter pass runs on odd ones with the input of
        // both.
        if (frame % 2 == 0) return;
        // Halving is a division and truncates toward zero. For the room impulse, 0x7FFF / 2 =
        // 16383, and times 0x7000 >> 15 that is 14335; the right side gives -16384 x 0x6000 >> 15
        // = -12288.
        const std::int64_t l = scaled(coefficient(0x784), sumLeft / 2);
        const std::int64_t r = scaled(coefficient(0x786), sumRight / 2);
        sumLeft = sumRight = 0;
        const std::int64_t iir = coefficient(0x774), wall = coefficient(0x77E);
        // Stores prev + (input - prev + wall x source) x iir, with both products scaled down by 15
        // bits. The source is read before the store, which matters when both taps name the same
        // word.
        const auto filter = [&](std::uint32_t dest, std::uint32_t src, std::int64_t input, std::int64_t prev) {
            const std::int64_t source = memory[at(src)];
            store(at(dest), checkedAdd(prev, scaled(checkedAdd(checkedSub(input, prev), scaled(wall, source)), iir)));
        };
        // Both previous values are read before either side is stored, as the left destination may
        // be the word the right side needs. The second pair is read after these stores and so sees
        // them.
        const std::int64_t x = memory[at(0x2EC, -1)], y = memory[at(0x2F0, -1)];
        filter(0x2EC, 0x304, l, x);
        filter(0x2F0, 0x308, r, y);
        const std::int64_t z = memory[at(0x30C, -1)], w = memory[at(0x310, -1)];
        // The sources cross over here: the left destination takes register 0x328 and the right one
        // 0x324.
        filter(0x30C, 0x328, l, z);
        filter(0x310, 0x324, r, w);

        std::int64_t accL = 0, accR = 0;
        const std::pair<std::uint32_t, std::uint32_t> combs[] = {
            {0x2F4, 0x776}, {0x2FC, 0x778}, {0x314, 0x77A}, {0x31C, 0x77C}};
        for (const auto& [a, c] : combs) {
            accL = checkedAdd(accL, scaled(coefficient(c), memory[at(a)]));
            accR = checkedAdd(accR, scaled(coefficient(c), memory[at(a + 4)]));
        }
        // Two all-pass stages in a row. The delayed words are read before the stores, and the
        // second stage goes on from the first one's unclamped sums, although memory received
        // clamped ones.
        for (int j = 0; j < 2; ++j) {
            const std::int64_t f = pair(j == 0 ? 0x2E4 : 0x2E8);
            const std::uint32_t d1 = j == 0 ? 0x32C : 0x334, d2 = j == 0 ? 0x330 : 0x338;
            const std::int64_t c = coefficient(j == 0 ? 0x780 : 0x782);
            const std::int64_t a = memory[at(d1, -f)], b = memory[at(d2, -f)];
            accL = checkedSub(accL, scaled(c, a));
            accR = checkedSub(accR, scaled(c, b));
            store(at(d1), accL);
            store(at(d2), accR);
            accL = checkedAdd(scaled(c, accL), a);
            accR = checkedAdd(scaled(c, accR), b);
        }
        outLeft = clamped(accL);
        outRight = clamped(accR);
        // An area with its start above its end counts as one word long, so position stays 0.
        const std::int64_t s = start(), e = end();
        position = (position + 1) % static_cast<std::uint64_t>(s > e ? 1 : e - s + 1);
    }
};

// A room-like set: mixed signs, taps spread over a 64 Ki-word area at 0xF0000.
Registers roomSet() {
    Registers r = {{0x2E0, 0x000F}, {0x2E2, 0x0000}, {0x33C, 0x000F}, {0x2E4, 0x0000}, {0x2E6, 0x0100}, {0x2E8, 0x0000},
                   {0x2EA, 0x0080}, {0x774, 0x6000}, {0x776, 0x5000}, {0x778, 0xB000}, {0x77A, 0x4800}, {0x77C, 0xC000},
                   {0x77E, 0x4000}, {0x780, 0x5800}, {0x782, 0xA800}, {0x784, 0x7000}, {0x786, 0x6000}};
    // Taps for the registers from 0x2EC to 0x338. Position climbs by one a pass, so a tap reads
    // later what a higher one wrote: the word stored through 0x1000 reaches the comb tap at 0x0E00
    // after 0x200 passes, or 1024 frames, well within the 6000 of the room impulse.
    const std::uint16_t taps[] = {0x1000, 0x1800, 0x0E00, 0x1600, 0x0C00, 0x1400, 0x0900, 0x1300, 0x2000, 0x2800,
                                  0x1E00, 0x2600, 0x1C00, 0x2400, 0x1100, 0x2100, 0x3000, 0x3400, 0x3800, 0x3C00};
    for (std::uint32_t k = 0; k < std::size(taps); ++k) {
        r[0x2EC + 4 * k] = 0;
        r[0x2EE + 4 * k] = taps[k];
    }
    return r;
}

// Full scale: every coefficient the same extreme, an area from 0x12345 to 0x1FFFF, and high
// words with stray bits above the four that count.
Registers fullScaleSet(std::uint16_t coefficient) {
    Registers r = {{0x2E0, 0xFFF1}, {0x2E2, 0x2345}, {0x33C, 0x0001}};
    for (std::uint32_t o = 0x774; o <= 0x786; o += 2) r[o] = coefficient;
    // The 22 pairs run from 0x0400 up to 0x0400 + 0x2A0 x 21 = 0x3B20, inside the area's 0xDCBB
    // words.
    for (std::uint32_t o = 0x2E4; o < 0x33C; o += 4) {
        r[o] = 0xFFF0;
        r[o + 2] = static_cast<std::uint16_t>(0x0400 + 0x2A0 * ((o - 0x2E4) / 4));
    }
    return r;
}

TEST(Spu2Reverb, EqualsTheSlowModel) {
    struct Case {
        const char* what;
        Registers regs;
        bool writes;
        bool fullScale;  // memory and every input at -0x8000, else an impulse into empty memory
        int frames;
    };
    const Case cases[] = {
        {"room impulse", roomSet(), true, false, 6000},
        {"room impulse, reverb writes off", roomSet(), false, false, 200},
        {"full scale, coefficients -0x8000", fullScaleSet(0x8000), true, true, 3000},
        {"full scale, coefficients 0x7FFF", fullScaleSet(0x7FFF), true, true, 3000},
        {"area start above its end",
         [] {
             Registers r = roomSet();
             r[0x2E2] = 0x8000;
             r[0x33C] = 0;
             return r;
         }(),
         true, false, 50},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t core : {0u, 1u}) {
            auto spu = makeSpu();
            ReverbModel model;
            model.regs = c.regs;
            model.writes = c.writes;
            for (const auto& [offset, value] : c.regs) spu->writeRegister(spu2RegisterOffset(core, offset), value);
            spu->writeRegister(spu2RegisterOffset(core, kSpu2Attributes), c.writes ? 0x8080 : 0x8000);
            if (c.fullScale) {
                std::fill(spu->soundRam.begin(), spu->soundRam.end(), 0x8000);
                std::fill(model.memory.begin(), model.memory.end(), -0x8000);
            }
            bool heard = false;
            for (int k = 0; k < c.frames; ++k) {
                // The impulse arrives on frame 0, an even frame, so it waits in the sums until the
                // pass on frame 1.
                const std::int32_t inLeft = c.fullScale ? -0x8000 : k == 0 ? 0x7FFF : 0;
                const std::int32_t inRight = c.fullScale ? -0x8000 : k == 0 ? -0x8000 : 0;
                // processReverb is called directly here, so the frame number whose parity it goes
                // by must be set by hand.
                spu->frames = static_cast<std::uint64_t>(k);
                spu->processReverb(core, inLeft, inRight);
                model.step(static_cast<std::uint64_t>(k), inLeft, inRight);
                // Stops at the first differing frame, since a wrong value in the work area feeds
                // back into later ones.
                ASSERT_EQ(spu->cores[core].reverbOutLeft, model.outLeft)
                    << c.what << " core " << core << " frame " << k;
                ASSERT_EQ(spu->cores[core].reverbOutRight, model.outRight)
                    << c.what << " core " << core << " frame " << k;
                ASSERT_EQ(spu->cores[core].reverbPosition, model.position) << c.what << " frame " << k;
                heard = heard || model.outLeft != 0 || model.outRight != 0;
            }
            // Guards against matching silence with silence: sound must come out when writes are
            // on, and none from empty memory when they are off.
            EXPECT_EQ(heard, c.writes) << c.what << " core " << core;
            std::size_t differing = 0;
            for (std::size_t a = 0; a < model.memory.size(); ++a)
                differing += static_cast<std::int16_t>(spu->soundRam[a]) != model.memory[a];
            EXPECT_EQ(differing, 0u) << c.what << " core " << core;
        }
    }
}

TEST(Spu2Reverb, ReadsAndChecksIrqsWithWritesOff) {
    for (const std::uint16_t attributes : {0x8040, 0x80C0}) {
        auto spu = makeSpu();
        for (const auto& [offset, value] : roomSet()) spu->writeRegister(offset, value);
        spu->writeRegister(kSpu2Attributes, attributes);
        spu->writeRegister(kSpu2IrqAddress, 0x000F);
        spu->writeRegister(kSpu2IrqAddress + 2, 0x0E00);  // the first comb tap, read on the first pass
        // Gives the comb something to read, so the output is nonzero even when the pass may not
        // write: 0x4000 x 0x5000 >> 15 = 0x2800.
        spu->soundRam[0xF0E00] = 0x4000;
        spu->frames = 1;
        spu->processReverb(0, 0x4000, 0x4000);
        EXPECT_EQ(spu->statistics().irqs, 1u) << attributes;
        const bool wrote = spu->soundRam[0xF1000] != 0;  // the first filter's destination
        EXPECT_EQ(wrote, (attributes & kSpu2AttrReverbWrites) != 0) << attributes;
        EXPECT_NE(spu->cores[0].reverbOutLeft, 0) << attributes;
    }
}

// Both cores at full scale everywhere: every voice, the stream and the external input at
// -0x8000, every volume and coefficient at an extreme, everything routed everywhere.
TEST(Spu2Reverb, FullScaleMix) {
    for (const std::uint16_t coefficient : {0x8000, 0x7FFF}) {
        auto spu = makeSpu();
        for (std::uint32_t k = 0; k < 8; ++k) spu->soundRam[0x4000 + k] = k == 0 ? 0x0740 : 0x8888;
        for (const std::uint32_t core : {0u, 1u}) {
            const auto write = [&](std::uint32_t field, std::uint16_t value) {
                spu->writeRegister(spu2RegisterOffset(core, field), value);
            };
            for (const auto& [offset, value] : fullScaleSet(coefficient)) write(offset, value);
            write(kSpu2Attributes, 0xBFB0);
            for (std::uint32_t v = 0; v < kSpu2VoiceCount; ++v) {
                write(16 * v + 0x0, 0x4000);
                write(16 * v + 0x2, v % 2 ? 0x3FFF : 0xF07F);  // odd voices fixed, even ones sweep
                write(16 * v + 0x4, 0x3FFF);
                write(16 * v + 0x6, 0x000F);
                write(16 * v + 0x8, 0x1FC0);
                write(kSpu2VoiceAddresses + 12 * v, 0);
                write(kSpu2VoiceAddresses + 12 * v + 2, 0x4000);
            }
            for (std::uint32_t field = kSpu2PitchModulation; field < kSpu2MixRouting; field += 2) write(field, 0xFFFF);
            write(kSpu2NoiseEnable, 0x0F0F);
            write(kSpu2MixRouting, 0xFFFF);
            for (std::uint32_t field = kSpu2MasterVolume; field < kSpu2CurrentMasterVolume; field += 2)
                write(field, 0x8000);
            // The loop above also covers the master volume, so this has to follow it. 0x4000
            // doubles to -0x8000.
            write(kSpu2MasterVolume, 0x4000);
            write(kSpu2KeyOn, 0xFFFF);
            // 16 + 8 voices a core, which makes the 48 key-ons counted at the end.
            write(kSpu2KeyOn + 2, 0x00FF);
            for (int k = 0; k < 2048; ++k) spu->cores[core].dmaQueue.push(0x80008000);
        }
        // Fills the range around the reverb area, 0x12345 to 0x1FFFF, which both cores share here.
        std::fill(spu->soundRam.begin() + 0x10000, spu->soundRam.begin() + 0x20000, 0x8000);
        spu->advance(768 * 2048);
        EXPECT_GT(spu->statistics().nonzeroFrames, 0u) << coefficient;
        EXPECT_EQ(spu->statistics().keyOns, 48u) << coefficient;
    }
}

}  // namespace
}  // namespace korvo::iop
