// The SPU2's voices: key on and off, ADPCM blocks read from sound memory, the envelope, and
// one output sample of a voice at its pitch.

#include "lift/iop/machine/spu2.h"
#include "lift/iop/machine/spu2_dsp.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace korvo::iop {

namespace {

constexpr std::uint32_t kVoicePitch = 0x4;
constexpr std::uint32_t kVoiceEnvelope1 = 0x6;
constexpr std::uint32_t kVoiceEnvelope2 = 0x8;
constexpr std::uint32_t kStartAddress = 0;
constexpr std::uint32_t kLoopAddress = 4;
constexpr std::uint32_t kNextAddress = 8;

// A voice renders from the samples it holds: four of history, then its block's 28 (see
// VoiceCursor below).
constexpr std::uint32_t kLastSample = 31;
constexpr std::uint32_t kBlockSamples = 28;
// The last position (held sample in bits 12 and up, fraction below) before the held samples run out.
constexpr std::uint32_t kHeldEnd = ((kLastSample + 1) << 12) - 1;

std::uint32_t voiceRegister(std::uint32_t voice, std::uint32_t field) { return 16 * voice + field; }

// A voice register of a core: voice registers never lie in the block where core 1 is offset
// differently, so this skips that test on the hot path.
std::uint16_t voiceSetting(const Spu2& spu, std::uint32_t core, std::uint32_t voice, std::uint32_t field) {
    return spu.registerImage[(core * kSpu2CoreStride + voiceRegister(voice, field)) / 2];
}
std::uint32_t addressRegister(std::uint32_t voice, std::uint32_t which) {
    return kSpu2VoiceAddresses + 12 * voice + which;
}

// Where a voice address pair's first word lies in the register image: like the voice
// registers, the pairs lie outside the block where core 1 is offset differently.
std::uint32_t addressIndex(std::uint32_t core, std::uint32_t voice, std::uint32_t which) {
    return (core * kSpu2CoreStride + addressRegister(voice, which)) / 2;
}

// The index of the next decoded sample a voice holds; one out of the block holds none, and
// the next sample taken decodes a block.
std::uint32_t heldIndex(const Spu2Voice& voice) {
    const bool inBlock = voice.decodedIndex >= 0 && voice.decodedIndex <= 28;
    return inBlock ? static_cast<std::uint32_t>(voice.decodedIndex) : 28;
}

std::uint32_t readAddress(const Spu2& spu, std::uint32_t core, std::uint32_t voice, std::uint32_t which) {
    const std::uint32_t index = addressIndex(core, voice, which);
    return spu2JoinAddress(spu.registerImage[index], spu.registerImage[index + 1]);
}

void writeAddress(Spu2& spu, std::uint32_t core, std::uint32_t voice, std::uint32_t which, std::uint32_t address) {
    const std::uint32_t index = addressIndex(core, voice, which);
    spu.registerImage[index] = static_cast<std::uint16_t>((address >> 16) & 0xF);
    spu.registerImage[index + 1] = static_cast<std::uint16_t>(address & 0xFFFF);
}

}  // namespace

