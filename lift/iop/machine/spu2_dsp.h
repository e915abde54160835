#pragma once
// The SPU2's signal arithmetic, free of the register window and sound memory: ADPCM block
// decoding, Gaussian interpolation, envelopes, volume sweeps, noise and pitch steps. Spu2's
// voices and mixer (spu2_voice.cpp, spu2_sound.cpp) feed these from its registers.
//
// Sound memory and the register image hold u16 words; sample words, volumes and coefficients
// are signed, so every reader turns them into int16 before any arithmetic.

#include "lift/iop/machine/spu2.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace korvo::iop {

// The 4-point Gaussian interpolation table, generated from data/spu2_gauss_table.txt.
extern const std::array<std::int16_t, 512> kSpu2Gauss;

// Ring buffers in sound memory, 512 words each, indexed by frames AND 0x1FF (the stream
// rings by the core's input counter). Core 1's voice and sum rings lie kSpu2RingCoreStride
// higher, its stream rings kSpu2StreamRingCoreStride higher.
inline constexpr std::uint32_t kSpu2Voice1Ring = 0x400;
inline constexpr std::uint32_t kSpu2Voice3Ring = 0x600;
inline constexpr std::uint32_t kSpu2Core0LeftRing = 0x800;
inline constexpr std::uint32_t kSpu2Core0RightRing = 0xA00;
inline constexpr std::uint32_t kSpu2DryLeftRing = 0x1000;
inline constexpr std::uint32_t kSpu2DryRightRing = 0x1200;
inline constexpr std::uint32_t kSpu2WetLeftRing = 0x1400;
inline constexpr std::uint32_t kSpu2WetRightRing = 0x1600;
inline constexpr std::uint32_t kSpu2RingCoreStride = 0x800;
inline constexpr std::uint32_t kSpu2StreamLeftRing = 0x2000;
inline constexpr std::uint32_t kSpu2StreamRightRing = 0x2200;
inline constexpr std::uint32_t kSpu2StreamRingCoreStride = 0x400;

inline constexpr std::array<std::int32_t, 4> kSpu2IncreaseSteps = {7, 6, 5, 4};
inline constexpr std::array<std::int32_t, 4> kSpu2DecreaseSteps = {-8, -7, -6, -5};

struct Spu2AdpcmFilter {
    std::int32_t k0 = 0;
    std::int32_t k1 = 0;
};
inline constexpr std::array<Spu2AdpcmFilter, 5> kSpu2AdpcmFilters = {
    {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}}};

inline std::int32_t spu2Clamp(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -0x8000, 0x7FFF));
}
inline std::int32_t spu2ClampLevel(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, 0x7FFF));
}
inline std::int32_t spu2Signed(std::uint16_t word) { return static_cast<std::int16_t>(word); }

namespace spu2_detail {

inline std::int32_t shiftBelow11(std::int32_t shift) { return std::max(0, 11 - shift); }
inline std::int32_t shiftAbove11(std::int32_t shift) { return std::max(0, shift - 11); }

// An exponential decrease scales its step by the level; it still moves at least one step.
inline std::int32_t scaledStep(std::int32_t step, std::int32_t level) {
    const std::int32_t scaled = step * level / 0x8000;
    return scaled == 0 ? -1 : scaled;
}

// How many ticks after one that leaves `counter` only add one to it before it reaches
// `threshold`, where a tick acts.
inline std::uint32_t ticksBefore(std::uint64_t threshold, std::uint32_t counter) {
    const std::uint64_t next = std::uint64_t{counter} + 1;
    return next < threshold ? static_cast<std::uint32_t>(threshold - next) : 0;
}

}  // namespace spu2_detail

// An ADPCM block: the header word, then 7 words holding 28 four-bit samples, low nibble first.
using Spu2AdpcmBlock = std::array<std::uint16_t, 8>;
using Spu2DecodedBlock = std::array<std::int16_t, 28>;

// Decodes one block, carrying the two predictors (newest first) across blocks; returns the
// block's flag byte (bit 0 end, bit 1 repeat, bit 2 loop start).
std::uint8_t spu2DecodeAdpcm(const Spu2AdpcmBlock& block, std::int32_t& predictor1, std::int32_t& predictor2,
                             std::int16_t* decoded);
inline std::uint8_t spu2DecodeAdpcm(const Spu2AdpcmBlock& block, std::int32_t& predictor1, std::int32_t& predictor2,
                                    Spu2DecodedBlock& decoded) {
    return spu2DecodeAdpcm(block, predictor1, predictor2, decoded.data());
}

// Two blocks of two voices decoded side by side, as spu2DecodeAdpcm decodes each: each
// block's decoding is a chain from sample to sample, and two chains interleaved take about
// the time of one. Returns the flag bytes, first block's in bits 0-7.
std::uint16_t spu2DecodeAdpcmPair(const Spu2AdpcmBlock& first, Spu2Predictors& firstPredictors,
                                  std::int16_t* firstDecoded, const Spu2AdpcmBlock& second,
                                  Spu2Predictors& secondPredictors, std::int16_t* secondDecoded);

