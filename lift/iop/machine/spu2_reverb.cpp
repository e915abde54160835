// The SPU2's reverb: every second sample it filters the wet input through a work area of
// sound memory (four filters, four comb taps, two all-pass stages). Products of coefficients
// and samples, and every accumulator, are 64-bit: full-scale coefficients and samples take the
// filter and all-pass sums past 32 bits. Values are clamped only where they are stored.

#include "lift/iop/machine/spu2.h"
#include "lift/iop/machine/spu2_dsp.h"

#include <array>
#include <type_traits>

namespace korvo::iop {

namespace {

// Coefficients, in core 0's offsets.
constexpr std::uint32_t kFilterCoefficient = kSpu2ReverbCoefficients;
constexpr std::uint32_t kCombCoefficients[4] = {0x776, 0x778, 0x77A, 0x77C};
constexpr std::uint32_t kWallCoefficient = 0x77E;
constexpr std::uint32_t kAllPassCoefficients[2] = {0x780, 0x782};
constexpr std::uint32_t kInputLeftCoefficient = 0x784;
constexpr std::uint32_t kInputRightCoefficient = 0x786;

// Address pairs.
constexpr std::uint32_t kAllPassSpans[2] = {0x2E4, 0x2E8};
constexpr std::uint32_t kCombTaps[4] = {0x2F4, 0x2FC, 0x314, 0x31C};
struct FilterPair {
    std::uint32_t destination;
    std::uint32_t source;
    bool right;
};
constexpr FilterPair kFilters[2][2] = {
    {{0x2EC, 0x304, false}, {0x2F0, 0x308, true}},
    {{0x30C, 0x328, false}, {0x310, 0x324, true}},
};
constexpr std::uint32_t kAllPassDestinations[2][2] = {{0x32C, 0x330}, {0x334, 0x338}};

std::int64_t product(std::int64_t coefficient, std::int64_t sample) { return (coefficient * sample) >> 15; }

std::int32_t addSaturated(std::int32_t sum, std::int32_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{sum} + value, INT32_MIN, INT32_MAX));
}

}  // namespace

Spu2ReverbArea spu2ReverbArea(std::uint16_t startHigh, std::uint16_t startLow, std::uint16_t endHigh) {
    const std::uint32_t start = spu2JoinAddress(startHigh, startLow);
    const std::uint32_t end = endHigh < 16 ? (std::uint32_t{endHigh} << 16) | 0xFFFF : kSpu2AddressMask;
    if (start > end) return {start, 1, true};
    return {start, end - start + 1, false};
}

namespace {

// `offset` wrapped into an area of `size` words; nearly always one wrap at most, so a
// division only for the rest.
[[gnu::always_inline]] inline std::uint32_t wrapInto(std::int64_t offset, std::uint64_t areaSize) {
    const auto size = static_cast<std::int64_t>(areaSize);
    if (offset >= size) offset -= size;
    if (offset < 0) offset += size;
    if (offset < 0 || offset >= size) {
        offset %= size;
        if (offset < 0) offset += size;
    }
    return static_cast<std::uint32_t>(offset);
}

}  // namespace

std::uint32_t spu2ReverbAddress(const Spu2ReverbArea& area, std::uint32_t position, std::uint32_t pair,
                                std::int64_t delta) {
    if (area.collapsed) return area.start;
    return area.start + wrapInto(std::int64_t{position} + pair + delta, area.size);
}

Spu2ReverbOffsets spu2ReverbOffsets(const Spu2ReverbArea& area, const std::array<std::uint32_t, 22>& pairs) {
    // A pair's value plus `delta`, as an offset from the position; the area's words are
    // its start plus the position plus this, wrapped.
    const auto offset = [&area, &pairs](std::uint32_t field, std::int64_t delta = 0) {
        return wrapInto(std::int64_t{pairs[(field - kSpu2ReverbStart) / 4 - 1]} + delta, area.size);
    };
    Spu2ReverbOffsets offsets;
    for (std::size_t stage = 0; stage < 2; ++stage)
        for (const FilterPair& filter : kFilters[stage])
            offsets.filters[2 * stage + filter.right] = {offset(filter.destination, -1), offset(filter.source),
                                                         offset(filter.destination)};
    for (std::size_t k = 0; k < 4; ++k) {
        offsets.combs[2 * k] = offset(kCombTaps[k]);
        offsets.combs[2 * k + 1] = offset(kCombTaps[k] + 4);
    }
    for (std::size_t stage = 0; stage < 2; ++stage) {
        const std::int64_t span = pairs[(kAllPassSpans[stage] - kSpu2ReverbStart) / 4 - 1];
        for (std::size_t side = 0; side < 2; ++side) {
            offsets.allPassReads[2 * stage + side] = offset(kAllPassDestinations[stage][side], -span);
            offsets.allPassWrites[2 * stage + side] = offset(kAllPassDestinations[stage][side]);
        }
    }
    return offsets;
}

void Spu2::processReverb(std::uint32_t c, std::int32_t inLeft, std::int32_t inRight) {
    processReverb(c, inLeft, inRight, coreSettings(c));
}