void Spu2::keyOn(std::uint32_t c) {
    Spu2Core& core = cores[c];
    if ((core.keyOnPending | core.keyOffPending) == 0) return;
    for (std::uint32_t v = 0; v < kSpu2VoiceCount; ++v) {
        const std::uint32_t bit = 1u << v;
        Spu2Voice& voice = core.voices[v];
        if ((core.keyOnPending & bit) != 0) {
            voice.envelopeLevel = 0;
            voice.envelopeCounter = 0;
            voice.pitchCounter = 0;
            voice.decoded.fill(0);
            voice.history.fill(0);
            voice.blockFlags = 0;
            voice.predictor1 = voice.predictor2 = 0;
            voice.loopSetByRegister = false;
            voice.envelopePhase = 1;
            voice.address = readAddress(*this, c, v, kStartAddress) & ~7u;
            voice.decodedIndex = 28;
            decodeAdpcmBlock(c, v);
            voice.history[3] = voice.decoded[0];
            voice.decodedIndex = 1;
            core.endFlags &= ~bit;
            ++keyOns;
            if (trace) {
                const std::uint32_t start = readAddress(*this, c, v, kStartAddress);
                std::fprintf(stderr,
                             "[SPU2] keyon core=%u voice=%u ssa=%05X lsa=%05X pitch=%04X adsr=%04X/%04X vol=%04X/%04X "
                             "header=%04X frame=%llu\n",
                             c, v, start, readAddress(*this, c, v, kLoopAddress), reg(c, voiceRegister(v, kVoicePitch)),
                             reg(c, voiceRegister(v, kVoiceEnvelope1)), reg(c, voiceRegister(v, kVoiceEnvelope2)),
                             reg(c, voiceRegister(v, 0)), reg(c, voiceRegister(v, 2)), soundRam[start],
                             static_cast<unsigned long long>(frames));
            }
        } else if ((core.keyOffPending & bit) != 0 && voice.envelopePhase != 0) {
            voice.envelopePhase = 4;
            voice.envelopeCounter = 0;
        }
    }
    core.keyOnPending = 0;
    core.keyOffPending = 0;
}

void Spu2::decodeAdpcmBlock(std::uint32_t c, std::uint32_t v) {
    Spu2Voice& voice = cores[c].voices[v];
    decodeAdpcmBlock(c, v, voice.decoded.data());
    voice.decodedIndex = 0;
}

void Spu2::decodeAdpcmBlock(std::uint32_t c, std::uint32_t v, std::int16_t* decoded) {
    Spu2Voice& voice = cores[c].voices[v];
    const std::uint32_t b = voice.address & kSpu2AddressMask & ~7u;
    noteVoiceBlock(b);
    Spu2AdpcmBlock block;
    std::copy_n(soundRam.begin() + b, block.size(), block.begin());
    const std::uint8_t flags = spu2DecodeAdpcm(block, voice.predictor1, voice.predictor2, decoded);
    finishVoiceBlock(c, v, b, flags);
}

void Spu2::noteVoiceBlock(std::uint32_t first) {
    // The header, the words first + 1 to first + 6, then the voice's address OR 7, which is
    // first + 7. Within a run the check waits for its sample (see mixRun).
    if (runLog_ != nullptr)
        noteBlockRead(first);
    else
        checkIrqRange(first, 8);
}

void Spu2::finishVoiceBlock(std::uint32_t c, std::uint32_t v, std::uint32_t first, std::uint8_t flags) {
    Spu2Voice& voice = cores[c].voices[v];
    voice.blockFlags = flags;
    if ((flags & 4) != 0 && !voice.loopSetByRegister) writeAddress(*this, c, v, kLoopAddress, first);
    voice.address = (first + 8) & 0xFFFF8;
    writeAddress(*this, c, v, kNextAddress, voice.address);
    ++blocksDecoded;
}

std::uint32_t Spu2::blocksWanted(std::uint32_t c, std::uint32_t v, std::uint32_t samples) const {
    const Spu2Voice& voice = cores[c].voices[v];
    // Only voices whose pitch steps are known ahead.
    if (voice.envelopePhase == 0 || voice.pitchCounter >= 0x1000) return 0;
    if (v > 0 && (voiceMask(c, kSpu2PitchModulation) & (1u << v)) != 0) return 0;
    const std::uint64_t index = heldIndex(voice);
    const std::uint64_t end = ((index + 3) << 12) + voice.pitchCounter +
                              std::uint64_t{samples} * spu2PitchStep(voiceSetting(*this, c, v, kVoicePitch), false, 0);
    if (end <= kHeldEnd) return 0;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>((end - kHeldEnd - 1) / (kBlockSamples << 12) + 1, kSpu2BlocksAhead));
}

