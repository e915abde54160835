// The SPU2's voices: key on and off, ADPCM blocks read from sound memory, the envelope, and
// one output sample of a voice at its pitch.

#include "lift/iop/machine/spu2.h"
#include "lift/iop/machine/spu2_dsp.h"

#include <cstdio>

namespace korvo::iop {

namespace {

constexpr std::uint32_t kVoicePitch = 0x4;
constexpr std::uint32_t kVoiceEnvelope1 = 0x6;
constexpr std::uint32_t kVoiceEnvelope2 = 0x8;
constexpr std::uint32_t kStartAddress = 0;
constexpr std::uint32_t kLoopAddress = 4;
constexpr std::uint32_t kNextAddress = 8;

std::uint32_t voiceRegister(std::uint32_t voice, std::uint32_t field) { return 16 * voice + field; }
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
    Spu2AdpcmBlock block;
    for (std::uint32_t k = 0; k < 7; ++k) {
        checkIrqIfWatched(b + k);
        block[k] = soundRam[b + k];
    }
    checkIrqIfWatched(a | 7);
    block[7] = soundRam[a | 7];

    voice.blockFlags = spu2DecodeAdpcm(block, voice.predictor1, voice.predictor2, voice.decoded);
    if ((voice.blockFlags & 4) != 0 && !voice.loopSetByRegister) writeAddress(*this, c, v, kLoopAddress, b);
    voice.address = (a + 8) & 0xFFFF8;
    writeAddress(*this, c, v, kNextAddress, voice.address);
    voice.decodedIndex = 0;
    ++blocksDecoded;
}

void Spu2::updateEnvelope(std::uint32_t c, std::uint32_t v) {
    spu2EnvelopeTick(cores[c].voices[v], reg(c, voiceRegister(v, kVoiceEnvelope1)),
                     reg(c, voiceRegister(v, kVoiceEnvelope2)));
}

std::int32_t Spu2::stepVoice(std::uint32_t c, std::uint32_t v, std::int32_t previous) {
    Spu2Core& core = cores[c];
    Spu2Voice& voice = core.voices[v];
    if (voice.envelopePhase == 0) return 0;
    updateEnvelope(c, v);

    const std::uint32_t bit = 1u << v;
    const std::int32_t source = (voiceMask(c, kSpu2NoiseEnable) & bit) != 0
                                    ? spu2Signed(static_cast<std::uint16_t>(core.noiseLevel))
                                    : spu2Interpolate(voice.history, voice.pitchCounter);
    const std::int32_t result = (source * voice.envelopeLevel) >> 15;

    const bool modulated = v > 0 && (voiceMask(c, kSpu2PitchModulation) & bit) != 0;
    voice.pitchCounter += spu2PitchStep(reg(c, voiceRegister(v, kVoicePitch)), modulated, previous);
    while (voice.pitchCounter >= 0x1000 && voice.envelopePhase != 0) {
        voice.pitchCounter -= 0x1000;
        voice.history[0] = voice.history[1];
        voice.history[1] = voice.history[2];
        voice.history[2] = voice.history[3];
        if (static_cast<std::uint32_t>(voice.decodedIndex) >= voice.decoded.size()) {
            if ((voice.blockFlags & 1) != 0) {
                core.endFlags |= bit;
                voice.address = readAddress(*this, c, v, kLoopAddress) & ~7u;
                writeAddress(*this, c, v, kNextAddress, voice.address);
                if ((voice.blockFlags & 2) == 0) {
                    voice.envelopePhase = 0;
                    voice.envelopeLevel = 0;
                    voice.history[3] = 0;
                    break;
                }
            }
            decodeAdpcmBlock(c, v);
        }
        voice.history[3] = voice.decoded[voice.decodedIndex++];
    }
    return result;
}

}  // namespace korvo::iop
