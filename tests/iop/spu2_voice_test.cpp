// The SPU2's signal arithmetic and voices, against answers worked out by hand from the
// published rules: ADPCM blocks, the Gaussian table and interpolation, pitch, envelopes,
// volume sweeps and noise.

#include "lift/iop/machine/spu2.h"
#include "lift/iop/machine/spu2_dsp.h"
#include "tests/iop/spu2_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace korvo::iop {
namespace {

using test::makeSpu;
using test::writeAddressPair;

// A block of filter 0, shift 12 whose first sample is `first` and the rest 0.
void writeMarkedBlock(Spu2& spu, std::uint32_t address, std::uint8_t flags, std::uint16_t first) {
    // The header holds the flags in its high byte, the filter in bits 4 to 7 and the shift in bits
    // 0 to 3. With filter 0 and shift 12 a nibble decodes to its own signed value, so `first` from
    // 0 to 7 shows up unchanged as a sample and tells which block a voice is playing.
    spu.soundRam[address] = static_cast<std::uint16_t>((flags << 8) | 0x0C);
    spu.soundRam[address + 1] = first & 0xF;
    for (std::uint32_t k = 2; k < 8; ++k) spu.soundRam[address + k] = 0;
}

// `which` is 0 for the start address, 4 for the loop address and 8 for the next address, each a
// register pair with the high half first.
std::uint32_t voiceAddressField(std::uint32_t voice, std::uint32_t which) {
    return kSpu2VoiceAddresses + 12 * voice + which;
}

// Reads the stored halfwords through reg, so looking at an address has no side effects on the
// chip.
std::uint32_t readAddressPair(const Spu2& spu, std::uint32_t core, std::uint32_t field) {
    return spu2JoinAddress(spu.reg(core, field), spu.reg(core, field + 2));
}

// Voices 16 to 23 sit in the second key-on halfword: voice 20 is bit 4 at +2. The register write
// only marks the voice as pending, and the direct call to keyOn applies it at once, without mixing
// a sample first.
void keyOnVoice(Spu2& spu, std::uint32_t core, std::uint32_t voice) {
    spu.writeRegister(spu2RegisterOffset(core, kSpu2KeyOn + (voice < 16 ? 0 : 2)),
                      static_cast<std::uint16_t>(1u << (voice % 16)));
    spu.keyOn(core);
}

// Checks chosen stretches of the table and then a property of all 512 entries. The four taps used
// for one fraction add up to 32640, give or take 1, so a steady input comes out slightly below its
// own level at every fraction.
TEST(Spu2Gauss, PublishedRowsAndTapSums) {
    const std::pair<std::size_t, std::vector<std::int16_t>> rows[] = {
        {0, std::vector<std::int16_t>(16, -1)},
        {16, {0, 0, 0, 0, 0, 0, 0, 1}},
        {248, {4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807}},
        {256, {4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332}},
        {504, {22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963}},
    };
    for (const auto& [first, values] : rows)
        for (std::size_t k = 0; k < values.size(); ++k) EXPECT_EQ(kSpu2Gauss[first + k], values[k]) << first + k;
    for (std::size_t i = 0; i < 256; ++i) {
        // One tap for each of the four history samples, in order from oldest to newest. For i = 0
        // this is 4807 + 22963 + 4871 - 1 = 32640. The other tests expect this same pairing of tap
        // and sample.
        const int sum = kSpu2Gauss[255 - i] + kSpu2Gauss[511 - i] + kSpu2Gauss[256 + i] + kSpu2Gauss[i];
        EXPECT_GE(sum, 32639) << i;
        EXPECT_LE(sum, 32641) << i;
    }
}

// A nibble is placed at the top of 16 bits and shifted down, so 7 gives 28672 at shift 0 and 7 at
// shift 12. The filter then adds a weighted sum of the last two outputs. The table gives the first
// four samples, enough to see the predictors take effect one after the other.
TEST(Spu2Adpcm, KnownBlocks) {
    struct Case {
        const char* what;
        std::uint16_t header;
        std::uint16_t firstWord;  // nibbles in sample order: bits 0-3, 4-7, 8-11, 12-15
        std::int32_t predictor1, predictor2;
        std::array<std::int16_t, 4> first;
    };
    // Filter 1 weighs the last sample by 60/64, adding 32 before an arithmetic shift by 6. From 56
    // this gives (56 * 60 + 32) >> 6 = 53, and from -52 it gives -49. In the clamped rows the
    // limited value feeds the next sample: 28672 + 30719 is held at 32767, and the next sample is
    // 30719 again.
    const Case cases[] = {
        {"filter 0 shift 0", 0x0000, 0x8F71, 0, 0, {4096, 28672, -4096, -32768}},
        {"filter 0 shift 4", 0x0004, 0x8F71, 0, 0, {256, 1792, -256, -2048}},
        {"filter 0 shift 12", 0x000C, 0x8F71, 0, 0, {1, 7, -1, -8}},
        {"filter 0 shift 13 still shifts", 0x000D, 0x8F71, 0, 0, {0, 3, -1, -4}},
        {"filter 0 shift 15 still shifts", 0x000F, 0x8F71, 0, 0, {0, 0, -1, -1}},
        {"filter 0 ignores the predictors", 0x000C, 0x0000, 500, -500, {0, 0, 0, 0}},
        {"filter 1", 0x001C, 0x0000, 64, 0, {60, 56, 53, 50}},
        {"filter 1 rounds toward minus infinity", 0x001C, 0x0000, -64, 0, {-60, -56, -52, -49}},
        {"filter 2", 0x002C, 0x0000, 64, 0, {115, 155, 185, 206}},
        {"filter 3", 0x003C, 0x0000, 64, 0, {98, 95, 61, 12}},
        {"filter 4", 0x004C, 0x0000, 64, 0, {122, 173, 215, 248}},
        {"filter 5 has no coefficients", 0x005C, 0x0000, 64, 64, {0, 0, 0, 0}},
        {"filter 15 has no coefficients", 0x00FC, 0x0000, 64, 64, {0, 0, 0, 0}},
        {"clamped high", 0x0010, 0x0007, 32767, 0, {32767, 30719, 28799, 26999}},
        {"clamped low", 0x0010, 0x0008, -32768, 0, {-32768, -30720, -28800, -27000}},
        {"clamped, then both predictors", 0x0020, 0x0007, 32767, 0, {32767, 32255, 31335, 30098}},
    };
    for (const Case& c : cases) {
        Spu2AdpcmBlock block{};
        // Puts flags 0x05 in the high byte. The decoder must return them unchanged and keep them
        // out of the filter and shift.
        block[0] = static_cast<std::uint16_t>(c.header | 0x0500);
        block[1] = c.firstWord;
        std::int32_t p1 = c.predictor1, p2 = c.predictor2;
        Spu2DecodedBlock decoded{};
        EXPECT_EQ(spu2DecodeAdpcm(block, p1, p2, decoded), 0x05) << c.what;
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(decoded[i], c.first[i]) << c.what << " sample " << i;
        // The predictors carry over to the next block, newest sample in p1 and the one before it
        // in p2. Swapping them would only show up in filters that use both.
        EXPECT_EQ(p1, decoded[27]) << c.what;
        EXPECT_EQ(p2, decoded[26]) << c.what;
    }

    // Sample 27 is the high nibble of the last word.
    Spu2AdpcmBlock block{};
    block[0] = 0x000C;
    // Seven data words of four nibbles make 28 samples, and the lowest nibble of a word comes
    // first. So the top nibble of word 7 is the last sample.
    block[7] = 0x7000;
    std::int32_t p1 = 0, p2 = 0;
    Spu2DecodedBlock decoded{};
    spu2DecodeAdpcm(block, p1, p2, decoded);
    EXPECT_EQ(decoded[26], 0);
    EXPECT_EQ(decoded[27], 7);
}

// Decodes a single block for core 1's voice 9 and checks where the voice goes next. Flag bit 2
// makes the block the loop start, unless software has written a loop address for this voice. The
// next address wraps at 20 bits, so the block at 0xFFFF8 is followed by address 0.
TEST(Spu2Adpcm, BlockAddressesAndLoopStart) {
    struct Case {
        const char* what;
        std::uint32_t address;
        std::uint8_t flags;
        bool loopWritten;
        std::uint32_t next, loop;
    };
    const Case cases[] = {
        {"aligned", 0x01000, 0x00, false, 0x01008, 0x00000},
        {"unaligned address keeps its block", 0x0100B, 0x04, false, 0x01010, 0x01008},
        {"last block wraps", 0xFFFF8, 0x04, false, 0x00000, 0xFFFF8},
        {"loop start marks the loop", 0x12340, 0x06, false, 0x12348, 0x12340},
        {"a written loop address stays", 0x12340, 0x04, true, 0x12348, 0x0ABC0},
    };
    for (const Case& c : cases) {
        auto spu = makeSpu();
        // Blocks are 8 words long and aligned. An address inside one, such as 0x0100B, stands for
        // the block at 0x01008, and the next address is counted from there: 0x01010.
        const std::uint32_t b = c.address & ~7u;
        spu->soundRam[b] = static_cast<std::uint16_t>((c.flags << 8) | 0x0C);
        spu->soundRam[b + 1] = 0x0003;
        spu->soundRam[b + 7] = 0x5000;  // the last word is read at the address OR 7
        // Seeds the loop register with an address no block uses, so a row where it must not change
        // can be told from one where it does.
        writeAddressPair(*spu, 1, voiceAddressField(9, 4), 0x0ABC0);
        Spu2Voice& voice = spu->cores[1].voices[9];
        voice.loopSetByRegister = c.loopWritten;
        voice.address = c.address;
        voice.decodedIndex = 28;
        spu->decodeAdpcmBlock(1, 9);
        EXPECT_EQ(voice.decoded[0], 3) << c.what;
        EXPECT_EQ(voice.decoded[27], 5) << c.what;
        EXPECT_EQ(voice.blockFlags, c.flags) << c.what;
        EXPECT_EQ(voice.decodedIndex, 0) << c.what;
        EXPECT_EQ(voice.address, c.next) << c.what;
        // The next address is kept in the voice and also shown in its register pair, and the two
        // must agree.
        EXPECT_EQ(readAddressPair(*spu, 1, voiceAddressField(9, 8)), c.next) << c.what;
        // The & binds tighter than the &&, so this tests the loop-start bit first. The loop column
        // counts only in rows where that bit is set and no address was written.
        const std::uint32_t expectedLoop = c.flags & 4 && !c.loopWritten ? c.loop : 0x0ABC0;
        EXPECT_EQ(readAddressPair(*spu, 1, voiceAddressField(9, 4)), expectedLoop) << c.what;
        EXPECT_EQ(spu->statistics().blocksDecoded, 1u) << c.what;
    }
}

// Key-on restarts a voice: it clears the playing state, decodes the block at the start address and
// takes that block's first sample. Key-off only moves a sounding voice to release.
TEST(Spu2Voice, KeyOnAndKeyOff) {
    auto spu = makeSpu();
    writeMarkedBlock(*spu, 0x2000, 0, 6);
    writeAddressPair(*spu, 0, voiceAddressField(4, 0), 0x2003);  // low 3 bits are dropped
    spu->writeRegister(16 * 4 + 0, 0x1000);                      // volumes stay as written
    Spu2Voice& voice = spu->cores[0].voices[4];
    // These lines leave the voice with remains of earlier playing, so that each field key-on has
    // to reset differs from its reset value.
    voice.envelopeLevel = 0x1234;
    voice.pitchCounter = 0x800;
    voice.history = {1, 2, 3, 4};
    voice.predictor1 = 77;
    voice.loopSetByRegister = true;
    keyOnVoice(*spu, 0, 4);
    EXPECT_EQ(voice.envelopePhase, 1);
    EXPECT_EQ(voice.envelopeLevel, 0);
    EXPECT_EQ(voice.pitchCounter, 0u);
    // Key-on has already moved the first sample into the newest slot, which is why the decoded
    // index is 1. Tests that count steps have to allow for this sample.
    EXPECT_EQ(voice.history, (std::array<std::int16_t, 4>{0, 0, 0, 6}));
    EXPECT_EQ(voice.decodedIndex, 1);
    EXPECT_EQ(voice.predictor1, 0);  // decoded from zero predictors: the last sample
    EXPECT_FALSE(voice.loopSetByRegister);
    // The address already names the block after the one being played, here 0x2000 + 8.
    EXPECT_EQ(voice.address, 0x2008u);
    EXPECT_EQ(voice.volumeLeft.current, 0x2000);
    // Key-on clears this voice's end flag only. The other flags keep their value from power-on.
    EXPECT_EQ(spu->cores[0].endFlags, kSpu2VoiceMask & ~(1u << 4));
    EXPECT_EQ(spu->statistics().keyOns, 1u);
    EXPECT_EQ(spu->cores[0].keyOnPending, 0u);

    // Key-off moves a sounding voice to release and leaves a silent one off.
    spu->writeRegister(kSpu2KeyOff, (1u << 4) | (1u << 5));
    // A leftover count would shift the first release step, so entering phase 4 has to start the
    // count from 0.
    voice.envelopeCounter = 9;
    spu->keyOn(0);
    EXPECT_EQ(voice.envelopePhase, 4);
    EXPECT_EQ(voice.envelopeCounter, 0u);
    EXPECT_EQ(spu->cores[0].voices[5].envelopePhase, 0);
    EXPECT_EQ(spu->cores[0].keyOffPending, 0u);
}

// Flag bit 0 ends the sample, bit 1 makes it repeat and bit 2 marks the loop start. The three
// blocks start with 1, 2 and 3, so the newest history sample names the block a voice has moved on
// to. At an end the voice goes to its loop address. Without repeat it is also switched off there,
// and the block at 0x3000 is not decoded.
TEST(Spu2Voice, EndLoopAndRepeatFlags) {
    struct Case {
        const char* what;
        std::uint8_t flags0, flags1;  // the blocks at 0x2000 and 0x2008
        bool loopWrittenAfterKeyOn;   // 0x3000, after the key-on
        int steps;
        bool on, ended;
        std::int16_t newest;
        std::uint32_t address;
    };
    const Case cases[] = {
        {"plain blocks follow each other", 0, 0, false, 28, true, false, 2, 0x2010},
        {"end without repeat stops", 1, 0, false, 28, false, true, 0, 0x3000},
        {"end with repeat loops", 3, 0, false, 28, true, true, 3, 0x3008},
        {"loop start marks the loop", 0, 7, false, 56, true, true, 2, 0x2010},
        {"a written loop address wins", 0, 7, true, 56, true, true, 3, 0x3008},
    };
    for (const Case& c : cases) {
        auto spu = makeSpu();
        writeMarkedBlock(*spu, 0x2000, c.flags0, 1);
        writeMarkedBlock(*spu, 0x2008, c.flags1, 2);
        writeMarkedBlock(*spu, 0x3000, 0, 3);
        writeAddressPair(*spu, 0, voiceAddressField(2, 0), 0x2000);
        writeAddressPair(*spu, 0, voiceAddressField(2, 4), 0x3000);
        // Pitch 0x1000 takes exactly one sample per step. Key-on has taken sample 0, so 27 steps
        // finish the first block and the 28th takes the first sample of the next.
        spu->writeRegister(16 * 2 + 4, 0x1000);
        keyOnVoice(*spu, 0, 2);
        // Has to follow the key-on, which clears loopSetByRegister. The address written before it
        // is the same, but it no longer counts as written, so flag bit 2 in the second block would
        // replace it with 0x2008.
        if (c.loopWrittenAfterKeyOn) writeAddressPair(*spu, 0, voiceAddressField(2, 4), 0x3000);
        Spu2Voice& voice = spu->cores[0].voices[2];
        for (int k = 1; k < c.steps; ++k) spu->stepVoice(0, 2, 0);
        // Checked one step early: the voice must still be on, which pins the stop to the exact
        // step that needs a new block.
        EXPECT_NE(voice.envelopePhase, 0) << c.what;
        spu->stepVoice(0, 2, 0);
        EXPECT_EQ(voice.envelopePhase != 0, c.on) << c.what;
        EXPECT_EQ((spu->cores[0].endFlags >> 2) & 1, c.ended ? 1u : 0u) << c.what;
        EXPECT_EQ(voice.history[3], c.newest) << c.what;
        EXPECT_EQ(voice.address, c.address) << c.what;
        if (c.ended) {
            // The address register has to follow the jump as well. It holds the same block address
            // as the voice, whether the voice loops or stops.
            EXPECT_EQ(readAddressPair(*spu, 0, voiceAddressField(2, 8)), c.address & ~7u) << c.what;
        }
        if (!c.on) {
            EXPECT_EQ(voice.envelopeLevel, 0) << c.what;
        }
        EXPECT_EQ(spu->stepVoice(0, 2, 0) == 0, !c.on || voice.envelopeLevel == 0) << c.what;
    }
}

// The counter holds fractions of a sample in 12 bits. At 0x3FFF, 100 steps add 1638300, which is
// 399 whole samples and 3996 left over. With the one taken at key-on that makes 400 samples,
// spread over 15 blocks of 28. Pitches above 0x3FFF act like 0x3FFF, so 0xFFFF gives the same
// result.
TEST(Spu2Voice, PitchCounterAndBlocks) {
    struct Case {
        std::uint16_t pitch;
        std::uint32_t counter;
        std::uint64_t blocks;
    };
    // 100 samples: 100 × step / 0x1000 samples consumed, a new block after every 28.
    const Case cases[] = {
        {0x0000, 0, 1}, {0x4000, 0, 1},  // only the low 14 bits count
        {0x0800, 0, 2}, {0x1000, 0, 4}, {0x3FFF, 3996, 15}, {0xFFFF, 3996, 15},
    };
    for (const Case& c : cases) {
        auto spu = makeSpu();
        spu->writeRegister(16 * 7 + 4, c.pitch);
        keyOnVoice(*spu, 1, 7);
        spu->writeRegister(0x400 + 16 * 7 + 4, c.pitch);
        for (int k = 0; k < 100; ++k) spu->stepVoice(1, 7, 0);
        EXPECT_EQ(spu->cores[1].voices[7].pitchCounter, c.counter) << std::hex << c.pitch;
        EXPECT_EQ(spu->statistics().blocksDecoded, c.blocks) << std::hex << c.pitch;
    }

    // Modulation scales the step by (previous + 0x8000) / 0x8000, so 0 keeps it, -32768 stops it
    // and 32767 almost doubles it: 0x1000 * 65535 >> 15 = 0x1FFF. The 0x3FFF limit applies after
    // the scaling. 0xC000 has none of its low 14 bits set and gives 0.
    const std::tuple<std::uint16_t, bool, std::int32_t, std::uint32_t> steps[] = {
        {0x1000, false, 32767, 0x1000}, {0x1000, true, 0, 0x1000},     {0x1000, true, 32767, 0x1FFF},
        {0x1000, true, -32768, 0},      {0x3FFF, true, 32767, 0x3FFF}, {0xC000, true, 32767, 0},
    };
    for (const auto& [pitch, modulated, previous, step] : steps)
        EXPECT_EQ(spu2PitchStep(pitch, modulated, previous), step) << std::hex << pitch << " " << previous;

    // Voice 0 has no previous voice: its modulation bit is ignored.
    auto spu = makeSpu();
    // Sets the bit for both voices and gives both the same pitch and the same previous output, so
    // they can differ only through the rule for voice 0. It moves by 0x800, while voice 1 moves by
    // 0x800 * 65535 >> 15 = 0xFFF.
    spu->writeRegister(kSpu2PitchModulation, 0x0003);
    for (const std::uint32_t v : {0u, 1u}) {
        spu->writeRegister(16 * v + 4, 0x0800);
        keyOnVoice(*spu, 0, v);
        spu->stepVoice(0, v, 32767);
    }
    EXPECT_EQ(spu->cores[0].voices[0].pitchCounter, 0x800u);
    EXPECT_EQ(spu->cores[0].voices[1].pitchCounter, 0xFFFu);
}

// Counter bits 4 to 11 choose the taps, so 0x07F and 0x070 both select fraction 7. Most rows have
// a single nonzero sample, which isolates one tap. Each product is shifted down before the sum:
// four samples of 0x4000 give 2403 + 11481 + 2435 - 1 = 16318, where a single shift of the whole
// sum would give 16320.
TEST(Spu2Voice, GaussianInterpolation) {
    struct Case {
        std::array<std::int16_t, 4> history;
        std::uint32_t counter;
        std::int32_t sample;
    };
    // (G × 0x7FFF) >> 15 is G - 1 for positive G; the low 4 counter bits and bits 12 up do not count.
    const Case cases[] = {
        {{0x7FFF, 0, 0, 0}, 0x000, 4806},
        {{0, 0x7FFF, 0, 0}, 0x000, 22962},
        {{0, 0, 0x7FFF, 0}, 0x000, 4870},
        {{0, 0, 0, 0x7FFF}, 0x000, -1},
        {{0x7FFF, 0, 0, 0}, 0x07F, 4373},
        {{0, 0x7FFF, 0, 0}, 0x1070, 22934},
        {{0, 0, 0x7FFF, 0}, 0x070, 5331},
        {{0, 0, 0, 0x7FFF}, 0xFF0, 4806},
        {{0, 0, 0x7FFF, 0}, 0xFF0, 22962},
        {{0x4000, 0x4000, 0x4000, 0x4000}, 0x000, 16318},
        {{-32768, -32768, -32768, -32768}, 0x000, -32640},  // minus the tap sum
    };
    for (const Case& c : cases)
        EXPECT_EQ(spu2Interpolate(c.history, c.counter), c.sample)
            << c.history[0] << " " << c.history[1] << " " << c.history[2] << " " << c.history[3] << " @" << c.counter;
}

// Ticks until `done` holds, with a bound against a rule that never gets there.
int ticksUntil(const std::function<void()>& tick, const std::function<bool()>& done) {
    // The condition is tested before each tick, so a state that already holds returns 0 ticks. The
    // bound is about 4 million ticks.
    for (int n = 0; n < 1 << 22; ++n) {
        if (done()) return n;
        tick();
    }
    // No table expects -1, so a state that is never reached fails the comparison instead of
    // hanging the test.
    return -1;
}

// Phases 1 to 4 are attack, decay, sustain and release, and 0 is off. Each row starts in one phase
// and counts the ticks to a target level, where the expected count follows from step size and
// wait.
TEST(Spu2Envelope, StepCountsInClosedForm) {
    struct Case {
        const char* what;
        std::int32_t phase;
        std::int16_t level;
        std::uint16_t setting1, setting2;
        std::int16_t target;  // ticks until the level reaches it
        int ticks;
        std::int32_t phaseAfter;
    };
    // Traced for the exponential attack: 0x6000 is 24576, and 3511 ticks of 7 reach 24577. The
    // remaining 8190 are 1170 steps of 7, each now taking four ticks. From exactly 0x6000 the
    // first step still runs at full speed, hence the 1 + in the sustain row. Attack and decay read
    // setting1, sustain and release setting2.
    const Case cases[] = {
        // Attack: +(7 - step) << (11 - shift) a tick, every 1 << (shift - 11) ticks.
        {"attack, shift 11: ceil(32767 / 7)", 1, 0, 0x2C00, 0, 0x7FFF, 4681, 1},
        {"attack, shift 0, step 3: 8192 a tick", 1, 0, 0x0300, 0, 0x7FFF, 4, 1},
        {"attack, shift 13: every fourth tick", 1, 0, 0x3400, 0, 0x7FFF, 4 * 4681, 1},
        {"exponential attack: 3511 to pass 0x6000, then 1170 steps of 4", 1, 0, 0xAC00, 0, 0x7FFF, 3511 + 4 * 1170, 1},
        // Decay at shift 0 halves the level; the sustain level L ends it at (L + 1) × 0x800.
        {"decay to L = 0: four halvings", 2, 0x7FFF, 0x0000, 0, 0x0800, 4, 2},
        {"decay to L = 3: two halvings", 2, 0x7FFF, 0x0003, 0, 0x2000, 2, 2},
        {"decay shift 12 below 0x1000: -1 every second tick", 2, 0x0FFF, 0x00C0, 0, 0x0800, 2 * 2047, 2},
        // Sustain.
        {"sustain increase, shift 11", 3, 0x4000, 0, 0x0B00, 0x7FFF, 2341, 3},
        {"sustain decrease, shift 11: 8 a tick, stays in sustain at 0", 3, 0x4000, 0, 0x4B00, 0, 2048, 3},
        {"sustain exponential decrease, shift 0: halvings, then -1", 3, 0x7FFF, 0, 0xC000, 0, 16, 3},
        {"sustain exponential increase from 0x6000", 3, 0x6000, 0, 0x8B00, 0x7FFF, 1 + 4 * 1170, 3},
        // Release: off when the level reaches 0.
        {"release, shift 11: ceil(32767 / 8)", 4, 0x7FFF, 0, 0x000B, 0, 4096, 0},
        {"release, shift 13: every fourth tick", 4, 0x7FFF, 0, 0x000D, 0, 4 * 4096, 0},
        {"exponential release reaches exactly 0", 4, 0x7FFF, 0, 0x0020, 0, 16, 0},
        {"release from 0 ends at once", 4, 0, 0, 0x001F, 0, 0, 4},
    };
    for (const Case& c : cases) {
        Spu2Voice voice;
        voice.envelopePhase = c.phase;
        voice.envelopeLevel = c.level;
        // Counting stops on the tick that reaches the target. Attack and decay still show their
        // old phase then, while a release that arrives at 0 is switched off within that same tick.
        // The row that starts at 0 needs no tick and so stays in phase 4.
        const int ticks = ticksUntil([&] { spu2EnvelopeTick(voice, c.setting1, c.setting2); },
                                     [&] { return voice.envelopeLevel == c.target; });
        EXPECT_EQ(ticks, c.ticks) << c.what;
        EXPECT_EQ(voice.envelopePhase, c.phaseAfter) << c.what;
    }

    // A full attack passes through decay into sustain within one tick when the sustain level
    // is already reached; a release that starts at 0 ends on its first tick.
    Spu2Voice voice;
    voice.envelopePhase = 1;
    voice.envelopeLevel = 0x7FFF;
    // The decay target here is (15 + 1) * 0x800 = 0x8000, above the highest level of 0x7FFF, so
    // decay has nothing left to do. The phases are tested one after another in a tick, which lets
    // the voice pass through.
    spu2EnvelopeTick(voice, 0x000F, 0);  // L = 15: decay ends at once, sustain steps
    EXPECT_EQ(voice.envelopePhase, 3);
    voice.envelopePhase = 4;
    voice.envelopeLevel = 0;
    spu2EnvelopeTick(voice, 0, 0x001F);
    EXPECT_EQ(voice.envelopePhase, 0);
    spu2EnvelopeTick(voice, 0, 0);  // off: nothing moves
    EXPECT_EQ(voice.envelopeLevel, 0);
    EXPECT_EQ(voice.envelopePhase, 0);
}

// Bit 15 turns sweeping on, bit 14 makes it exponential, bit 13 makes it fall and bit 12 inverts
// it. Bits 2 to 6 are the shift and bits 0 and 1 the step, so 0x802C is shift 11, step 0: 7 a
// tick, 4681 ticks to 0x7FFF. A falling sweep takes 8 a tick, so 0x4000 lasts 2048 ticks. Inverted
// sweeps mirror this on the negative side.
TEST(Spu2Volume, SweepModes) {
    struct Case {
        const char* what;
        std::uint16_t setting;
        std::int16_t from, to;
        int ticks;
    };
    const Case cases[] = {
        {"linear increase, shift 11", 0x802C, 0, 0x7FFF, 4681},
        {"linear increase, shift 15: every 16th tick", 0x803C, 0, 0x7FFF, 16 * 4681},
        {"linear increase, step 3, shift 0: 4 << 11", 0x8003, 0, 0x7FFF, 4},
        {"linear decrease, shift 11", 0xA02C, 0x4000, 0, 2048},
        {"exponential increase: slower above 0x6000", 0xC02C, 0, 0x7FFF, 3511 + 4 * 1170},
        {"exponential decrease, shift 0: halvings", 0xE000, 0x7FFF, 0, 16},
        {"inverted increase", 0x902C, 0, -0x7FFF, 4681},
        {"inverted decrease", 0xB02C, -0x4000, 0, 2048},
    };
    for (const Case& c : cases) {
        Spu2Volume volume{c.setting, c.from, 0};
        EXPECT_EQ(ticksUntil([&] { spu2SweepVolume(volume); }, [&] { return volume.current == c.to; }), c.ticks)
            << c.what;
        spu2SweepVolume(volume);  // held at the end
        EXPECT_EQ(volume.current, c.to) << c.what;
    }
    // With bit 15 clear the volume is fixed, so a sweep tick must change neither the level nor the
    // counter.
    Spu2Volume fixed{0x1234, 0x2468, 0};
    spu2SweepVolume(fixed);
    EXPECT_EQ(fixed.current, 0x2468);
    EXPECT_EQ(fixed.counter, 0u);
}

// The ticks promised to only count must do just that, and the one after them must not: over
// seeded settings and states of every phase (and of sweeps), within a few thousand ticks.
TEST(Spu2Envelope, QuietTicksOnlyCount) {
    // A fixed seed repeats the same cases on every run, so a failure can be reproduced.
    std::uint32_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        // The lowest bits of this kind of generator repeat after very few draws, so they are
        // dropped before the callers take remainders and masks.
        return seed >> 8;
    };
    constexpr std::uint32_t kLongest = 4096;
    int checkedEnvelopes = 0, checkedSweeps = 0;
    for (int n = 0; n < 20000; ++n) {
        // Shifts kept to at most 11 + 10, so that a wait stays short enough to tick through.
        const auto setting1 = static_cast<std::uint16_t>((next() & 0xABFF) | (next() % 2 ? 0x2400 : 0));
        // The mask clears bits 9, 11 and 13, which holds the sustain shift in bits 8 to 12 to at
        // most 21. That is a step every 1 << 10 ticks, or 4096 at the slower exponential rate, the
        // longest wait this test ticks through.
        const auto setting2 = static_cast<std::uint16_t>(next() & 0xD5FF);
        // The fixed levels are the edges of the rules: both ends of the range, and the two sides
        // of the point above which exponential increase slows down.
        const std::int16_t levels[] = {0, 0x7FFF, 0x6000, 0x6001, static_cast<std::int16_t>(next() & 0x7FFF)};
        const auto phase = static_cast<std::int32_t>(1 + next() % 4);
        const std::int16_t level = levels[next() % 5];
        const std::uint32_t counter = next() % 3 == 0 ? 0 : next() % 64;
        const std::uint32_t quiet = spu2EnvelopeQuietTicks(phase, level, counter, setting1, setting2);
        // Longer waits are left out to bound the running time. The release shift is not limited by
        // the mask, so some draws do end up here.
        if (quiet <= kLongest) {
            Spu2Voice voice;
            voice.envelopePhase = phase;
            voice.envelopeLevel = level;
            voice.envelopeCounter = counter;
            for (std::uint32_t k = 0; k < quiet; ++k) spu2EnvelopeTick(voice, setting1, setting2);
            ASSERT_EQ(voice.envelopePhase, phase) << std::hex << setting1 << " " << setting2 << " " << level;
            ASSERT_EQ(voice.envelopeLevel, level) << std::hex << setting1 << " " << setting2 << " " << level;
            ASSERT_EQ(voice.envelopeCounter, counter + quiet);
            spu2EnvelopeTick(voice, setting1, setting2);
            // The tick after the quiet ones has to do more than add 1 to the counter. Without this
            // check a function that always answered 0 would pass, though it would save callers
            // nothing.
            EXPECT_FALSE(voice.envelopePhase == phase && voice.envelopeLevel == level &&
                         voice.envelopeCounter == counter + quiet + 1)
                << std::hex << setting1 << " " << setting2 << " " << level;
            ++checkedEnvelopes;
        }

        // Bit 15 is forced on so that the setting is a sweep. Bit 6 is the top bit of the shift,
        // and clearing it keeps the shift at 15 or below.
        const auto sweepSetting = static_cast<std::uint16_t>(0x8000 | (next() & 0x7FFF & ~0x0040u));
        // Braces evaluate their values from left to right, so the draws happen in a fixed order
        // and the seeded sequence stays the same everywhere.
        Spu2Volume volume{sweepSetting, static_cast<std::int16_t>(next()), next() % 3 == 0 ? 0 : next() % 64};
        const Spu2Volume before = volume;
        const std::uint32_t sweepQuiet = spu2SweepQuietTicks(volume);
        if (sweepQuiet > kLongest) continue;
        for (std::uint32_t k = 0; k < sweepQuiet; ++k) spu2SweepVolume(volume);
        ASSERT_EQ(volume.current, before.current) << std::hex << sweepSetting;
        ASSERT_EQ(volume.counter, before.counter + sweepQuiet);
        spu2SweepVolume(volume);
        // The counter is checked here and not the level, because a sweep already at its end runs
        // its step and stays where it is. The counter returns to 0 in both cases.
        EXPECT_EQ(volume.counter, 0u) << std::hex << sweepSetting;
        ++checkedSweeps;
    }
    // Guards against the length limit skipping so many draws that the loop passes while checking
    // very little.
    EXPECT_GT(checkedEnvelopes, 10000);
    EXPECT_GT(checkedSweeps, 10000);