void Spu2::decodeBlocksAhead(std::uint32_t c, std::uint32_t samples) {
    // Each voice's next block, where its loop goes, and its predictors, as taking the blocks
    // will leave them: a block that ends the sound goes on at the loop address or stops the
    // voice, and a loop start moves the loop address unless a register write set it.
    std::array<std::uint32_t, kSpu2VoiceCount> wanted{}, address{}, loop{};
    std::array<Spu2Predictors, kSpu2VoiceCount> predictors;
    const auto afterBlock = [&](std::uint32_t v, std::uint32_t nextAddress, std::uint8_t flags) {
        if ((flags & 1) == 0)
            address[v] = nextAddress;
        else if ((flags & 2) != 0)
            address[v] = loop[v] & ~7u;
        else
            wanted[v] = blocksAhead_[v].count;
    };
    for (std::uint32_t v = 0; v < kSpu2VoiceCount; ++v) {
        const Spu2Voice& voice = cores[c].voices[v];
        blocksAhead_[v].count = blocksAhead_[v].taken = 0;
        wanted[v] = blocksWanted(c, v, samples);
        loop[v] = readAddress(*this, c, v, kLoopAddress);
        predictors[v] = {voice.predictor1, voice.predictor2};
        afterBlock(v, voice.address & kSpu2AddressMask & ~7u, voice.blockFlags);
    }
    // The next block of voice v, read; its place in the voice's list made ready.
    std::array<Spu2AdpcmBlock, 2> read;
    const auto next = [&](std::uint32_t v, Spu2AdpcmBlock& block) -> Spu2BlocksAhead::Block& {
        std::copy_n(soundRam.begin() + address[v], block.size(), block.begin());
        Spu2BlocksAhead::Block& ahead = blocksAhead_[v].blocks[blocksAhead_[v].count++];
        ahead.first = address[v];
        ahead.before = predictors[v];
        return ahead;
    };
    // After a block: the next one.
    const auto advance = [&](std::uint32_t v, Spu2BlocksAhead::Block& ahead) {
        ahead.after = predictors[v];
        if ((ahead.flags & 4) != 0 && !cores[c].voices[v].loopSetByRegister) loop[v] = ahead.first;
        afterBlock(v, (ahead.first + 8) & 0xFFFF8, ahead.flags);
    };
    // In rounds of one block for each voice still wanting one, two voices at a time.
    for (bool more = true; more;) {
        more = false;
        std::uint32_t waiting = kSpu2VoiceCount;  // a voice without a partner yet
        for (std::uint32_t v = 0; v < kSpu2VoiceCount; ++v) {
            if (blocksAhead_[v].count >= wanted[v]) continue;
            more = true;
            if (waiting == kSpu2VoiceCount) {
                waiting = v;
                continue;
            }
            Spu2BlocksAhead::Block& first = next(waiting, read[0]);
            Spu2BlocksAhead::Block& second = next(v, read[1]);
            const std::uint16_t flags = spu2DecodeAdpcmPair(read[0], predictors[waiting], first.samples.data(), read[1],
                                                            predictors[v], second.samples.data());
            first.flags = static_cast<std::uint8_t>(flags);
            second.flags = static_cast<std::uint8_t>(flags >> 8);
            advance(waiting, first);
            advance(v, second);
            waiting = kSpu2VoiceCount;
        }
        if (waiting == kSpu2VoiceCount) continue;
        Spu2BlocksAhead::Block& block = next(waiting, read[0]);
        block.flags = spu2DecodeAdpcm(read[0], predictors[waiting].p1, predictors[waiting].p2, block.samples.data());
        advance(waiting, block);
    }
}

bool Spu2::takeBlockAhead(std::uint32_t c, std::uint32_t v, std::int16_t* decoded) {
    Spu2BlocksAhead& ahead = blocksAhead_[v];
    if (ahead.taken >= ahead.count) return false;
    Spu2Voice& voice = cores[c].voices[v];
    const Spu2BlocksAhead::Block& block = ahead.blocks[ahead.taken];
    if (block.first != (voice.address & kSpu2AddressMask & ~7u) ||
        block.before != Spu2Predictors{voice.predictor1, voice.predictor2}) {
        ahead.count = ahead.taken = 0;
        return false;
    }
    ++ahead.taken;
    noteVoiceBlock(block.first);
    std::memcpy(decoded, block.samples.data(), sizeof block.samples);
    voice.predictor1 = block.after.p1;
    voice.predictor2 = block.after.p2;
    finishVoiceBlock(c, v, block.first, block.flags);
    return true;
}