void Spu2::processReverb(std::uint32_t c, std::int32_t inLeft, std::int32_t inRight, const Spu2CoreSettings& settings) {
    Spu2Core& core = cores[c];
    core.reverbInLeft = addSaturated(core.reverbInLeft, inLeft);
    core.reverbInRight = addSaturated(core.reverbInRight, inRight);
    if ((frames & 1) == 0) return;

    const auto coefficient = [&settings](std::uint32_t field) -> std::int64_t {
        return settings.reverbCoefficients[(field - kFilterCoefficient) / 2];
    };
    const std::int64_t left = product(coefficient(kInputLeftCoefficient), core.reverbInLeft / 2);
    const std::int64_t right = product(coefficient(kInputRightCoefficient), core.reverbInRight / 2);
    core.reverbInLeft = core.reverbInRight = 0;

    // The mixer defers IRQ callbacks, so nothing changes the settings or moves sound memory
    // while the reverb runs.
    const Spu2ReverbArea& area = settings.reverbArea;
    const std::uint32_t position = wrapInto(core.reverbPosition, area.size);
    const std::int64_t filterCoefficient = coefficient(kFilterCoefficient);
    const std::int64_t wall = coefficient(kWallCoefficient);
    const Spu2IrqWatch watch = settings.irqWatch;
    const bool writes = settings.reverbWrites;
    std::uint16_t* const ram = soundRam.data();

    // An access's word from its offset. The position and the offsets lie in the area, so
    // their sum wraps at most once; a collapsed area has one word, where every offset and
    // position is 0. Everything it uses is held by value: an access may call the IRQ check,
    // after which nothing in memory may be taken as it was.
    const std::uint32_t start = area.start;
    const auto size = static_cast<std::uint32_t>(area.size);
    const auto word = [start, size, position](std::uint32_t offset) {
        const std::uint32_t sum = position + offset;
        return start + (sum >= size ? sum - size : sum);
    };
    // Only an area that holds a watched word needs its accesses checked.
    const auto inArea = [start, size](std::uint32_t watched) { return watched - start < size; };
    const bool checked = inArea(watch.words[0]) || inArea(watch.words[1]);
    // The step, with its accesses checked or not; it returns the two accumulators.
    const auto step = [&]<typename Checked>(Checked) -> std::array<std::int64_t, 2> {
        const auto read = [this, ram, watch, word](std::uint32_t offset) -> std::int64_t {
            const std::uint32_t at = word(offset);
            if (Checked::value && watch.watches(at)) checkIrq(at);
            return spu2Signed(ram[at]);
        };
        const auto write = [this, ram, writes, watch, word](std::uint32_t offset, std::int64_t value) {
            if (!writes) return;
            const std::uint32_t at = word(offset);
            if (Checked::value && watch.watches(at)) checkIrq(at);
            ram[at] = static_cast<std::uint16_t>(spu2Clamp(value));
        };
        const Spu2ReverbOffsets& offsets = settings.reverbOffsets;

        for (std::size_t stage = 0; stage < 2; ++stage) {
            const auto& filterLeft = offsets.filters[2 * stage];
            const auto& filterRight = offsets.filters[2 * stage + 1];
            const std::int64_t previousLeft = read(filterLeft[0]);
            const std::int64_t previousRight = read(filterRight[0]);
            const std::int64_t sourceLeft = read(filterLeft[1]);
            write(filterLeft[2],
                  previousLeft + product(left - previousLeft + product(wall, sourceLeft), filterCoefficient));
            const std::int64_t sourceRight = read(filterRight[1]);
            write(filterRight[2],
                  previousRight + product(right - previousRight + product(wall, sourceRight), filterCoefficient));
        }

        std::int64_t accLeft = 0;
        std::int64_t accRight = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::int64_t comb = coefficient(kCombCoefficients[k]);
            accLeft += product(comb, read(offsets.combs[2 * k]));
            accRight += product(comb, read(offsets.combs[2 * k + 1]));
        }

        for (std::size_t stage = 0; stage < 2; ++stage) {
            const std::int64_t allPass = coefficient(kAllPassCoefficients[stage]);
            const std::int64_t a = read(offsets.allPassReads[2 * stage]);
            const std::int64_t b = read(offsets.allPassReads[2 * stage + 1]);
            accLeft -= product(allPass, a);
            accRight -= product(allPass, b);
            write(offsets.allPassWrites[2 * stage], accLeft);
            write(offsets.allPassWrites[2 * stage + 1], accRight);
            accLeft = product(allPass, accLeft) + a;
            accRight = product(allPass, accRight) + b;
        }
        return {accLeft, accRight};
    };
    const auto [accLeft, accRight] = checked ? step(std::true_type{}) : step(std::false_type{});

    core.reverbOutLeft = static_cast<std::int16_t>(spu2Clamp(accLeft));
    core.reverbOutRight = static_cast<std::int16_t>(spu2Clamp(accRight));
    core.reverbPosition = position + 1 == size ? 0 : position + 1;
}

}  // namespace korvo::iop