    Spu2Volume fixed{0x1234, 0x2468, 5};
    // A fixed volume never steps, whatever its counter holds, and the largest count stands for
    // that.
    EXPECT_EQ(spu2SweepQuietTicks(fixed), UINT32_MAX);
}

TEST(Spu2Noise, SequenceAndClock) {
    // Each value is twice the one before plus a new low bit. That bit is 1 up to 2047, then 0 for
    // 4094, then 1 again for 8189. Starting from 1, as a new chip does, gives this run.
    const std::uint32_t sequence[] = {1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4094, 8189};
    for (std::size_t i = 0; i + 1 < std::size(sequence); ++i)
        EXPECT_EQ(spu2NextNoise(sequence[i]), sequence[i + 1]) << sequence[i];

    struct Case {
        std::uint16_t attributes;  // bits 10-13 shift, bits 8-9 step
        int changes;               // in 8 samples
    };
    // The shift fields are 15, 14, 13 and 15. At 15 the noise changes on every sample, and each
    // shift below halves the rate: 8, 4 and 2 changes in 8 samples. The last row adds step 3 at
    // shift 15, and the level still changes on every sample.
    const Case cases[] = {{0xBC00, 8}, {0xB800, 4}, {0xB400, 2}, {0xBF00, 8}};
    for (const Case& c : cases) {
        auto spu = makeSpu();
        spu->writeRegister(kSpu2Attributes, c.attributes);
        int changes = 0;
        for (int k = 0; k < 8; ++k) {
            const std::uint32_t before = spu->cores[0].noiseLevel;
            // Each call mixes one sample of core 0 and clocks its noise, so comparing the level
            // before and after counts the samples on which it moved.
            spu->mixCore(0, 0);
            changes += spu->cores[0].noiseLevel != before;
        }
        EXPECT_EQ(changes, c.changes) << std::hex << c.attributes;
    }
}