// The four taps for each fraction i, in history order (oldest first): G[255 - i],
// G[511 - i], G[256 + i], G[i]; side by side so that a sample needs one table load. Rows of
// 16 bytes: a row's offset is then the fraction's bits as they lie in the counter.
using Spu2GaussTaps = std::array<std::array<std::int32_t, 4>, 256>;
extern const Spu2GaussTaps kSpu2GaussTaps;

// The sample between h1 and h2 (h0 oldest, h3 newest) at the fraction in bits 4-11 of the counter.
inline std::int32_t spu2Interpolate(std::int32_t h0, std::int32_t h1, std::int32_t h2, std::int32_t h3,
                                    std::uint32_t pitchCounter) {
    const std::array<std::int32_t, 4>& g = kSpu2GaussTaps[(pitchCounter >> 4) & 0xFF];
    const std::int32_t p = ((g[0] * h0) >> 15) + ((g[1] * h1) >> 15) + ((g[2] * h2) >> 15);
    const std::int32_t sample = static_cast<std::int16_t>(p) + ((g[3] * h3) >> 15);
    // Out of range is rare: a branch costs less than clamping every sample.
    if (static_cast<std::uint32_t>(sample + 0x8000) > 0xFFFF) [[unlikely]]
        return std::clamp(sample, -0x8000, 0x7FFF);
    return sample;
}
inline std::int32_t spu2Interpolate(const std::array<std::int16_t, 4>& history, std::uint32_t pitchCounter) {
    return spu2Interpolate(history[0], history[1], history[2], history[3], pitchCounter);
}

// One envelope tick, from the voice's two envelope settings. The phase, level and counter are
// passed apart so that a voice rendering a run of samples keeps them in locals.
[[gnu::always_inline]] inline void spu2EnvelopeTick(std::int32_t& phase, std::int16_t& envelopeLevel,
                                                    std::uint32_t& counter, std::uint16_t setting1,
                                                    std::uint16_t setting2) {
    std::int32_t level = envelopeLevel;
    const auto setLevel = [&envelopeLevel, &level](std::int64_t value) {
        level = spu2ClampLevel(value);
        envelopeLevel = static_cast<std::int16_t>(level);
    };

    if (phase == 1) {
        if (level != 0x7FFF) {
            const std::int32_t shift = (setting1 >> 10) & 0x1F;
            const bool exponential = (setting1 & 0x8000) != 0;
            const std::uint32_t threshold = (exponential && level > 0x6000 ? 4u : 1u)
                                            << spu2_detail::shiftAbove11(shift);
            if (++counter < threshold) return;
            counter = 0;
            setLevel(level + (kSpu2IncreaseSteps[(setting1 >> 8) & 3] << spu2_detail::shiftBelow11(shift)));
            return;
        }
        phase = 2;
        counter = 0;
    }
    if (phase == 2) {
        const std::int32_t sustainLevel = setting1 & 0xF;
        if (level > (sustainLevel + 1) * 0x800) {
            const std::int32_t shift = (setting1 >> 4) & 0xF;
            ++counter;
            if ((counter >> spu2_detail::shiftAbove11(shift)) == 0) return;
            counter = 0;
            setLevel(level + spu2_detail::scaledStep(-8 << spu2_detail::shiftBelow11(shift), level));
            return;
        }
        phase = 3;
        counter = 0;
    }
    if (phase == 3) {
        const std::int32_t shift = (setting2 >> 8) & 0x1F;
        const bool decreasing = (setting2 & 0x4000) != 0;
        const bool exponential = (setting2 & 0x8000) != 0;
        const auto& steps = decreasing ? kSpu2DecreaseSteps : kSpu2IncreaseSteps;
        std::int32_t step = steps[(setting2 >> 6) & 3] << spu2_detail::shiftBelow11(shift);
        if (exponential && decreasing) step = spu2_detail::scaledStep(step, level);
        const std::uint32_t threshold = (exponential && !decreasing && level > 0x6000 ? 4u : 1u)
                                        << spu2_detail::shiftAbove11(shift);
        if (++counter < threshold) return;
        counter = 0;
        setLevel(level + step);
        return;
    }
    if (phase == 4) {
        const std::int32_t shift = setting2 & 0x1F;
        std::int32_t step = -8 << spu2_detail::shiftBelow11(shift);
        if ((setting2 & 0x20) != 0) step = spu2_detail::scaledStep(step, level);
        if ((++counter >> spu2_detail::shiftAbove11(shift)) != 0) {
            counter = 0;
            setLevel(level + step);
        }
        if (level == 0) phase = 0;
    }
}
inline void spu2EnvelopeTick(Spu2Voice& voice, std::uint16_t setting1, std::uint16_t setting2) {
    spu2EnvelopeTick(voice.envelopePhase, voice.envelopeLevel, voice.envelopeCounter, setting1, setting2);
}