void Spu2::updateEnvelope(std::uint32_t c, std::uint32_t v) {
    spu2EnvelopeTick(cores[c].voices[v], voiceSetting(*this, c, v, kVoiceEnvelope1),
                     voiceSetting(*this, c, v, kVoiceEnvelope2));
}

std::int32_t Spu2::stepVoice(std::uint32_t c, std::uint32_t v, std::int32_t previous) {
    std::int32_t out = 0;
    {
        IrqDeferral hold(*this);
        Spu2VoiceRun& run = runs_[c];
        run.noise[0] = spu2Signed(static_cast<std::uint16_t>(cores[c].noiseLevel));
        std::int32_t left = 0, right = 0;  // not routed anywhere here
        renderVoiceRun(c, v, 1, run, &previous, &out, &left, &right, false);
    }
    deliverDeferredIrqCallbacks();
    return out;
}

namespace {

// The hot part of a voice while it renders, in locals. The history lies just before the rest
// of the block: samples[4 + j] holds decoded sample j, the history is samples pos - 3 to pos,
// so taking samples only moves pos.
struct VoiceCursor {
    std::int32_t phase = 0;
    std::int16_t level = 0;
    std::uint32_t envelopeCounter = 0;
    std::uint32_t pitchCounter = 0;
    std::uint32_t pos = 31;
    std::uint32_t loadedPos = 31;
    bool blockTaken = false;  // a block was decoded into the held samples
};
// Apart from the cursor, so that the cursor's fields can live in registers.
using VoiceSamples = std::array<std::int16_t, 32>;

[[gnu::always_inline]] inline void loadCursor(VoiceCursor& cursor, VoiceSamples& samples, const Spu2Voice& voice) {
    cursor.phase = voice.envelopePhase;
    cursor.level = voice.envelopeLevel;
    cursor.envelopeCounter = voice.envelopeCounter;
    cursor.pitchCounter = voice.pitchCounter;
    const std::uint32_t index = heldIndex(voice);
    std::copy(voice.decoded.begin(), voice.decoded.end(), samples.begin() + 4);
    // Over samples before the index, which are never read again.
    std::copy(voice.history.begin(), voice.history.end(), samples.begin() + index);
    cursor.pos = cursor.loadedPos = index + 3;
    cursor.blockTaken = false;
}

// Back into the voice; the index keeps a value set outside 0-28 while no sample was taken.
[[gnu::always_inline]] inline void storeCursor(const VoiceCursor& cursor, const VoiceSamples& samples,
                                               Spu2Voice& voice) {
    voice.envelopePhase = cursor.phase;
    voice.envelopeLevel = cursor.level;
    voice.envelopeCounter = cursor.envelopeCounter;
    voice.pitchCounter = cursor.pitchCounter;
    if (cursor.blockTaken) std::copy_n(samples.begin() + 4, kBlockSamples, voice.decoded.begin());
    if (cursor.pos == cursor.loadedPos && !cursor.blockTaken) return;
    std::copy_n(samples.begin() + (cursor.pos - 3), 4, voice.history.begin());
    voice.decodedIndex = static_cast<std::int32_t>(cursor.pos - 3);
}

// A stretch of a voice's samples over which its level and volumes stay as they are; the
// pointers start at its first sample.
struct Stretch {
    const std::int16_t* held;
    const std::int32_t* noise;
    const std::int32_t* previous;
    std::int32_t* out;
    std::int32_t* leftSum;
    std::int32_t* rightSum;
    std::int32_t level;
    std::int32_t volumeLeft;
    std::int32_t volumeRight;
    std::uint32_t pitch;  // the step, or the pitch register when the previous voice modulates it
};

// Renders up to `length` samples of a stretch from `position` (the held sample in bits 12
// and up, the fraction below) and returns how many. A step past the held samples calls
// `takeBlock` with the sample's index, which moves the next block in and returns true, or
// returns false where the block held ends the sound: the stretch then stops after that
// sample with the counter going on into the next block in `crossing`.
template <bool noise, bool modulated, bool keepsOut, typename TakeBlock>
std::uint32_t renderStretch(const Stretch& stretch, std::uint32_t length, std::uint32_t& position,
                            std::uint32_t& crossing, TakeBlock&& takeBlock) {
    const std::int16_t* const held = stretch.held;
    const std::int32_t level = stretch.level, left = stretch.volumeLeft, right = stretch.volumeRight;
    const std::uint32_t pitch = stretch.pitch;
    // The sample index counts up from -length to 0 over arrays seen from the stretch's end, so
    // that reaching the end is the index's own test and the length needs no register.
    const auto count = static_cast<std::ptrdiff_t>(length);
    const std::int32_t* const noiseEnd = stretch.noise + count;
    const std::int32_t* const previousEnd = stretch.previous + count;
    std::int32_t* const outEnd = stretch.out + count;
    std::int32_t* const leftEnd = stretch.leftSum + count;
    std::int32_t* const rightEnd = stretch.rightSum + count;
    std::uint32_t at = position;
    for (std::ptrdiff_t j = -count; j != 0; ++j) {
        const std::int16_t* h = held + (at >> 12) - 3;
        std::int32_t source = 0;
        if constexpr (noise)
            source = noiseEnd[j];
        else
            source = spu2Interpolate(h[0], h[1], h[2], h[3], at);
        const std::int32_t result = (source * level) >> 15;
        if constexpr (keepsOut) outEnd[j] = result;
        leftEnd[j] += (result * left) >> 15;
        rightEnd[j] += (result * right) >> 15;
        std::uint32_t step = pitch;
        if constexpr (modulated) step = spu2PitchStep(static_cast<std::uint16_t>(pitch), true, previousEnd[j]);
        std::uint32_t next = at + step;
        if (next > kHeldEnd) [[unlikely]] {
            const auto sample = static_cast<std::uint32_t>(count + j);
            if (!takeBlock(sample)) {
                crossing = (at & 0xFFF) + step;
                position = at;
                return sample + 1;
            }
            next -= kBlockSamples << 12;
        }
        at = next;
    }
    position = at;
    return length;
}

// A mixer sum over `count` samples: the sums of voices routed to `route` (dry or wet) and of
// those routed to both; `used` tells which routes any voice added into.
void sumRoutes(std::int32_t* to, const std::array<std::array<std::int32_t, kSpu2RunSamples>, 4>& routes,
               std::uint32_t used, std::uint32_t route, std::uint32_t count) {
    const std::int32_t* one = routes[route].data();
    const std::int32_t* both = routes[3].data();
    switch (((used >> route) & 1) | (((used >> 3) & 1) << 1)) {
    case 0: std::fill_n(to, count, 0); break;
    case 1: std::copy_n(one, count, to); break;
    case 2: std::copy_n(both, count, to); break;
    default:
        for (std::uint32_t k = 0; k < count; ++k) to[k] = one[k] + both[k];
        break;
    }
}

}  // namespace

