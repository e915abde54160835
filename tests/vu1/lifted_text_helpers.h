#pragma once
// The inline helpers every lifted VU1 text opens with (MAX and MINI on bit patterns, FTOI and
// ITOF), for texts that the tests compile on their own: pair statements carry no prologue.

#include "runtime/ps2_vu1_lift.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using vl::V;

// Ordered on the patterns, so -0 is below +0 and NaN patterns come back unchanged.
inline float vuMinMax(float left, float right, bool maximum) {
    std::uint32_t a, b;
    std::memcpy(&a, &left, sizeof a);
    std::memcpy(&b, &right, sizeof b);
    const std::uint32_t keyA = (a & 0x80000000u) ? ~a : (a ^ 0x80000000u);
    const std::uint32_t keyB = (b & 0x80000000u) ? ~b : (b ^ 0x80000000u);
    const bool leftFirst = keyA < keyB;
    return maximum ? (leftFirst ? right : left) : (leftFirst ? left : right);
}

inline V vuMinMaxV(V a, V b, bool maximum) {
    alignas(16) float x[4], y[4];
    _mm_store_ps(x, a);
    _mm_store_ps(y, b);
    for (int n = 0; n < 4; ++n) x[n] = vuMinMax(x[n], y[n], maximum);
    return _mm_load_ps(x);
}

inline std::int32_t vuFloatToInt(float value, float scale) {
    const double product = static_cast<double>(value) * static_cast<double>(scale);
    if (product >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (product <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(product);
}

inline V vuFtoiV(V a, float scale) {
    alignas(16) float x[4];
    alignas(16) std::uint32_t out[4];
    _mm_store_ps(x, a);
    for (int n = 0; n < 4; ++n) out[n] = static_cast<std::uint32_t>(vuFloatToInt(x[n], scale));
    return _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(out)));
}

inline V vuItofV(V a, float scale) {
    alignas(16) std::int32_t x[4];
    alignas(16) float out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(x), _mm_castps_si128(a));
    for (int n = 0; n < 4; ++n) out[n] = static_cast<float>(x[n]) / scale;
    return _mm_load_ps(out);
}

}  // namespace
