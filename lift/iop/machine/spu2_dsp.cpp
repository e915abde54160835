#include "lift/iop/machine/spu2_dsp.h"

namespace korvo::iop {

const std::array<std::int16_t, 512> kSpu2Gauss = {
#include "spu2_gauss_table.inc"
};

const Spu2GaussTaps kSpu2GaussTaps = [] {
    Spu2GaussTaps taps{};
    for (std::size_t i = 0; i < taps.size(); ++i)
        taps[i] = {kSpu2Gauss[255 - i], kSpu2Gauss[511 - i], kSpu2Gauss[256 + i], kSpu2Gauss[i]};
    return taps;
}();

namespace {

// A block's filter: values from 5 up decode with no prediction, as filter 0 does.
std::uint32_t blockFilter(std::uint16_t header) { return (header & 0xFF) >= 0x50 ? 0 : (header >> 4) & 0xF; }

// The 28 samples of a block with its filter fixed at compile time: the coefficients become
// constants, and filter 0 (no prediction) has no chain from sample to sample at all.
template <std::size_t Filter>
void decodeWithFilter(const Spu2AdpcmBlock& block, std::uint32_t shift, std::int32_t& predictor1,
                      std::int32_t& predictor2, std::int16_t* decoded) {
    constexpr Spu2AdpcmFilter k = kSpu2AdpcmFilters[Filter];
    std::int32_t p1 = predictor1, p2 = predictor2;
    // Unrolled into 28 steps: the loop counters would cost about as much as the arithmetic.
#pragma GCC unroll 7
    for (std::uint32_t w = 0; w < 7; ++w) {
        std::uint32_t word = block[1 + w];
#pragma GCC unroll 4
        for (std::uint32_t n = 0; n < 4; ++n, word >>= 4) {
            const std::int32_t raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(word << 12));
            // The sample taken into the sum before the shift, which leaves it as it is: only the
            // newest predictor's product then waits for the sample before.
            std::int32_t s = (k.k0 * p1 + (((raw >> shift) << 6) + k.k1 * p2 + 32)) >> 6;
            // Out of range is rare: a branch keeps the clamp off the chain from sample to sample.
            if (static_cast<std::uint32_t>(s + 0x8000) > 0xFFFF) [[unlikely]]
                s = spu2Clamp(s);
            decoded[4 * w + n] = static_cast<std::int16_t>(s);
            p2 = p1;
            p1 = s;
        }
    }
    predictor1 = p1;
    predictor2 = p2;
}

}  // namespace

std::uint8_t spu2DecodeAdpcm(const Spu2AdpcmBlock& block, std::int32_t& predictor1, std::int32_t& predictor2,
                             std::int16_t* decoded) {
    const std::uint16_t header = block[0];
    const std::uint32_t shift = header & 0xF;
    switch (blockFilter(header)) {
    case 1: decodeWithFilter<1>(block, shift, predictor1, predictor2, decoded); break;
    case 2: decodeWithFilter<2>(block, shift, predictor1, predictor2, decoded); break;
    case 3: decodeWithFilter<3>(block, shift, predictor1, predictor2, decoded); break;
    case 4: decodeWithFilter<4>(block, shift, predictor1, predictor2, decoded); break;
    default: decodeWithFilter<0>(block, shift, predictor1, predictor2, decoded); break;
    }
    return static_cast<std::uint8_t>(header >> 8);
}

std::uint16_t spu2DecodeAdpcmPair(const Spu2AdpcmBlock& first, Spu2Predictors& firstPredictors,
                                  std::int16_t* firstDecoded, const Spu2AdpcmBlock& second,
                                  Spu2Predictors& secondPredictors, std::int16_t* secondDecoded) {
    // Shifts from 13 up drop bits of the nibble: those blocks decode one by one.
    if ((first[0] & 0xF) > 12 || (second[0] & 0xF) > 12) {
        const std::uint8_t firstFlags = spu2DecodeAdpcm(first, firstPredictors.p1, firstPredictors.p2, firstDecoded);
        const std::uint8_t secondFlags =
            spu2DecodeAdpcm(second, secondPredictors.p1, secondPredictors.p2, secondDecoded);
        return static_cast<std::uint16_t>(firstFlags | (secondFlags << 8));
    }
    struct Chain {
        Spu2AdpcmFilter k;
        std::int32_t scale;  // a nibble's sample before prediction, times 64, is the nibble times this
        std::int32_t p1, p2;
        // One sample from the nibble in bits 28-31 of `word`. The sample goes into the sum
        // before the shift, which leaves it as it is: only the newest predictor's product then
        // waits for the sample before.
        std::int16_t next(std::uint32_t word) {
            const std::int32_t nibble = static_cast<std::int32_t>(word) >> 28;
            std::int32_t s = (k.k0 * p1 + (nibble * scale + k.k1 * p2 + 32)) >> 6;
            if (static_cast<std::uint32_t>(s + 0x8000) > 0xFFFF) [[unlikely]]
                s = spu2Clamp(s);
            p2 = p1;
            p1 = s;
            return static_cast<std::int16_t>(s);
        }
    };
    // The scale from a table rather than as a shift: a multiply takes any register, where
    // shifts by a count the two chains hold apart would share one.
    static constexpr std::array<std::int32_t, 13> kScales = [] {
        std::array<std::int32_t, 13> scales{};
        for (std::size_t shift = 0; shift < scales.size(); ++shift) scales[shift] = 64 << (12 - shift);
        return scales;
    }();
    const auto chain = [](const Spu2AdpcmBlock& block, const Spu2Predictors& predictors) {
        return Chain{kSpu2AdpcmFilters[blockFilter(block[0])], kScales[block[0] & 0xF], predictors.p1, predictors.p2};
    };
    Chain a = chain(first, firstPredictors), b = chain(second, secondPredictors);
#pragma GCC unroll 7
    for (std::uint32_t w = 0; w < 7; ++w) {
        const std::uint32_t wordA = first[1 + w], wordB = second[1 + w];
#pragma GCC unroll 4
        for (std::uint32_t n = 0; n < 4; ++n) {
            firstDecoded[4 * w + n] = a.next(wordA << (28 - 4 * n));
            secondDecoded[4 * w + n] = b.next(wordB << (28 - 4 * n));
        }
    }
    firstPredictors = {a.p1, a.p2};
    secondPredictors = {b.p1, b.p2};
    return static_cast<std::uint16_t>((first[0] >> 8) | (second[0] & 0xFF00));
}

std::uint32_t spu2NextNoise(std::uint32_t v) {
    const std::uint32_t feedback = ((v >> 10) ^ (v >> 11) ^ (v >> 12) ^ (v >> 15)) & 1;
    return (feedback + (v & 0x7FFF) * 2) ^ 1;
}

}  // namespace korvo::iop