void Spu2::renderVoiceRun(std::uint32_t c, std::uint32_t v, std::uint32_t samples, const Spu2VoiceRun& run,
                          const std::int32_t* previous, std::int32_t* out, std::int32_t* leftSum,
                          std::int32_t* rightSum, bool sweep) {
    const std::uint32_t bit = 1u << v;
    const bool noise = (voiceMask(c, kSpu2NoiseEnable) & bit) != 0;
    const bool modulated = v > 0 && (voiceMask(c, kSpu2PitchModulation) & bit) != 0;
    // The loop made for each set of switches, so that none of them is tested per sample.
    using Render = decltype(&Spu2::renderVoiceRunAs<false, false, false>);
    static constexpr std::array<Render, 8> kRenders = {
        &Spu2::renderVoiceRunAs<false, false, false>, &Spu2::renderVoiceRunAs<false, false, true>,
        &Spu2::renderVoiceRunAs<false, true, false>,  &Spu2::renderVoiceRunAs<false, true, true>,
        &Spu2::renderVoiceRunAs<true, false, false>,  &Spu2::renderVoiceRunAs<true, false, true>,
        &Spu2::renderVoiceRunAs<true, true, false>,   &Spu2::renderVoiceRunAs<true, true, true>};
    const Render render = kRenders[(noise ? 4 : 0) | (modulated ? 2 : 0) | (out != nullptr ? 1 : 0)];
    (this->*render)(c, v, samples, run, previous, out, leftSum, rightSum, sweep);
}