// The pair decoder runs two blocks side by side and hands shifts above 12 to the one-block
// decoder: for every shift and filter it must give what two one-block decodes give.
TEST(Spu2Adpcm, PairDecodesAsTwoSingleDecodes) {
    std::uint32_t seed = 11;
    const auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return static_cast<std::uint16_t>(seed >> 16);
    };
    // Includes both ends of the 16-bit range, so that large nibbles push sums past the limits and
    // the pair decoder's clamping is exercised along with its filters.
    const std::int32_t predictors[] = {0, 1, -1, 32767, -32768, 12345, -20000};
    // Sixteen shifts, eight filters and four rounds make 512 pairs. In round r the second block's
    // shift is 3 * r higher, modulo 16, so shift 12 is paired with 12, 15, 2 and 5. Filters 5 to
    // 7, which appear only in the first block, cover the case without coefficients.
    for (std::uint16_t shift = 0; shift < 16; ++shift)
        for (std::uint16_t filter = 0; filter < 8; ++filter)
            for (int round = 0; round < 4; ++round) {
                Spu2AdpcmBlock first{}, second{};
                first[0] = static_cast<std::uint16_t>((next() & 0x0700) | filter << 4 | shift);
                // The second block takes another shift, so a pair of a low and a high shift is met too.
                second[0] = static_cast<std::uint16_t>((next() & 0x0700) | (next() % 5) << 4 | (shift + 3 * round) % 16);
                for (std::size_t w = 1; w < 8; ++w) {
                    first[w] = next();
                    second[w] = next();
                }
                Spu2Predictors a{predictors[next() % 7], predictors[next() % 7]};
                Spu2Predictors b{predictors[next() % 7], predictors[next() % 7]};
                Spu2DecodedBlock pairA{}, pairB{}, singleA{}, singleB{};
                // Both decoders update their predictors in place, so the pair works on copies and
                // the single decodes start from the same values. The ends are compared as well, as
                // the next block depends on them.
                Spu2Predictors pa = a, pb = b;
                const std::uint16_t flags = spu2DecodeAdpcmPair(first, pa, pairA.data(), second, pb, pairB.data());
                const std::uint8_t flagsA = spu2DecodeAdpcm(first, a.p1, a.p2, singleA);
                const std::uint8_t flagsB = spu2DecodeAdpcm(second, b.p1, b.p2, singleB);
                const std::string what = "shift " + std::to_string(shift) + ", filter " + std::to_string(filter) +
                                         ", round " + std::to_string(round);
                EXPECT_EQ(pairA, singleA) << what;
                EXPECT_EQ(pairB, singleB) << what;
                EXPECT_EQ(pa, a) << what;
                EXPECT_EQ(pb, b) << what;
                // The pair returns both flag bytes in one value, the first block's in the low byte
                // and the second's in the high byte.
                EXPECT_EQ(flags, flagsA | flagsB << 8) << what;
            }
}

}  // namespace
}  // namespace korvo::iop
