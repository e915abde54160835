// The SPU2's voices: key on and off, ADPCM blocks read from sound memory, the envelope, and
// one output sample of a voice at its pitch.

#include "lift/iop/machine/spu2.h"
#include "lift/iop/machine/spu2_dsp.h"

#include <algorithm>
#include <bit>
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

std::uint32_t voiceRegister(std::uint32_t voice, std::uint32_t field) { return 16 * voice + field; }

// A voice register of a core: voice registers never lie in the block where core 1 is offset
// differently, so this skips that test on the hot path.
std::uint16_t voiceSetting(const Spu2& spu, std::uint32_t core, std::uint32_t voice, std::uint32_t field) {
    return spu.registerImage[(core * kSpu2CoreStride + voiceRegister(voice, field)) / 2];
}
std::uint32_t addressRegister(std::uint32_t voice, std::uint32_t which) {
    return kSpu2VoiceAddresses + 12 * voice + which;
}

std::uint32_t readAddress(const Spu2& spu, std::uint32_t core, std::uint32_t voice, std::uint32_t which) {
    const std::uint32_t field = addressRegister(voice, which);
    return spu2JoinAddress(spu.reg(core, field), spu.reg(core, field + 2));
}

void writeAddress(Spu2& spu, std::uint32_t core, std::uint32_t voice, std::uint32_t which, std::uint32_t address) {
    const std::uint32_t field = addressRegister(voice, which);
    spu.reg(core, field) = static_cast<std::uint16_t>((address >> 16) & 0xF);
    spu.reg(core, field + 2) = static_cast<std::uint16_t>(address & 0xFFFF);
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
    const std::uint32_t a = voice.address & kSpu2AddressMask;
    const std::uint32_t b = a & ~7u;
    checkIrqRange(b, 8);  // the header, the words b + 1 to b + 6, then a OR 7, which is b + 7
    Spu2AdpcmBlock block;
    std::copy_n(soundRam.begin() + b, block.size(), block.begin());

    voice.blockFlags = spu2DecodeAdpcm(block, voice.predictor1, voice.predictor2, voice.decoded);
    if ((voice.blockFlags & 4) != 0 && !voice.loopSetByRegister) writeAddress(*this, c, v, kLoopAddress, b);
    voice.address = (a + 8) & 0xFFFF8;
    writeAddress(*this, c, v, kNextAddress, voice.address);
    voice.decodedIndex = 0;
    ++blocksDecoded;
}

void Spu2::updateEnvelope(std::uint32_t c, std::uint32_t v) {
    spu2EnvelopeTick(cores[c].voices[v], voiceSetting(*this, c, v, kVoiceEnvelope1),
                     voiceSetting(*this, c, v, kVoiceEnvelope2));
}

std::int32_t Spu2::stepVoice(std::uint32_t c, std::uint32_t v, std::int32_t previous) {
    std::int32_t out = 0;
    {
        IrqDeferral hold(*this);
        const std::uint32_t bit = 1u << v;
        out = renderVoice(c, v, previous, (voiceMask(c, kSpu2NoiseEnable) & bit) != 0,
                          v > 0 && (voiceMask(c, kSpu2PitchModulation) & bit) != 0);
    }
    deliverDeferredIrqCallbacks();
    return out;
}