template <bool noise, bool modulated, bool keepsOut>
void Spu2::renderVoiceRunAs(std::uint32_t c, std::uint32_t v, std::uint32_t samples, const Spu2VoiceRun& run,
                            const std::int32_t* previous, std::int32_t* out, std::int32_t* leftSum,
                            std::int32_t* rightSum, bool sweep) {
    Spu2Voice& voice = cores[c].voices[v];
    const std::uint16_t setting1 = voiceSetting(*this, c, v, kVoiceEnvelope1);
    const std::uint16_t setting2 = voiceSetting(*this, c, v, kVoiceEnvelope2);
    const std::uint16_t pitch = voiceSetting(*this, c, v, kVoicePitch);
    const std::uint32_t fixedStep = spu2PitchStep(pitch, false, 0);
    const auto stepOf = [&](std::uint32_t k) {
        if constexpr (modulated)
            return spu2PitchStep(pitch, true, previous[k]);
        else
            return fixedStep;
    };
    Spu2Volume volumeLeft = voice.volumeLeft, volumeRight = voice.volumeRight;
    const bool sweeping = sweep && ((volumeLeft.setting | volumeRight.setting) & 0x8000) != 0;
    VoiceCursor cursor;
    VoiceSamples samplesHeld;
    loadCursor(cursor, samplesHeld, voice);
    // Samples on which the envelope and the sweeps would only count: the loop counts them in
    // `counted` and adds that to their counters before anything else happens to them.
    std::uint32_t quiet = 0, counted = 0;
    const auto settle = [&] {
        if (cursor.phase != 0) cursor.envelopeCounter += counted;
        if (sweeping) {
            if ((volumeLeft.setting & 0x8000) != 0) volumeLeft.counter += counted;
            if ((volumeRight.setting & 0x8000) != 0) volumeRight.counter += counted;
        }
        counted = 0;
    };

    for (std::uint32_t k = 0; k < samples;) {
        const bool on = cursor.phase != 0;
        if (quiet != 0) {
            --quiet;
            ++counted;
        } else {
            settle();
            std::uint32_t next = UINT32_MAX;
            if (sweeping) {
                spu2SweepVolume(volumeLeft);
                spu2SweepVolume(volumeRight);
                next = std::min(spu2SweepQuietTicks(volumeLeft), spu2SweepQuietTicks(volumeRight));
            }
            if (on) {
                spu2EnvelopeTick(cursor.phase, cursor.level, cursor.envelopeCounter, setting1, setting2);
                next = std::min(next, spu2EnvelopeQuietTicks(cursor.phase, cursor.level, cursor.envelopeCounter,
                                                             setting1, setting2));
            }
            quiet = next;
        }
        // This sample and the quiet ones after it make a stretch over which the phase, the
        // level and the volumes stay as they are; only a block's end can cut it short.
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{quiet} + 1, samples - k));
        if (!on) {
            if constexpr (keepsOut) std::fill_n(out + k, length, 0);
            quiet -= length - 1;
            counted += length - 1;
            k += length;
            continue;
        }
        std::uint32_t crossing = 0;  // past the block's end: the counter that goes on into the next
        if (cursor.phase == 0 || cursor.pitchCounter >= 0x1000) [[unlikely]] {
            // The release ended on this sample (or a counter set from outside is past a whole
            // sample): this one sample alone, the counter moved on without taking samples.
            const std::int16_t* h = samplesHeld.data() + cursor.pos - 3;
            const std::int32_t source =
                noise ? run.noise[k] : spu2Interpolate(h[0], h[1], h[2], h[3], cursor.pitchCounter);
            const std::int32_t result = (source * cursor.level) >> 15;
            if constexpr (keepsOut) out[k] = result;
            leftSum[k] += (result * volumeLeft.current) >> 15;
            rightSum[k] += (result * volumeRight.current) >> 15;
            const std::uint32_t counter = cursor.pitchCounter + stepOf(k);
            ++k;
            if (cursor.phase == 0) {
                cursor.pitchCounter = counter;
                continue;
            }
            cursor.pitchCounter = counter & 0xFFF;
            if (cursor.pos + (counter >> 12) <= kLastSample) {
                cursor.pos += counter >> 12;
                continue;
            }
            crossing = counter;
        } else {
            // The stretch, with the sample held and its fraction as one position: the held sample
            // in bits 12 and up, the fraction below.
            std::uint32_t position = (cursor.pos << 12) | cursor.pitchCounter;
            const Stretch stretch{samplesHeld.data(),  run.noise.data() + k,
                                  previous + k,        out + k,
                                  leftSum + k,         rightSum + k,
                                  cursor.level,        volumeLeft.current,
                                  volumeRight.current, modulated ? pitch : fixedStep};
            // A block without the end flag is followed in place: its last four samples become
            // the history before the next one, decoded behind them.
            const auto takeBlock = [&](std::uint32_t j) {
                if ((voice.blockFlags & 1) != 0) return false;
                if (runLog_ != nullptr) runLogSample(k + j);
                std::copy_n(samplesHeld.begin() + kBlockSamples, 4, samplesHeld.begin());
                if (!takeBlockAhead(c, v, samplesHeld.data() + 4)) decodeAdpcmBlock(c, v, samplesHeld.data() + 4);
                cursor.blockTaken = true;
                return true;
            };
            const std::uint32_t rendered =
                renderStretch<noise, modulated, keepsOut>(stretch, length, position, crossing, takeBlock);
            cursor.pos = position >> 12;
            cursor.pitchCounter = position & 0xFFF;
            quiet -= rendered - 1;
            counted += rendered - 1;
            k += rendered;
        }
        if (crossing == 0) continue;
        // Past the block's end, which may end the voice: the counted ticks go in first.
        settle();
        quiet = 0;
        storeCursor(cursor, samplesHeld, voice);
        if (runLog_ != nullptr) runLogSample(k - 1);
        stepAcrossBlocks(c, v, crossing);
        loadCursor(cursor, samplesHeld, voice);
    }
    settle();
    storeCursor(cursor, samplesHeld, voice);
    voice.volumeLeft = volumeLeft;
    voice.volumeRight = volumeRight;
}

