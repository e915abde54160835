// The SPU2's mixer: routing of voices, streamed and external input, master volumes, the ring
// buffers in sound memory and the IRQ check that watches them.

#include "lift/iop/machine/spu2.h"
#include "tests/iop/spu2_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace korvo::iop {
namespace {

using test::makeSpu;
using test::write;
using test::writeAddressPair;

// Voice 0 of the core sounds noise 0x4000 at full envelope, so its output is 16383; it is
// routed to all four sums, with volumes 0x4000 left and 0x2000 right (so 8191 and 4095). The
// stream holds one frame (0x1000, -0x1000) at volumes 0x4000 and 0x7FFF (2048 and -4096);
// external input volumes are 0x7FFF and -0x8000.
void setUpCore(Spu2& spu, std::uint32_t c, std::uint16_t mixRouting, std::uint16_t voiceLeft, std::uint16_t master) {
    write(spu, c, kSpu2Attributes, 0x8000);
    Spu2Voice& voice = spu.cores[c].voices[0];
    voice.envelopePhase = 3;
    voice.envelopeLevel = 0x7FFF;
    spu.cores[c].noiseLevel = 0x4000;
    spu.cores[c].noiseTimer = 1000;
    write(spu, c, kSpu2NoiseEnable, 1);
    // Voice volume registers hold half the volume they set: 0x2000 gives 0x4000, and 16383 x
    // 0x4000 >> 15 = 8191. A register value of 0x4000 doubles to 0x8000, which counts as -0x8000.
    write(spu, c, 0x0, voiceLeft);
    write(spu, c, 0x2, 0x1000);
    for (const std::uint32_t routing :
         {kSpu2VoiceRoutingDryLeft, kSpu2VoiceRoutingDryRight, kSpu2VoiceRoutingWetLeft, kSpu2VoiceRoutingWetRight})
        write(spu, c, routing, 1);
    // The cases below use three groups of bits: 0x0F00 for the voice sums, 0x00F0 for the stream
    // and 0x000F for external input. Within a group the upper two bits are dry left and right, the
    // lower two wet.
    write(spu, c, kSpu2MixRouting, mixRouting);
    // A queued frame packs left in the low half and right in the high half.
    spu.cores[c].dmaQueue.push(0xF0001000);
    // Stream and external volumes are taken as written, not doubled. The shift rounds down, so
    // -0x1000 x 0x7FFF >> 15 is -4096 and not -4095.
    write(spu, c, kSpu2StreamVolume, 0x4000);
    write(spu, c, kSpu2StreamVolume + 2, 0x7FFF);
    write(spu, c, kSpu2ExternalVolume, 0x7FFF);
    write(spu, c, kSpu2ExternalVolume + 2, 0x8000);
    // Master volume is doubled like a voice's: 0x3FFF gives 0x7FFE, so 8191 comes out as 8190, and
    // 0x4000 gives -0x8000.
    write(spu, c, kSpu2MasterVolume, master);
    write(spu, c, kSpu2MasterVolume + 2, master);
}

TEST(Spu2Mix, RoutingAndVolumes) {
    struct Case {
        const char* what;
        std::uint32_t core;
        std::uint16_t mixRouting;
        std::uint32_t input;
        std::uint16_t voiceLeft, master;
        std::int16_t left, right;
        std::int32_t reverbInLeft, reverbInRight;
    };
    // Voice and stream dry: left is 8191 + 2048 = 10239, which the master takes to 10238; right is
    // 4095 - 4096 = -1, and rounding down keeps it there. In the lowered case, voice -16383 and
    // external -32767 clamp to -0x8000; times a master of -0x8000 that is 0x8000, one too many for
    // 16 bits, hence 0x7FFF.
    const Case cases[] = {
        {"voice dry", 0, 0x0C00, 0, 0x2000, 0x3FFF, 8190, 4094, 0, 0},
        {"stream dry", 0, 0x00C0, 0, 0x2000, 0x3FFF, 2047, -4096, 0, 0},
        {"voice and stream dry", 0, 0x0CC0, 0, 0x2000, 0x3FFF, 10238, -1, 0, 0},
        {"nothing routed", 0, 0x0000, 0, 0x2000, 0x3FFF, 0, 0, 0, 0},
        {"core 0 has no external input", 0, 0x000C, 0x7FFF2000, 0x2000, 0x3FFF, 0, 0, 0, 0},
        {"external input, signed volumes", 1, 0x000C, 0x7FFF2000, 0x2000, 0x3FFF, 8190, -32766, 0, 0},
        {"inverted master", 0, 0x0C00, 0, 0x2000, 0x4000, -8191, -4095, 0, 0},
        {"a full negative square is lowered", 1, 0x0808, 0x00008000, 0x4000, 0x4000, 0x7FFF, 0, 0, 0},
        {"voice wet", 0, 0x0300, 0, 0x2000, 0x3FFF, 0, 0, 8191, 4095},
        {"stream and external wet", 1, 0x0033, 0x7FFF2000, 0x2000, 0x3FFF, 0, 0, 2048 + 8191, -32768},
        {"wet sums are clamped", 1, 0x0333, 0x7FFF8000, 0x4000, 0x3FFF, 0, 0, -32768, -32768},
    };
    for (const Case& c : cases) {
        auto spu = makeSpu();
        setUpCore(*spu, c.core, c.mixRouting, c.voiceLeft, c.master);
        const std::uint32_t sample = spu->mixCore(c.core, c.input);
        EXPECT_EQ(static_cast<std::int16_t>(sample & 0xFFFF), c.left) << c.what;
        EXPECT_EQ(static_cast<std::int16_t>(sample >> 16), c.right) << c.what;
        EXPECT_EQ(spu->cores[c.core].reverbInLeft, c.reverbInLeft) << c.what;
        EXPECT_EQ(spu->cores[c.core].reverbInRight, c.reverbInRight) << c.what;
    }
}

TEST(Spu2Mix, RingBuffersInSoundMemory) {
    auto spu = makeSpu();
    setUpCore(*spu, 1, 0x0C00, 0x2000, 0x3FFF);
    spu->frames = 0x205;  // rings are indexed by frames AND 0x1FF
    // The stream rings are indexed by this counter AND 0x1FF, here the last slot. The counter
    // itself is not wrapped.
    spu->cores[1].inputCounter = 0x3FF;
    spu->mixCore(1, 0);
    // mixRouting lets just the dry voice sums through, yet the wet sums and the stream frame must
    // land in their rings too. The stream words are the raw samples, before the stream volume:
    // 0x1000, not 2048.
    const std::pair<std::uint32_t, std::uint16_t> words[] = {
        {0x1800 + 5, 8191},       {0x1A00 + 5, 4095},        // dry sums of core 1
        {0x1C00 + 5, 8191},       {0x1E00 + 5, 4095},        // wet sums
        {0x2400 + 0x1FF, 0x1000}, {0x2600 + 0x1FF, 0xF000},  // the stream frame, at the input counter
    };
    for (const auto& [address, value] : words) EXPECT_EQ(spu->soundRam[address], value) << std::hex << address;
    EXPECT_EQ(spu->cores[1].inputCounter, 0x400u);
    EXPECT_TRUE(spu->cores[1].dmaQueue.empty());

    // Voices 1 and 3 leave their clamped output in their rings.
    spu->cores[1].voices[1] = spu->cores[1].voices[0];
    spu->writeRegister(0x400 + kSpu2NoiseEnable, 0x000A);
    spu->cores[1].voices[3] = spu->cores[1].voices[0];
    spu->mixCore(1, 0);
    // frames has not moved, so the slot is still 5. The ring holds the voice after its envelope
    // but before its volumes: 16383, where the left volume would make it 8191.
    EXPECT_EQ(spu->soundRam[0xC00 + 5], 16383);
    EXPECT_EQ(spu->soundRam[0xE00 + 5], 16383);
}

// Two full-scale voices sum to 65528 on dry left; the sum is clamped to 0x7FFF before the
// streamed -30000 joins it, so the core gives (2767 x 0x7FFE) >> 15. Adding first would give
// 35528 and a clamped 32765. The same holds for a run of samples mixed at once.
TEST(Spu2Mix, VoiceSumsAreClampedBeforeTheyMix) {
    constexpr std::uint32_t c = 1;
    constexpr std::uint32_t kSamples = 4;
    const auto setUp = [](Spu2& spu) {
        write(spu, c, kSpu2Attributes, 0x8000);
        // A voice gives 0x7FFF x 0x7FFF >> 15 = 32766, and its volume of 0x7FFE takes that to
        // 32764, half of 65528.
        spu.cores[c].noiseLevel = 0x7FFF;
        spu.cores[c].noiseTimer = 100000;
        write(spu, c, kSpu2NoiseEnable, 0x0003);
        write(spu, c, kSpu2VoiceRoutingDryLeft, 0x0003);
        for (std::uint32_t v = 0; v < 2; ++v) {
            spu.cores[c].voices[v].envelopePhase = 3;
            spu.cores[c].voices[v].envelopeLevel = 0x7FFF;
            write(spu, c, 16 * v + 0x0, 0x3FFF);
        }
        write(spu, c, kSpu2MixRouting, 0x0880);  // voice dry left and stream dry left
        write(spu, c, kSpu2StreamVolume, 0x7FFF);
        write(spu, c, kSpu2MasterVolume, 0x3FFF);
        for (std::uint32_t k = 0; k < kSamples; ++k) spu.cores[c].dmaQueue.push(static_cast<std::uint16_t>(-30000));
    };
    constexpr std::int16_t kLeft = 2766;

    auto spu = makeSpu();
    setUp(*spu);
    EXPECT_EQ(spu->mixCore(c, 0), static_cast<std::uint16_t>(kLeft));
    EXPECT_EQ(spu->soundRam[0x1800], 0x7FFF);  // core 1's dry left ring, frame 0

    auto run = makeSpu();
    setUp(*run);
    std::vector<std::int16_t> output;
    run->setSampleSink([&output](const std::int16_t* samples, std::size_t count) {
        output.insert(output.end(), samples, samples + count);
    });
    run->advance(kSpu2CyclesPerSample * kSamples);
    // Output may still be held back here, so it is flushed to the sink before the comparison.
    run->flushOutput();
    std::vector<std::int16_t> expected;
    for (std::uint32_t k = 0; k < kSamples; ++k) expected.insert(expected.end(), {kLeft, 0});
    EXPECT_EQ(output, expected);
}

TEST(Spu2Mix, CoreOffDoesNothing) {
    auto spu = makeSpu();
    setUpCore(*spu, 0, 0x0CC0, 0x2000, 0x3FFF);
    spu->writeRegister(kSpu2Attributes, 0x0000);  // stops the core and empties its queue
    // Pushed after the attribute write, which would have emptied it; the frame must still be
    // queued after the mix.
    spu->cores[0].dmaQueue.push(0x12345678);
    spu->writeRegister(kSpu2KeyOn, 0x0001);
    EXPECT_EQ(spu->mixCore(0, 0x7FFF7FFF), 0u);
    // A stopped core takes no step: the key-on stays pending, the noise generator stands still and
    // the dry left ring at 0x1000 is not written.
    EXPECT_EQ(spu->cores[0].keyOnPending, 1u);
    EXPECT_EQ(spu->cores[0].noiseLevel, 0x4000u);
    EXPECT_EQ(spu->cores[0].noiseTimer, 1000);
    EXPECT_EQ(spu->cores[0].dmaQueue.size(), 1u);
    EXPECT_EQ(spu->soundRam[0x1000], 0);
}

TEST(Spu2Irq, FiresInEveryRingAndVoiceBlock) {
    struct Case {
        const char* what;
        std::uint32_t watcher;  // the core whose IRQ address is set
        std::uint32_t address;
        std::uint64_t irqs;
    };
    // Either core's IRQ address must match accesses by both: core 0 watches 0x00E01, a ring of
    // core 1. Ring addresses ending in 1 are slot 1, reached on the second tick. The word before
    // the reverb start is 0xFFFFF because offset -1 wraps to the area's last word.
    const Case cases[] = {
        {"voice 1 ring, core 0", 0, 0x00400, 1},
        {"voice 3 ring, core 0", 0, 0x00600, 1},
        {"voice 1 ring, core 1", 1, 0x00C00, 1},
        {"voice 3 ring, core 1", 0, 0x00E01, 1},
        {"core 0 output left", 0, 0x00800, 1},
        {"core 0 output right", 1, 0x00A01, 1},
        {"dry left sum", 0, 0x01000, 1},
        {"dry right sum", 0, 0x01200, 1},
        {"wet left sum", 0, 0x01400, 1},
        {"wet right sum", 0, 0x01600, 1},
        {"core 1 dry left sum", 1, 0x01800, 1},
        {"core 1 wet right sum", 0, 0x01E00, 1},
        {"stream left", 0, 0x02000, 1},
        {"stream right", 0, 0x02200, 1},
        {"core 1 stream left", 1, 0x02401, 1},
        {"core 1 stream right", 0, 0x02600, 1},
        {"voice block header", 0, 0x03000, 1},
        {"voice block last word", 1, 0x03007, 1},
        {"the voice's next block", 0, 0x03008, 1},
        {"reverb: one before the start", 0, 0xFFFFF, 1},
        {"reverb: the start", 1, 0xF0000, 1},
        {"nothing there", 0, 0x05000, 0},
    };
    for (const Case& c : cases) {
        auto spu = makeSpu();
        int calls = 0;
        spu->setIrqCallback([&calls] { ++calls; });
        for (const std::uint32_t core : {0u, 1u}) {
            write(*spu, core, kSpu2Attributes, core == c.watcher ? 0x8040 : 0x8000);
            spu->cores[core].dmaQueue.push(0x00010001);
            spu->cores[core].dmaQueue.push(0x00020002);
        }
        writeAddressPair(*spu, c.watcher, kSpu2IrqAddress, c.address);
        // Voice addresses lie 12 bytes apart, the other voice registers 16. Pitch 0x1000 plays one
        // sample per tick, so the 28-sample block at 0x3000 gives way to the one at 0x3008 within
        // the 30 ticks.
        writeAddressPair(*spu, 0, kSpu2VoiceAddresses + 12 * 5, 0x3000);
        write(*spu, 0, 16 * 5 + 4, 0x1000);
        write(*spu, 0, kSpu2KeyOn, 1u << 5);
        writeAddressPair(*spu, 1, kSpu2ReverbStart, 0xF0000);
        write(*spu, 1, kSpu2ReverbEnd, 0x000F);
        for (int k = 0; k < 30; ++k) spu->tickBlock();
        // The count stays at 1 although later reverb passes touch the start word again: while the
        // flag is set, further matches raise nothing.
        EXPECT_EQ(spu->statistics().irqs, c.irqs) << c.what;
        EXPECT_EQ(calls, static_cast<int>(c.irqs)) << c.what;
        EXPECT_EQ(spu->readRegister(kSpu2IrqFlags), c.irqs ? 4u << c.watcher : 0u) << c.what;
    }
}

TEST(Spu2Irq, CallbackThatCancelsTheStreamDuringAMix) {
    auto spu = makeSpu();
    write(*spu, 0, kSpu2Attributes, 0x8040);
    write(*spu, 0, kSpu2MixRouting, 0x00C0);
    write(*spu, 0, kSpu2StreamVolume, 0x7FFF);
    write(*spu, 0, kSpu2MasterVolume, 0x3FFF);
    write(*spu, 1, kSpu2Attributes, 0x8000);
    write(*spu, 0, kSpu2AutoDma, 1);
    std::vector<std::uint8_t> stream(4 * 0x100);
    // Samples are little-endian, so setting the odd bytes makes the first one 0x1000.
    for (std::size_t i = 0; i < stream.size(); i += 2) stream[i + 1] = static_cast<std::uint8_t>(0x10 + i / 2);
    spu->dmaTransfer(0, true, stream.data(), 0x100);
    ASSERT_EQ(spu->cores[0].dmaQueue.size(), 256u);
    writeAddressPair(*spu, 0, kSpu2IrqAddress, 0x02000);  // the stream ring's first word

    std::vector<std::uint64_t> seenAtFrame;
    int replacementCalls = 0;
    // The callback empties the queue the mix reads from and replaces the function being run. It
    // must therefore be called between samples, and the closure must stay alive until it returns.
    spu->setIrqCallback([&] {
        seenAtFrame.push_back(spu->frames);
        spu->cancelAutoDma(0);
        spu->setIrqCallback([&replacementCalls] { ++replacementCalls; });  // replaces the running callback
    });
    spu->tickBlock();
    EXPECT_EQ(seenAtFrame, std::vector<std::uint64_t>{1});  // after the sample, not inside it
    EXPECT_TRUE(spu->cores[0].dmaQueue.empty());
    EXPECT_EQ(spu->soundRam[0x2000], 0x1000);  // the first frame was taken whole
    EXPECT_EQ(spu->cores[0].inputCounter, 1u);
    EXPECT_FALSE(spu->cores[0].dmaActive);
    EXPECT_EQ(spu->soundRam[0x800], (0x0FFF * 0x7FFE) >> 15);  // core 0's output: the stream at full volume
    // The flag has to be cleared before another match can raise an IRQ. The next tick writes slot
    // 1 of core 0's left output ring, 0x00801.
    spu->writeRegister(kSpu2IrqFlags, 0);
    writeAddressPair(*spu, 0, kSpu2IrqAddress, 0x00801);
    spu->tickBlock();
    EXPECT_EQ(replacementCalls, 1);
    EXPECT_EQ(seenAtFrame.size(), 1u);
}

TEST(Spu2Trace, KeyOnAndSecondlyStatus) {
    auto spu = makeSpu("1");
    ASSERT_TRUE(spu->trace);
    for (std::uint32_t word = 0x2808; word <= 0x3800; word += 8) spu->soundRam[word] = 0x0200;
    // The expected ringflags line lists just the two headers in this range whose high byte is not
    // 02.
    spu->soundRam[0x2810] = 0x0701;
    spu->soundRam[0x3800] = 0x00FF;
    spu->soundRam[0x12343] = 0xBEEF;  // the start address as written, inside the first block
    // Register writes are traced as well; their text is caught and dropped so that the comparison
    // sees just the key-on and status lines.
    testing::internal::CaptureStderr();
    write(*spu, 0, kSpu2Attributes, 0x8040);
    write(*spu, 1, kSpu2Attributes, 0x8000);
    write(*spu, 0, kSpu2MixRouting, 0x0FF0);
    write(*spu, 0, kSpu2StreamVolume, 0x1234);
    write(*spu, 1, kSpu2ExternalVolume + 2, 0x8000);
    write(*spu, 1, kSpu2MasterVolume, 0x4000);  // current -0x8000
    writeAddressPair(*spu, 0, kSpu2IrqAddress, 0xABCDE);
    // This start is not on a block boundary. Playback begins at 0x12340, and 858 blocks of 8 words
    // later the next address is 0x13E10, shown as nax below.
    writeAddressPair(*spu, 1, kSpu2VoiceAddresses + 12 * 22, 0x12343);
    writeAddressPair(*spu, 1, kSpu2VoiceAddresses + 12 * 22 + 4, 0x05000);
    write(*spu, 1, 16 * 22 + 4, 0x0800);
    write(*spu, 1, kSpu2KeyOn + 2, 0x0040);
    spu->cores[0].dmaQueue.push(1);
    testing::internal::GetCapturedStderr();  // the register writes

    testing::internal::CaptureStderr();
    for (int k = 0; k < 48000; ++k) spu->tickBlock();  // pitch 0x800: 24000 samples, 857 more blocks
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SPU2] keyon core=1 voice=22 ssa=12343 lsa=05000 pitch=0800 adsr=0000/0000 vol=0000/0000 header=BEEF "
              "frame=0\n"
              "[SPU2] frames=48000 nonzero=0 keys=1 blocks=858 dmaBytes=0 attr=8040/8000 mmix=0FF0/0000 "
              "ext0_in=1234/0000 ext1_ext=0000/8000 ml0=0/0 ml1=-32768/0 in0_sz=0\n"
              "[SPU2] pio=0/0 tsa=00000/00000\n"
              "[SPU2] ringflags: 02810=07 03800=00\n"
              "[SPU2] irqa=ABCDE/00000 irqinfo=0000 irqs=0 v22 nax=13E10 lsa=05000 ssa=12343\n");
}

}  // namespace
}  // namespace korvo::iop
