// Mixing a long stretch at once must give what mixing it one sample at a time gives: the
// same output, sound memory, registers and voices, with IRQ callbacks that change the
// registers part way and voices that play from words the mix itself writes.

#include "lift/iop/machine/spu2.h"
#include "lift/iop/machine/spu2_dsp.h"
#include "tests/iop/spu2_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvo::iop {
namespace {

using test::makeSpu;
using test::write;
using test::writeAddressPair;

constexpr std::uint32_t kSounds = 0x10000;
constexpr std::uint32_t kSoundWords = 0x200;  // 64 blocks
constexpr std::uint64_t kSamples = 3000;

// Four sounds with seeded nibbles and every filter; sound 3 ends without repeating.
void writeSounds(Spu2& spu) {
    // A fixed seed gives both runs being compared the same words; the high half of the generator's
    // state is used because its low bits repeat quickly.
    std::uint32_t seed = 99;
    for (std::uint32_t sound = 0; sound < 4; ++sound) {
        for (std::uint32_t block = 0; block < kSoundWords / 8; ++block) {
            const std::uint32_t address = kSounds + sound * kSoundWords + block * 8;
            // Flags 4 on the first block and 3 on the last make a sound loop over its whole
            // length; sound 3 has 1 at its end and stops there.
            std::uint16_t flags = block == 0 ? 4 : 0;
            if (block + 1 == kSoundWords / 8) flags = sound == 3 ? 1 : 3;
            // Header word: flags in the high byte, filter 0 to 4 in the next four bits, shift 0 to
            // 11 in the lowest.
            spu.soundRam[address] = static_cast<std::uint16_t>((flags << 8) | ((block % 5) << 4) | (block % 12));
            for (std::uint32_t k = 1; k < 8; ++k) {
                seed = seed * 1103515245 + 12345;
                spu.soundRam[address + k] = static_cast<std::uint16_t>(seed >> 16);
            }
        }
    }
}

struct Scenario {
    const char* what;
    std::uint32_t irqWord;            // watched by core 0 when not zero
    bool callbackRewrites;            // the IRQ callback keys voices off, changes pitches and re-arms
    std::uint32_t specialVoiceStart;  // core 0 voice 5 starts here when not zero
    // A lower bound, so that a scenario whose IRQ no longer fires is noticed; two runs without
    // IRQs would still compare equal.
    std::uint64_t leastIrqs;
};

void setUp(Spu2& spu, const Scenario& scenario) {
    writeSounds(spu);
    for (std::uint32_t core = 0; core < 2; ++core) {
        write(spu, core, kSpu2Attributes, core == 0 && scenario.irqWord != 0 ? 0xC0C0 : 0xC080);
        for (std::uint32_t v = 0; v < kSpu2VoiceCount; ++v) {
            write(spu, core, 16 * v + 0x0, static_cast<std::uint16_t>(0x1000 + 0x90 * v));
            write(spu, core, 16 * v + 0x2, v % 3 == 0 ? 0xC05F : 0x0E00);
            // Pitches run from 0x0400 to 0x2AE7, a quarter of normal speed to nearly 2.7 times it,
            // so voices reach block ends at different samples.
            write(spu, core, 16 * v + 0x4, static_cast<std::uint16_t>(0x0400 + 0x1B1 * v));
            write(spu, core, 16 * v + 0x6, v % 2 == 0 ? 0x00FA : 0xBF8A);
            write(spu, core, 16 * v + 0x8, v % 4 == 0 ? 0x1FC6 : 0x8A4E);
            writeAddressPair(spu, core, kSpu2VoiceAddresses + 12 * v, kSounds + ((v + core) % 4) * kSoundWords);
        }
        // Has to come after the loop, which gives voice 5 a start address too.
        if (core == 0 && scenario.specialVoiceStart != 0)
            writeAddressPair(spu, core, kSpu2VoiceAddresses + 12 * 5, scenario.specialVoiceStart);
        for (const std::uint32_t routing : {kSpu2VoiceRoutingDryLeft, kSpu2VoiceRoutingWetLeft,
                                            kSpu2VoiceRoutingDryRight, kSpu2VoiceRoutingWetRight}) {
            write(spu, core, routing, 0xF0FF);
            write(spu, core, routing + 2, 0x00FF);
        }
        // Voices 1, 4 and 9 are modulated by the voice before them. For voice 9 that is voice 8,
        // which plays noise.
        write(spu, core, kSpu2PitchModulation, 0x0212);
        write(spu, core, kSpu2NoiseEnable, 0x0100);
        write(spu, core, kSpu2MixRouting, 0x0FFF);
        write(spu, core, kSpu2MasterVolume, 0x3FFF);
        write(spu, core, kSpu2MasterVolume + 2, 0xC07F);
        write(spu, core, kSpu2ReverbReturnVolume, 0x5000);
        write(spu, core, kSpu2ReverbReturnVolume + 2, 0x5000);
        write(spu, core, kSpu2ExternalVolume, 0x7FFF);
        write(spu, core, kSpu2ExternalVolume + 2, 0x7FFF);
        // Core 0 works in 0xE0000 to 0xEFFFF and core 1 in 0xF0000 to 0xFFFFF, so the areas do not
        // overlap.
        writeAddressPair(spu, core, kSpu2ReverbStart, 0xE0000 + 0x10000 * core);
        write(spu, core, kSpu2ReverbEnd, static_cast<std::uint16_t>(0xE + core));
        for (std::uint32_t pair = 0; pair < 22; ++pair)
            write(spu, core, 0x2E6 + 4 * pair, static_cast<std::uint16_t>(0x0100 + 0x1B0 * pair));
        for (std::uint32_t k = 0; k < 10; ++k)
            write(spu, core, 0x774 + 2 * k, static_cast<std::uint16_t>(k % 2 ? 0xB4C0 : 0x5280));
        // Key-on is written last, once the voices it starts have their addresses, pitches and
        // envelopes.
        write(spu, core, kSpu2KeyOn, 0xFFFF);
        write(spu, core, kSpu2KeyOn + 2, 0x00FF);
    }
    if (scenario.irqWord != 0) writeAddressPair(spu, 0, kSpu2IrqAddress, scenario.irqWord);
    if (!scenario.callbackRewrites) return;
    spu.setIrqCallback([&spu] {
        // What is rewritten depends on the frame. A long mix that called back even one sample late
        // would key off another voice or set another pitch, and the comparison would fail.
        const std::uint64_t frame = spu.frames;
        write(spu, 0, kSpu2KeyOff, static_cast<std::uint16_t>(1u << (frame % 16)));
        write(spu, 1, 16 * (frame % 24) + 0x4, static_cast<std::uint16_t>(0x0800 + frame % 0x2000));
        write(spu, 0, kSpu2KeyOn + 2, static_cast<std::uint16_t>(1u << (frame % 8)));
        spu.writeRegister(kSpu2IrqFlags, 0);  // watch again
    });
}

struct Mixed {
    std::vector<std::int16_t> output;
    std::unique_ptr<Spu2> spu;
};

Mixed mix(const Scenario& scenario, std::uint64_t samplesPerAdvance) {
    Mixed mixed{{}, makeSpu()};
    Spu2& spu = *mixed.spu;
    spu.setSampleSink([&mixed](const std::int16_t* samples, std::size_t count) {
        mixed.output.insert(mixed.output.end(), samples, samples + count);
    });
    setUp(spu, scenario);
    // samplesPerAdvance has to divide kSamples, as 3000 and 1 do; 7 would mix 3003 samples.
    for (std::uint64_t done = 0; done < kSamples; done += samplesPerAdvance)
        spu.advance(kSpu2CyclesPerSample * samplesPerAdvance);
    spu.flushOutput();
    return mixed;
}

TEST(Spu2Run, SameAsSampleBySample) {
    // Word 0x43 of sound 2 is word 3 of its ninth block, so a match inside a block counts. Ring
    // slot 0x57 comes round every 512 samples, six times in 3000, and the callback re-arms the
    // IRQ. Where a voice plays from a ring or a reverb area, a long mix must not decode a block
    // before the words it would hold at that sample are written.
    const Scenario scenarios[] = {
        {"no IRQ", 0, false, 0, 0},
        {"IRQ in a voice block, callback rewrites", kSounds + 2 * kSoundWords + 0x43, true, 0, 3},
        {"IRQ in core 0's ring, callback rewrites", kSpu2Core0LeftRing + 0x57, true, 0, 3},
        {"IRQ in core 1's reverb area, no callback", 0xF0000 + 0x1234, false, 0, 1},
        {"a voice plays core 0's dry ring", 0, false, kSpu2DryLeftRing, 0},
        {"a voice plays core 1's reverb area, IRQ there", 0xF0100, true, 0xF0000, 1},
    };
    for (const Scenario& scenario : scenarios) {
        // The same scenario on two fresh SPUs: one advance of 3000 samples against 3000 advances
        // of one.
        const Mixed once = mix(scenario, kSamples);
        const Mixed bySample = mix(scenario, 1);
        const Spu2& a = *once.spu;
        const Spu2& b = *bySample.spu;
        ASSERT_EQ(once.output.size(), 2 * kSamples) << scenario.what;
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print whole buffers.
        EXPECT_TRUE(once.output == bySample.output) << scenario.what;
        EXPECT_TRUE(a.soundRam == b.soundRam) << scenario.what;
        EXPECT_TRUE(a.registerImage == b.registerImage) << scenario.what;
        const Spu2Statistics sa = a.statistics(), sb = b.statistics();
        EXPECT_EQ(sa.irqs, sb.irqs) << scenario.what;
        EXPECT_EQ(sa.keyOns, sb.keyOns) << scenario.what;
        EXPECT_EQ(sa.blocksDecoded, sb.blocksDecoded) << scenario.what;
        EXPECT_EQ(sa.nonzeroFrames, sb.nonzeroFrames) << scenario.what;
        EXPECT_GE(sa.irqs, scenario.leastIrqs) << scenario.what;
        for (std::uint32_t c = 0; c < 2; ++c) {
            EXPECT_EQ(a.cores[c].endFlags, b.cores[c].endFlags) << scenario.what;
            EXPECT_EQ(a.cores[c].noiseLevel, b.cores[c].noiseLevel) << scenario.what;
            for (std::uint32_t v = 0; v < kSpu2VoiceCount; ++v) {
                const Spu2Voice& x = a.cores[c].voices[v];
                const Spu2Voice& y = b.cores[c].voices[v];
                // Widened to 64 bits so that fields of different types fit one vector, which is
                // then printed whole on a mismatch.
                const auto state = [](const Spu2Voice& voice) {
                    return std::vector<std::int64_t>{
                        voice.envelopePhase,      voice.envelopeLevel, voice.envelopeCounter,
                        voice.pitchCounter,       voice.address,       voice.decodedIndex,
                        voice.history[0],         voice.history[3],    voice.volumeRight.current,
                        voice.volumeRight.counter};
                };
                EXPECT_EQ(state(x), state(y)) << scenario.what << " core " << c << " voice " << v;
            }
        }
    }
}

}  // namespace
}  // namespace korvo::iop