void Spu2::stepAcrossBlocks(std::uint32_t c, std::uint32_t v, std::uint32_t counter) {
    Spu2Core& core = cores[c];
    Spu2Voice& voice = core.voices[v];
    // One sample at a time. The counter, the index and the history live in locals while
    // samples move through them; shifting the history in place would read words just
    // written, which the processor cannot forward.
    std::uint32_t index = static_cast<std::uint32_t>(voice.decodedIndex);
    std::int16_t h0 = voice.history[0], h1 = voice.history[1], h2 = voice.history[2], h3 = voice.history[3];
    while (counter >= 0x1000) {
        counter -= 0x1000;
        h0 = h1;
        h1 = h2;
        h2 = h3;
        if (index >= voice.decoded.size()) {
            if ((voice.blockFlags & 1) != 0) {
                core.endFlags |= 1u << v;
                voice.address = readAddress(*this, c, v, kLoopAddress) & ~7u;
                writeAddress(*this, c, v, kNextAddress, voice.address);
                if ((voice.blockFlags & 2) == 0) {
                    voice.envelopePhase = 0;
                    voice.envelopeLevel = 0;
                    h3 = 0;
                    break;
                }
            }
            if (!takeBlockAhead(c, v, voice.decoded.data())) decodeAdpcmBlock(c, v, voice.decoded.data());
            index = 0;
        }
        h3 = voice.decoded[index++];
    }
    voice.decodedIndex = static_cast<std::int32_t>(index);
    voice.pitchCounter = counter;
    voice.history = {h0, h1, h2, h3};
}

