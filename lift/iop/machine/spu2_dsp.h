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

inline constexpr std::array<std::int32_t, 4> kSpu2IncreaseSteps = {7, 6, 5, 4};
inline constexpr std::array<std::int32_t, 4> kSpu2DecreaseSteps = {-8, -7, -6, -5};

struct Spu2AdpcmFilter {
    std::int32_t k0 = 0;
    std::int32_t k1 = 0;
};
inline constexpr std::array<Spu2AdpcmFilter, 5> kSpu2AdpcmFilters = {{{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}}};

inline std::int32_t spu2Clamp(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -0x8000, 0x7FFF));
}
inline std::int32_t spu2ClampLevel(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, 0x7FFF));
}
inline std::int32_t spu2Signed(std::uint16_t word) { return static_cast<std::int16_t>(word); }

// An ADPCM block: the header word, then 7 words holding 28 four-bit samples, low nibble first.
using Spu2AdpcmBlock = std::array<std::uint16_t, 8>;
using Spu2DecodedBlock = std::array<std::int16_t, 28>;

// Decodes one block, carrying the two predictors (newest first) across blocks; returns the
// block's flag byte (bit 0 end, bit 1 repeat, bit 2 loop start).
std::uint8_t spu2DecodeAdpcm(const Spu2AdpcmBlock& block, std::int32_t& predictor1, std::int32_t& predictor2,
                             Spu2DecodedBlock& decoded);

// The sample between history[2] and history[3] at the fraction in bits 4-11 of the counter.
std::int32_t spu2Interpolate(const std::array<std::int16_t, 4>& history, std::uint32_t pitchCounter);

// One envelope tick of a voice, from its two envelope settings.
void spu2EnvelopeTick(Spu2Voice& voice, std::uint16_t setting1, std::uint16_t setting2);

// One sample of a volume's sweep; a fixed volume (setting bit 15 clear) stays as it is.
void spu2SweepVolume(Spu2Volume& volume);

// The noise generator's next 16-bit value.
std::uint32_t spu2NextNoise(std::uint32_t level);

// A voice's pitch-counter step: the pitch register, scaled by the previous voice's output when
// pitch modulation is on.
std::uint32_t spu2PitchStep(std::uint16_t pitchRegister, bool modulated, std::int32_t previous);

// The reverb's work area, from the start pair and the end register. A start above the end
// collapses the area: every reverb access then hits the start.
struct Spu2ReverbArea {
    std::uint32_t start = 0;
    std::uint64_t size = 1;  // words; 1 when collapsed
    bool collapsed = false;
};
Spu2ReverbArea spu2ReverbArea(std::uint16_t startHigh, std::uint16_t startLow, std::uint16_t endHigh);

// The word of an address pair's value plus `delta`, at the reverb's position, wrapped into the area.
std::uint32_t spu2ReverbAddress(const Spu2ReverbArea& area, std::uint32_t position, std::uint32_t pair,
                                std::int64_t delta);

}  // namespace korvo::iop
