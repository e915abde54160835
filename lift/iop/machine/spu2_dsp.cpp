#include "lift/iop/machine/spu2_dsp.h"

namespace korvo::iop {

const std::array<std::int16_t, 512> kSpu2Gauss = {
#include "spu2_gauss_table.inc"
};

namespace {

std::int32_t shiftBelow11(std::int32_t shift) { return std::max(0, 11 - shift); }
std::int32_t shiftAbove11(std::int32_t shift) { return std::max(0, shift - 11); }

// An exponential decrease scales its step by the level; it still moves at least one step.
std::int32_t scaledStep(std::int32_t step, std::int32_t level) {
    const std::int32_t scaled = step * level / 0x8000;
    return scaled == 0 ? -1 : scaled;
}

}  // namespace

std::uint8_t spu2DecodeAdpcm(const Spu2AdpcmBlock& block, std::int32_t& predictor1, std::int32_t& predictor2,
                             Spu2DecodedBlock& decoded) {
    const std::uint16_t header = block[0];
    const std::uint32_t shift = header & 0xF;
    const std::uint32_t filter = (header >> 4) & 0xF;
    const Spu2AdpcmFilter k = (header & 0xFF) >= 0x50 ? Spu2AdpcmFilter{} : kSpu2AdpcmFilters[filter];
    for (std::uint32_t i = 0; i < 28; ++i) {
        const std::uint16_t word = block[1 + i / 4];
        const std::uint32_t nibble = (word >> (4 * (i % 4))) & 0xF;
        const std::int32_t raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(nibble << 12));
        const std::int32_t s = spu2Clamp((raw >> shift) + ((k.k0 * predictor1 + k.k1 * predictor2 + 32) >> 6));
        decoded[i] = static_cast<std::int16_t>(s);
        predictor2 = predictor1;
        predictor1 = s;
    }
    return static_cast<std::uint8_t>(header >> 8);
}

std::int32_t spu2Interpolate(const std::array<std::int16_t, 4>& history, std::uint32_t pitchCounter) {
    const std::uint32_t i = (pitchCounter >> 4) & 0xFF;
    const std::int32_t p = ((kSpu2Gauss[255 - i] * history[0]) >> 15) + ((kSpu2Gauss[511 - i] * history[1]) >> 15) +
                           ((kSpu2Gauss[256 + i] * history[2]) >> 15);
    return spu2Clamp(static_cast<std::int16_t>(p) + ((kSpu2Gauss[i] * history[3]) >> 15));
}

void spu2EnvelopeTick(Spu2Voice& voice, std::uint16_t setting1, std::uint16_t setting2) {
    std::int32_t level = voice.envelopeLevel;
    std::uint32_t& counter = voice.envelopeCounter;
    const auto setLevel = [&voice, &level](std::int64_t value) {
        level = spu2ClampLevel(value);
        voice.envelopeLevel = static_cast<std::int16_t>(level);
    };

    if (voice.envelopePhase == 1) {
        if (level != 0x7FFF) {
            const std::int32_t shift = (setting1 >> 10) & 0x1F;
            const bool exponential = (setting1 & 0x8000) != 0;
            const std::uint32_t threshold = (exponential && level > 0x6000 ? 4u : 1u) << shiftAbove11(shift);
            if (++counter < threshold) return;
            counter = 0;
            setLevel(level + (kSpu2IncreaseSteps[(setting1 >> 8) & 3] << shiftBelow11(shift)));
            return;
        }
        voice.envelopePhase = 2;
        counter = 0;
    }
    if (voice.envelopePhase == 2) {
        const std::int32_t sustainLevel = setting1 & 0xF;
        if (level > (sustainLevel + 1) * 0x800) {
            const std::int32_t shift = (setting1 >> 4) & 0xF;
            ++counter;
            if ((counter >> shiftAbove11(shift)) == 0) return;
            counter = 0;
            setLevel(level + scaledStep(-8 << shiftBelow11(shift), level));
            return;
        }
        voice.envelopePhase = 3;
        counter = 0;
    }
    if (voice.envelopePhase == 3) {
        const std::int32_t shift = (setting2 >> 8) & 0x1F;
        const bool decreasing = (setting2 & 0x4000) != 0;
        const bool exponential = (setting2 & 0x8000) != 0;
        const auto& steps = decreasing ? kSpu2DecreaseSteps : kSpu2IncreaseSteps;
        std::int32_t step = steps[(setting2 >> 6) & 3] << shiftBelow11(shift);
        if (exponential && decreasing) step = scaledStep(step, level);
        const std::uint32_t threshold = (exponential && !decreasing && level > 0x6000 ? 4u : 1u)
                                        << shiftAbove11(shift);
        if (++counter < threshold) return;
        counter = 0;
        setLevel(level + step);
        return;
    }
    if (voice.envelopePhase == 4) {
        const std::int32_t shift = setting2 & 0x1F;
        std::int32_t step = -8 << shiftBelow11(shift);
        if ((setting2 & 0x20) != 0) step = scaledStep(step, level);
        if ((++counter >> shiftAbove11(shift)) != 0) {
            counter = 0;
            setLevel(level + step);
        }
        if (level == 0) voice.envelopePhase = 0;
    }
}

void spu2SweepVolume(Spu2Volume& volume) {
    const std::uint16_t setting = volume.setting;
    if ((setting & 0x8000) == 0) return;
    const bool inverted = (setting & 0x1000) != 0;
    const bool decreasing = (setting & 0x2000) != 0;
    const bool exponential = (setting & 0x4000) != 0;
    std::int32_t working = inverted ? -std::int32_t{volume.current} : std::int32_t{volume.current};
    const std::int32_t shift = (setting >> 2) & 0x1F;
    const auto& steps = decreasing ? kSpu2DecreaseSteps : kSpu2IncreaseSteps;
    std::int32_t step = steps[setting & 3] << shiftBelow11(shift);
    if (decreasing && exponential) step = scaledStep(step, working);
    const std::uint32_t threshold = (working > 0x6000 && exponential && !decreasing ? 4u : 1u) << shiftAbove11(shift);
    if (++volume.counter < threshold) return;
    volume.counter = 0;
    working = spu2ClampLevel(std::int64_t{working} + step);
    volume.current = static_cast<std::int16_t>(inverted ? -working : working);
}

std::uint32_t spu2NextNoise(std::uint32_t v) {
    const std::uint32_t feedback = ((v >> 10) ^ (v >> 11) ^ (v >> 12) ^ (v >> 15)) & 1;
    return (feedback + (v & 0x7FFF) * 2) ^ 1;
}

std::uint32_t spu2PitchStep(std::uint16_t pitchRegister, bool modulated, std::int32_t previous) {
    const std::uint32_t step = pitchRegister & 0x3FFF;
    if (!modulated) return step;
    const std::uint32_t scale = static_cast<std::uint32_t>(previous + 0x8000);
    return std::min<std::uint32_t>((scale * step) >> 15, 0x3FFF);
}

}  // namespace korvo::iop