[[gnu::always_inline]] inline std::int32_t Spu2::renderVoice(std::uint32_t c, std::uint32_t v, std::int32_t previous,
                                                             bool noise, bool modulated) {
    Spu2Core& core = cores[c];
    Spu2Voice& voice = core.voices[v];
    if (voice.envelopePhase == 0) return 0;
    spu2EnvelopeTick(voice, voiceSetting(*this, c, v, kVoiceEnvelope1), voiceSetting(*this, c, v, kVoiceEnvelope2));

    const std::int32_t source = noise ? spu2Signed(static_cast<std::uint16_t>(core.noiseLevel))
                                      : spu2Interpolate(voice.history, voice.pitchCounter);
    const std::int32_t result = (source * voice.envelopeLevel) >> 15;

    std::uint32_t counter =
        voice.pitchCounter + spu2PitchStep(voiceSetting(*this, c, v, kVoicePitch), modulated, previous);
    if (voice.envelopePhase == 0) {
        voice.pitchCounter = counter;
        return result;
    }
    std::uint32_t index = static_cast<std::uint32_t>(voice.decodedIndex);
    const std::uint32_t take = counter >> 12;
    if (take <= 4 && index <= voice.decoded.size() - 4) {
        // The common case, within the block: the history and the next four decoded samples
        // side by side as one 128-bit window, shifted by the samples taken (none at a low
        // pitch). No loop and no test of the count, so nothing to mispredict as the number
        // taken varies from sample to sample.
        static_assert(std::endian::native == std::endian::little);
        std::uint64_t history = 0, next = 0;
        std::memcpy(&history, voice.history.data(), sizeof history);
        std::memcpy(&next, voice.decoded.data() + index, sizeof next);
        const unsigned __int128 window = history | (static_cast<unsigned __int128>(next) << 64);
        const auto moved = static_cast<std::uint64_t>(window >> (16 * take));
        std::memcpy(voice.history.data(), &moved, sizeof moved);
        voice.decodedIndex = static_cast<std::int32_t>(index + take);
        voice.pitchCounter = counter & 0xFFF;
        return result;
    }
    // Across a block's end, one sample at a time. The counter, the index and the history
    // live in locals while samples move through them; shifting the history in place would
    // read words just written, which the processor cannot forward.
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
            decodeAdpcmBlock(c, v);
            index = 0;
        }
        h3 = voice.decoded[index++];
    }
    voice.decodedIndex = static_cast<std::int32_t>(index);
    voice.pitchCounter = counter;
    voice.history = {h0, h1, h2, h3};
    return result;
}

std::array<std::int32_t, 4> Spu2::mixVoices(std::uint32_t c, std::uint32_t f) {
    Spu2Core& core = cores[c];
    const std::uint32_t routes[4] = {voiceMask(c, kSpu2VoiceRoutingDryLeft), voiceMask(c, kSpu2VoiceRoutingDryRight),
                                     voiceMask(c, kSpu2VoiceRoutingWetLeft), voiceMask(c, kSpu2VoiceRoutingWetRight)};
    const std::uint32_t noise = voiceMask(c, kSpu2NoiseEnable);
    const std::uint32_t modulated = voiceMask(c, kSpu2PitchModulation) & ~1u;  // voice 0 has no previous voice
    // The mixer defers IRQ callbacks, so nothing changes the watch during the voices.
    const Spu2IrqWatch watch = irqWatch();
    std::array<std::int32_t, 4> sums{};
    std::int32_t previous = 0;
    for (std::uint32_t v = 0; v < kSpu2VoiceCount; ++v) {
        Spu2Voice& voice = core.voices[v];
        spu2SweepVolume(voice.volumeLeft);
        spu2SweepVolume(voice.volumeRight);
        const std::int32_t out = renderVoice(c, v, previous, (noise >> v) & 1, (modulated >> v) & 1);
        previous = out;
        if (v == 1 || v == 3) {
            const std::uint32_t word = (v == 1 ? kSpu2Voice1Ring : kSpu2Voice3Ring) + kSpu2RingCoreStride * c + f;
            if (watch.watches(word)) checkIrq(word);
            soundRam[word] = static_cast<std::uint16_t>(spu2Clamp(out));
        }
        if (out == 0) continue;
        const std::int32_t left = (out * voice.volumeLeft.current) >> 15;
        const std::int32_t right = (out * voice.volumeRight.current) >> 15;
        const std::uint32_t bit = 1u << v;
        if (routes[0] & bit) sums[0] += left;
        if (routes[1] & bit) sums[1] += right;
        if (routes[2] & bit) sums[2] += left;
        if (routes[3] & bit) sums[3] += right;
    }
    return sums;
}

}  // namespace korvo::iop
