// The SPU2's reverb: every second sample it filters the wet input through a work area of
// sound memory (four filters, four comb taps, two all-pass stages). Products of coefficients
// and samples, and every accumulator, are 64-bit: full-scale coefficients and samples take the
// filter and all-pass sums past 32 bits. Values are clamped only where they are stored.

#include "lift/iop/machine/spu2.h"
#include "lift/iop/machine/spu2_dsp.h"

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

[[gnu::always_inline]] inline std::uint32_t reverbAddress(const Spu2ReverbArea& area, std::uint32_t position,
                                                          std::uint32_t pair, std::int64_t delta) {
    if (area.collapsed) return area.start;
    const std::int64_t size = static_cast<std::int64_t>(area.size);
    std::int64_t offset = std::int64_t{position} + pair + delta;
    // Nearly always one wrap at most: a division only for the rest.
    if (offset >= size) offset -= size;
    if (offset < 0) offset += size;
    if (offset < 0 || offset >= size) {
        offset %= size;
        if (offset < 0) offset += size;
    }
    return area.start + static_cast<std::uint32_t>(offset);
}

}  // namespace

std::uint32_t spu2ReverbAddress(const Spu2ReverbArea& area, std::uint32_t position, std::uint32_t pair,
                                std::int64_t delta) {
    return reverbAddress(area, position, pair, delta);
}

void Spu2::processReverb(std::uint32_t c, std::int32_t inLeft, std::int32_t inRight) {
    processReverb(c, inLeft, inRight, coreSettings(c));
}

void Spu2::processReverb(std::uint32_t c, std::int32_t inLeft, std::int32_t inRight, const Spu2CoreSettings& settings) {
    Spu2Core& core = cores[c];
    core.reverbInLeft = addSaturated(core.reverbInLeft, inLeft);
    core.reverbInRight = addSaturated(core.reverbInRight, inRight);
    if ((frames & 1) == 0) return;

    const auto coefficient = [&settings](std::uint32_t field) {
        return settings.reverbCoefficients[(field - kFilterCoefficient) / 2];
    };
    const std::int64_t left = product(coefficient(kInputLeftCoefficient), core.reverbInLeft / 2);
    const std::int64_t right = product(coefficient(kInputRightCoefficient), core.reverbInRight / 2);
    core.reverbInLeft = core.reverbInRight = 0;

    const Spu2ReverbArea& area = settings.reverbArea;
    const std::uint32_t position = core.reverbPosition;
    const auto pair = [&settings](std::uint32_t field) -> std::uint32_t {
        return settings.reverbAddresses[(field - kSpu2ReverbStart) / 4 - 1];
    };
    const auto address = [&](std::uint32_t field, std::int64_t delta = 0) {
        return reverbAddress(area, position, pair(field), delta);
    };
    // The mixer defers IRQ callbacks, so nothing changes the watch while the reverb runs.
    const Spu2IrqWatch& watch = settings.irqWatch;
    const auto read = [this, &watch](std::uint32_t word) -> std::int64_t {
        if (watch.watches(word)) checkIrq(word);
        return spu2Signed(soundRam[word]);
    };
    const bool writes = settings.reverbWrites;
    const auto write = [this, writes, &watch](std::uint32_t word, std::int64_t value) {
        if (!writes) return;
        if (watch.watches(word)) checkIrq(word);
        soundRam[word] = static_cast<std::uint16_t>(spu2Clamp(value));
    };

    const std::int64_t filterCoefficient = coefficient(kFilterCoefficient);
    const std::int64_t wall = coefficient(kWallCoefficient);
    for (const auto& filters : kFilters) {
        std::int64_t previous[2];
        for (const FilterPair& filter : filters) previous[filter.right] = read(address(filter.destination, -1));
        for (const FilterPair& filter : filters) {
            const std::int64_t input = filter.right ? right : left;
            const std::int64_t source = read(address(filter.source));
            const std::int64_t held = previous[filter.right];
            write(address(filter.destination), held + product(input - held + product(wall, source), filterCoefficient));
        }
    }

    std::int64_t accLeft = 0;
    std::int64_t accRight = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::int64_t comb = coefficient(kCombCoefficients[k]);
        accLeft += product(comb, read(address(kCombTaps[k])));
        accRight += product(comb, read(address(kCombTaps[k] + 4)));
    }

    for (std::size_t j = 0; j < 2; ++j) {
        const std::int64_t span = pair(kAllPassSpans[j]);
        const std::int64_t allPass = coefficient(kAllPassCoefficients[j]);
        const std::int64_t a = read(address(kAllPassDestinations[j][0], -span));
        const std::int64_t b = read(address(kAllPassDestinations[j][1], -span));
        accLeft -= product(allPass, a);
        accRight -= product(allPass, b);
        write(address(kAllPassDestinations[j][0]), accLeft);
        write(address(kAllPassDestinations[j][1]), accRight);
        accLeft = product(allPass, accLeft) + a;
        accRight = product(allPass, accRight) + b;
    }

    core.reverbOutLeft = static_cast<std::int16_t>(spu2Clamp(accLeft));
    core.reverbOutRight = static_cast<std::int16_t>(spu2Clamp(accRight));
    core.reverbPosition = static_cast<std::uint32_t>((std::uint64_t{position} + 1) % area.size);
}

}  // namespace korvo::iop
