/*
 * Vector operations worked lane by lane: the operands are stored to aligned arrays, handled one
 * lane at a time and loaded back. vuMinMaxV leaves the choice in each lane to vuMinMax, while the
 * two conversions carry integers as raw bits inside a float vector.
 */
#pragma once
// The fixed prologue of a lifted VU1 text, as the texts written for the tests carry it: the
// helpers MAX, MINI, FTOI and ITOF call.

#include "runtime/ps2_vu1_lift.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using vl::V;

inline float vuMinMax(float left, float right, bool maximum) {
    uint32_t l, r;
    std::memcpy(&l, &left, 4);
    std::memcpy(&r, &right, 4);
    // Turns sign-magnitude float bits into keys that sort as unsigned numbers: -1.0 (0xBF800000)
    // gives 0x407FFFFF and 1.0 (0x3F800000) gives 0xBF800000. Since bit patterns decide, -0.0
    // sorts below +0.0.
    const uint32_t kl = (l & 0x80000000u) ? ~l : l ^ 0x80000000u, kr = (r & 0x80000000u) ? ~r : r ^ 0x80000000u;
    const bool leftFirst = kl < kr;
    return maximum ? (leftFirst ? right : left) : (leftFirst ? left : right);
}

inline V vuMinMaxV(V a, V b, bool maximum) {
    alignas(16) float x[4], y[4];
    _mm_store_ps(x, a);
    _mm_store_ps(y, b);
    for (int n = 0; n < 4; ++n) x[n] = vuMinMax(x[n], y[n], maximum);
    return _mm_load_ps(x);
}

inline V vuFtoiV(V a, float scale) {
    alignas(16) float x[4];
    alignas(16) uint32_t out[4];
    _mm_store_ps(x, a);
    for (int n = 0; n < 4; ++n) {
        const double product = double(x[n]) * scale;
        // A product at or past an int32 limit takes that limit; one between them truncates toward
        // zero, so 1.6 at scale 16 gives 25.
        const int32_t value = product >= 2147483647.0    ? std::numeric_limits<int32_t>::max()
                              : product <= -2147483648.0 ? std::numeric_limits<int32_t>::min()
                                                         : static_cast<int32_t>(product);
        out[n] = static_cast<uint32_t>(value);
    }
    return _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(out)));
}

inline V vuItofV(V a, float scale) {
    alignas(16) int32_t x[4];
    alignas(16) float out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(x), _mm_castps_si128(a));
    for (int n = 0; n < 4; ++n) out[n] = static_cast<float>(x[n]) / scale;
    return _mm_load_ps(out);
}

} // namespace