// How many of the ticks after this state only add one to the counter, leaving the phase and
// level as they are: a voice rendering a run counts those down instead of ticking.
inline std::uint32_t spu2EnvelopeQuietTicks(std::int32_t phase, std::int32_t level, std::uint32_t counter,
                                            std::uint16_t setting1, std::uint16_t setting2) {
    std::uint64_t threshold = 0;  // the counter value at which a tick acts
    if (phase == 1 && level != 0x7FFF) {
        const bool exponential = (setting1 & 0x8000) != 0;
        threshold = std::uint64_t{exponential && level > 0x6000 ? 4u : 1u}
                    << spu2_detail::shiftAbove11((setting1 >> 10) & 0x1F);
    } else if (phase == 2 && level > ((setting1 & 0xF) + 1) * 0x800) {
        threshold = std::uint64_t{1} << spu2_detail::shiftAbove11((setting1 >> 4) & 0xF);
    } else if (phase == 3) {
        const bool increasingExponential = (setting2 & 0xC000) == 0x8000;
        threshold = std::uint64_t{increasingExponential && level > 0x6000 ? 4u : 1u}
                    << spu2_detail::shiftAbove11((setting2 >> 8) & 0x1F);
    } else if (phase == 4 && level != 0) {
        threshold = std::uint64_t{1} << spu2_detail::shiftAbove11(setting2 & 0x1F);
    }
    return spu2_detail::ticksBefore(threshold, counter);
}

// One sample of a volume's sweep; a fixed volume (setting bit 15 clear) stays as it is.
inline void spu2SweepVolume(Spu2Volume& volume) {
    const std::uint16_t setting = volume.setting;
    if ((setting & 0x8000) == 0) return;
    const bool inverted = (setting & 0x1000) != 0;
    const bool decreasing = (setting & 0x2000) != 0;
    const bool exponential = (setting & 0x4000) != 0;
    std::int32_t working = inverted ? -std::int32_t{volume.current} : std::int32_t{volume.current};
    const std::int32_t shift = (setting >> 2) & 0x1F;
    const auto& steps = decreasing ? kSpu2DecreaseSteps : kSpu2IncreaseSteps;
    std::int32_t step = steps[setting & 3] << spu2_detail::shiftBelow11(shift);
    if (decreasing && exponential) step = spu2_detail::scaledStep(step, working);
    const std::uint32_t threshold = (working > 0x6000 && exponential && !decreasing ? 4u : 1u)
                                    << spu2_detail::shiftAbove11(shift);
    if (++volume.counter < threshold) return;
    volume.counter = 0;
    working = spu2ClampLevel(std::int64_t{working} + step);
    volume.current = static_cast<std::int16_t>(inverted ? -working : working);
}

// How many of the sweep's samples after this one only add one to its counter; every one for
// a fixed volume.
inline std::uint32_t spu2SweepQuietTicks(const Spu2Volume& volume) {
    const std::uint16_t setting = volume.setting;
    if ((setting & 0x8000) == 0) return UINT32_MAX;
    const bool inverted = (setting & 0x1000) != 0;
    const bool increasingExponential = (setting & 0x6000) == 0x4000;
    const std::int32_t working = inverted ? -std::int32_t{volume.current} : std::int32_t{volume.current};
    const std::uint64_t threshold = std::uint64_t{working > 0x6000 && increasingExponential ? 4u : 1u}
                                    << spu2_detail::shiftAbove11((setting >> 2) & 0x1F);
    return spu2_detail::ticksBefore(threshold, volume.counter);
}

// The noise generator's next 16-bit value.
std::uint32_t spu2NextNoise(std::uint32_t level);

// A voice's pitch-counter step: the pitch register, scaled by the previous voice's output when
// pitch modulation is on.
inline std::uint32_t spu2PitchStep(std::uint16_t pitchRegister, bool modulated, std::int32_t previous) {
    const std::uint32_t step = pitchRegister & 0x3FFF;
    if (!modulated) return step;
    const std::uint32_t scale = static_cast<std::uint32_t>(previous + 0x8000);
    return std::min<std::uint32_t>((scale * step) >> 15, 0x3FFF);
}

Spu2ReverbArea spu2ReverbArea(std::uint16_t startHigh, std::uint16_t startLow, std::uint16_t endHigh);

// The word of an address pair's value plus `delta`, at the reverb's position, wrapped into the area.
std::uint32_t spu2ReverbAddress(const Spu2ReverbArea& area, std::uint32_t position, std::uint32_t pair,
                                std::int64_t delta);

// The offsets of a reverb step's accesses, from the area and the 22 address pairs (joined,
// 0x2E4 first).
Spu2ReverbOffsets spu2ReverbOffsets(const Spu2ReverbArea& area, const std::array<std::uint32_t, 22>& pairs);

}  // namespace korvo::iop