void Spu2::renderVoices(std::uint32_t c, std::uint32_t samples, Spu2VoiceRun& run, const std::uint32_t* ringIndex) {
    Spu2Core& core = cores[c];
    if (runLog_ != nullptr) runLogSample(0);
    keyOn(c);
    const std::uint16_t attributes = reg(c, kSpu2Attributes);
    for (std::uint32_t k = 0; k < samples; ++k) {
        core.noiseTimer -= static_cast<std::int32_t>(((attributes >> 8) & 3) | 4);
        if (core.noiseTimer < 0) {
            core.noiseLevel = spu2NextNoise(core.noiseLevel);
            core.noiseTimer += 0x20000 >> ((attributes >> 10) & 0xF);
        }
        run.noise[k] = spu2Signed(static_cast<std::uint16_t>(core.noiseLevel));
    }

    // Each voice adds its scaled outputs into one of four left and four right sums by its
    // routing (neither, dry, wet, both); the mixer's four sums come from these at the end.
    // A route's sums are cleared when its first voice comes: most runs use few of them.
    std::array<std::array<std::int32_t, kSpu2RunSamples>, 4> lefts, rights;
    std::uint32_t leftsUsed = 0, rightsUsed = 0;
    const auto useRoute = [samples](auto& sums, std::uint32_t& used, std::uint32_t route) {
        if ((used & (1u << route)) == 0) std::fill_n(sums[route].begin(), samples, 0);
        used |= 1u << route;
        return sums[route].data();
    };
    const std::uint32_t dryLeft = voiceMask(c, kSpu2VoiceRoutingDryLeft),
                        wetLeft = voiceMask(c, kSpu2VoiceRoutingWetLeft);
    const std::uint32_t dryRight = voiceMask(c, kSpu2VoiceRoutingDryRight),
                        wetRight = voiceMask(c, kSpu2VoiceRoutingWetRight);
    // Blocks ahead only within a run: one sample takes a block now and then.
    if (ringIndex == nullptr) decodeBlocksAhead(c, samples);
    // Each voice's outputs feed the next voice's pitch modulation.
    std::array<std::array<std::int32_t, kSpu2RunSamples>, 2> outs;
    std::fill_n(outs[1].begin(), samples, 0);
    const std::uint32_t modulatedVoices = voiceMask(c, kSpu2PitchModulation);
    for (std::uint32_t v = 0; v < kSpu2VoiceCount; ++v) {
        // A voice's outputs are kept where the next voice's pitch follows them or a ring takes them.
        const bool kept = v == 1 || v == 3 || ((modulatedVoices >> (v + 1)) & 1) != 0;
        std::int32_t* out = kept ? outs[v & 1].data() : nullptr;
        const std::uint32_t leftRoute = ((dryLeft >> v) & 1) | (((wetLeft >> v) & 1) << 1);
        const std::uint32_t rightRoute = ((dryRight >> v) & 1) | (((wetRight >> v) & 1) << 1);
        renderVoiceRun(c, v, samples, run, outs[(v + 1) & 1].data(), out, useRoute(lefts, leftsUsed, leftRoute),
                       useRoute(rights, rightsUsed, rightRoute), true);
        if (v == 1 || v == 3) {
            auto& ring = run.rings[v / 2];
            for (std::uint32_t k = 0; k < samples; ++k) ring[k] = static_cast<std::int16_t>(spu2Clamp(out[k]));
            if (ringIndex != nullptr) {
                const std::uint32_t word =
                    (v == 1 ? kSpu2Voice1Ring : kSpu2Voice3Ring) + kSpu2RingCoreStride * c + *ringIndex;
                storeSoundWord(word, static_cast<std::uint16_t>(ring[0]));
            }
        }
    }
    // Nothing decoded ahead outlives the voices' run: sound memory may change after it.
    for (Spu2BlocksAhead& ahead : blocksAhead_) ahead.count = ahead.taken = 0;
    sumRoutes(run.sums[0].data(), lefts, leftsUsed, 1, samples);
    sumRoutes(run.sums[1].data(), rights, rightsUsed, 1, samples);
    sumRoutes(run.sums[2].data(), lefts, leftsUsed, 2, samples);
    sumRoutes(run.sums[3].data(), rights, rightsUsed, 2, samples);
}

}  // namespace korvo::iop
