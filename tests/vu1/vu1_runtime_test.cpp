// The demo game's stand-in VU1 lift runtime: VU float rules, FMAC flags, data memory, the
// timing and flag services and the registry.

#include "runtime/ps2_vu1_lift.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using vl::f32;
using vl::floatBits;

// The largest finite magnitudes of each sign. Results that overflow, and infinities or NaNs read
// as VU values, end up at one of these two.
constexpr std::uint32_t kMax = 0x7F7FFFFFu, kNegMax = 0xFF7FFFFFu;
// All of these have an exponent field of all ones, which the VU does not treat as special: they
// read as the largest value with the same sign.
constexpr std::uint32_t kPosInf = 0x7F800000u, kNegInf = 0xFF800000u, kNan = 0x7FC00000u, kNegNan = 0xFFC00001u;
// Exponent field zero: denormals read as zero but keep their sign, so 0x80400000 becomes
// 0x80000000.
constexpr std::uint32_t kDenormal = 0x00000001u, kNegDenormal = 0x80400000u, kNegZero = 0x80000000u;

// Comparisons go through bits because float equality would accept -0 for 0 and would reject a NaN
// that equals itself bit for bit.
std::array<std::uint32_t, 4> laneBits(vl::V v) {
    return {vl::bits<0>(v), vl::bits<1>(v), vl::bits<2>(v), vl::bits<3>(v)};
}

// Builds a vector from raw patterns. _mm_setr_ps takes the lowest lane first, so x is lane 0, the
// order laneBits reads back.
vl::V vec(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w) {
    return _mm_setr_ps(f32(x), f32(y), f32(z), f32(w));
}

// Two patterns mark the edges: 0x7F800001, a NaN with the smallest mantissa, must still clamp, and
// 0x00800000, the smallest normal number, must pass unchanged.
TEST(Vu1RuntimeFloat, NormReadsEveryPatternAsAVuValue) {
    const struct {
        std::uint32_t in, out;
    } cases[] = {
        {kNan, kMax},           {kNegNan, kNegMax},          {kPosInf, kMax},         {kNegInf, kNegMax},
        {0x7F800001u, kMax},    {kDenormal, 0},              {kNegDenormal, kNegZero}, {kNegZero, kNegZero},
        {0x3F800000u, 0x3F800000u}, {kNegMax, kNegMax},      {0x00800000u, 0x00800000u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatBits(vl::normf(f32(c.in))), c.out) << std::hex << c.in;
        // Lane z gets 0 while the others get the pattern, so a norm that mixed lanes or treated
        // them all alike would show. The scalar normf and the vector norm must agree.
        EXPECT_EQ(laneBits(vl::norm(vec(c.in, c.in, 0, c.in))), (std::array<std::uint32_t, 4>{c.out, c.out, 0, c.out}));
    }
}

// One lane (x) of every operation: result bits and the x lane's Z S U O bits.
TEST(Vu1RuntimeFloat, FmacLaneRoundsClampsAndFlushes) {
    // Bit k of this set stands for nibble k of the MAC flags, Z lowest and O highest.
    enum { Z = 1, S = 2, U = 4, O = 8 };
    // tiny * tiny is about 1e-60, below the smallest normal float, and big + big is 6e38, above
    // the largest, which is about 3.4e38.
    const float tiny = 1e-30f, big = 3e38f;
    // A product that overflows inside MAdd or MSub is clamped before the accumulator comes in, and
    // that alone raises no O: max - (big * big) is max - max = 0 with just Z. In 2 * max + max the
    // final sum overflows, so O is set.
    const struct {
        vl::FmacOp op;
        float a, b, acc;
        std::uint32_t result, zsuo;
    } cases[] = {
        {vl::Add, 1.0f, 2.0f, 0, floatBits(3.0f), 0},
        {vl::Add, 1.0f, -1.0f, 0, 0, Z},
        {vl::Sub, 1.0f, 3.0f, 0, floatBits(-2.0f), S},
        {vl::Add, -0.0f, -0.0f, 0, kNegZero, Z | S},
        {vl::Add, big, big, 0, kMax, O},
        {vl::Sub, -big, big, 0, kNegMax, O | S},
        {vl::Mul, tiny, tiny, 0, 0, U | Z},
        {vl::Mul, -tiny, tiny, 0, kNegZero, U | Z | S},
        {vl::Mul, 1.5f, 2.0f, 0, floatBits(3.0f), 0},
        // operands that were not read as VU values
        {vl::Add, f32(kPosInf), 1.0f, 0, kMax, O},
        {vl::Add, f32(kPosInf), f32(kNegInf), 0, kMax, O},
        {vl::Mul, f32(kNan), 2.0f, 0, kMax, O},
        {vl::Add, f32(kDenormal), 0.0f, 0, 0, U | Z},
        // the accumulator is always read as a VU value; the product is rounded first
        {vl::MAdd, 2.0f, 3.0f, 1.0f, floatBits(7.0f), 0},
        {vl::MSub, 2.0f, 3.0f, 1.0f, floatBits(-5.0f), S},
        {vl::MAdd, 1.0f, 1.0f, f32(kPosInf), kMax, 0},  // the largest value plus 1 rounds to itself
        {vl::MSub, 1.0f, 1.0f, f32(kNegNan), kNegMax, S},
        {vl::MAdd, 2.0f, f32(kMax), f32(kMax), kMax, O},
        {vl::MSub, big, big, f32(kMax), 0, Z},
        {vl::MAdd, 1.0f, 1.0f, f32(kNegDenormal), floatBits(1.0f), 0},
    };
    for (const auto& c : cases) {
        vl::Flags fl{0, 0, 0};
        // The operation is a template argument, so the switch turns the table's runtime value into
        // one instantiation each. Mask 8 limits the flags to lane x.
        const vl::V r = [&] {
            const vl::V a = vl::splat(c.a), b = vl::splat(c.b), acc = vl::splat(c.acc);
            switch (c.op) {
            case vl::Add: return vl::fmac<vl::Add, 8>(a, b, acc, fl);
            case vl::Sub: return vl::fmac<vl::Sub, 8>(a, b, acc, fl);
            case vl::Mul: return vl::fmac<vl::Mul, 8>(a, b, acc, fl);
            case vl::MAdd: return vl::fmac<vl::MAdd, 8>(a, b, acc, fl);
            case vl::MSub: return vl::fmac<vl::MSub, 8>(a, b, acc, fl);
            }
            return acc;
        }();
        EXPECT_EQ(vl::bits<0>(r), c.result) << c.op << " " << c.a << " " << c.b;
        // Lane x is bit 3 of each nibble of the MAC flags; the other lanes are not in the mask.
        std::uint32_t mac = 0;
        // Spreads the four bits over the nibbles: Z | S = 3 becomes 0x08 | 0x80 = 0x88.
        for (unsigned k = 0; k < 4; ++k)
            if (c.zsuo & (1u << k)) mac |= 8u << (4 * k);
        EXPECT_EQ(fl.mac, mac) << c.op << " " << c.a << " " << c.b;
        // cur is the lane-free summary, with the same bit order as the status register's low four
        // bits.
        EXPECT_EQ(fl.cur, c.zsuo);
        EXPECT_TRUE(fl.pending);
        // every result is already a VU value
        EXPECT_EQ(laneBits(vl::norm(r)), laneBits(r));
    }
}

TEST(Vu1RuntimeFloat, FmacFlagsCountTheMaskedLanes) {
    // x: 0 (Z), y: -1 (S), z: overflow (O), w: underflow (U, Z)
    const vl::V a = _mm_setr_ps(1.0f, -1.0f, 3e38f, 1e-38f), b = _mm_setr_ps(-1.0f, 0.0f, 3e38f, -9e-39f);
    // The mask is in destination order, x = 8 down to w = 1, and each nibble of the MAC flags uses
    // the same order. With all lanes on, Z holds x and w (0x9), S holds y (0x40), U holds w
    // (0x100) and O holds z (0x2000). Lane w is 1e-38 - 9e-39 = 1e-39, a denormal, and is
    // therefore flushed.
    const struct {
        unsigned mask;
        std::uint32_t mac, cur;
    } cases[] = {
        {15, 0x2000u | 0x0100u | 0x0040u | 0x0009u, 0xF}, {8, 0x0008u, 0x1}, {4, 0x0040u, 0x2},
        {2, 0x2000u, 0x8},                                 {1, 0x0101u, 0x5}, {0, 0, 0},
    };
    for (const auto& c : cases) {
        // Starts with stale values: fmac must overwrite mac and cur, with 0 when the mask is
        // empty, but must leave extra alone.
        vl::Flags fl{0, 0xFFFFu, 0x20u};
        vl::V r;
        // The mask is a template argument too, so each value in the table needs its own call.
        switch (c.mask) {
        case 15: r = vl::fmac<vl::Add, 15>(a, b, a, fl); break;
        case 8: r = vl::fmac<vl::Add, 8>(a, b, a, fl); break;
        case 4: r = vl::fmac<vl::Add, 4>(a, b, a, fl); break;
        case 2: r = vl::fmac<vl::Add, 2>(a, b, a, fl); break;
        case 1: r = vl::fmac<vl::Add, 1>(a, b, a, fl); break;
        default: r = vl::fmac<vl::Add, 0>(a, b, a, fl); break;
        }
        EXPECT_EQ(fl.mac, c.mac) << c.mask;
        EXPECT_EQ(fl.cur, c.cur) << c.mask;
        EXPECT_EQ(fl.extra, 0x20u) << c.mask;  // the commit lines gather the sticky bits
        // every lane is computed whatever the mask
        EXPECT_EQ(laneBits(r), (std::array<std::uint32_t, 4>{0, floatBits(-1.0f), kMax, 0}));
    }
}

TEST(Vu1RuntimeFloat, ClipAndDivideReadVuValues) {
    // Each of x, y and z is compared with |w|, and two bits per lane tell + from -, starting with
    // +x at bit 0. The comparison is strict: 1 and -1 against w = -1 set nothing.
    const struct {
        vl::V a;
        float w;
        std::uint32_t flags;
    } clips[] = {
        {_mm_setr_ps(2, -2, 0.5f, 9), 1.0f, 0x01 | 0x08},
        {_mm_setr_ps(1, -1, 0, 0), -1.0f, 0},
        {_mm_setr_ps(0, 3, -3, 0), 2.0f, 0x04 | 0x20},
        {vec(kPosInf, kNan, kNegInf, 0), 1.0f, 0x01 | 0x04 | 0x20},
        {vec(kPosInf, 0, 0, 0), f32(kNegInf), 0},  // max against |−max|
    };
    for (const auto& c : clips) EXPECT_EQ(vl::clipFlags(c.a, vl::splat(c.w)), c.flags) << c.w;

    // Division by zero gives the largest value with the sign of fs and ft combined, so 1 / -0 is
    // negative. A nonzero fs reports divide and a zero fs reports invalid; denormals count as
    // zeros here. A quotient that underflows gives 0 and no status bit.
    const struct {
        std::uint32_t fs, ft, q, status;
    } divides[] = {
        {floatBits(6.0f), floatBits(3.0f), floatBits(2.0f), 0},
        {floatBits(1.0f), 0, kMax, vl::kStatusDivide},
        {floatBits(-1.0f), 0, kNegMax, vl::kStatusDivide},
        {floatBits(1.0f), kNegZero, kNegMax, vl::kStatusDivide},
        {0, 0, kMax, vl::kStatusInvalid},
        {kDenormal, kNegDenormal, kNegMax, vl::kStatusInvalid},
        {kNan, floatBits(2.0f), floatBits(f32(kMax) / 2.0f), 0},
        {floatBits(1e-30f), floatBits(1e30f), 0, 0},
    };
    for (const auto& d : divides) {
        // A nonzero start value shows that div writes status on clean divides too, where 0 is
        // expected.
        std::uint32_t status = 99;
        EXPECT_EQ(floatBits(vl::div(f32(d.fs), f32(d.ft), status)), d.q) << std::hex << d.fs << " " << d.ft;
        EXPECT_EQ(status, d.status);
    }
}

// In blend, mask bit n takes lane n from the second operand, so bit 0 is x. This is the reverse of
// the destination mask of fmac, where x is 8.
TEST(Vu1RuntimeLanes, LaneOperations) {
    const vl::V v = _mm_setr_ps(1, 2, 3, 4), u = _mm_setr_ps(5, 6, 7, 8);
    auto floats = [](vl::V x) { return std::array<float, 4>{vl::lane<0>(x), vl::lane<1>(x), vl::lane<2>(x), vl::lane<3>(x)}; };
    EXPECT_EQ(floats(vl::blend<0x0>(v, u)), (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(floats(vl::blend<0x1>(v, u)), (std::array<float, 4>{5, 2, 3, 4}));
    EXPECT_EQ(floats(vl::blend<0x8>(v, u)), (std::array<float, 4>{1, 2, 3, 8}));
    EXPECT_EQ(floats(vl::blend<0x7>(v, u)), (std::array<float, 4>{5, 6, 7, 4}));
    EXPECT_EQ(floats(vl::mr32(v)), (std::array<float, 4>{2, 3, 4, 1}));
    EXPECT_EQ(floats(vl::bc<2>(v)), (std::array<float, 4>{3, 3, 3, 3}));
    // vabs clears the sign bit and nothing else: a NaN stays a NaN and infinity stays infinity,
    // with no clamping to the largest value.
    EXPECT_EQ(laneBits(vl::vabs(vec(kNegNan, kNegZero, floatBits(-2.0f), kNegInf))),
              (std::array<std::uint32_t, 4>{0x7FC00001u, 0, floatBits(2.0f), kPosInf}));
    // i16 keeps the low sixteen bits and extends their sign: 0x12345 loses its top digit and gives
    // 0x2345, while 0xFFFF8001 keeps 0x8001, which is -0x7FFF.
    const struct {
        std::uint32_t in;
        std::int32_t out;
    } wraps[] = {{0x7FFF, 0x7FFF}, {0x8000, -0x8000}, {0xFFFF, -1}, {0x10000, 0}, {0x12345, 0x2345}, {0xFFFF8001u, -0x7FFF}};
    for (const auto& w : wraps) EXPECT_EQ(vl::i16(w.in), w.out) << std::hex << w.in;
}

TEST(Vu1RuntimeMemory, AddressesWrapAndStoresKeepTheirLanes) {
    std::vector<std::uint8_t> mem(vl::kDataMemorySize, 0);
    vl::Run c;
    c.mem = mem.data();
    // 1023 is the last quadword. Addresses count quadwords modulo 1024, so -1 and 2047 reach the
    // same place as 1023.
    vl::sq<0xF, false>(c, mem.data(), 1023, _mm_setr_ps(1, 2, 3, 4), 0u);
    EXPECT_EQ(vl::lane<3>(vl::lq(mem.data(), -1)), 4.0f);       // -1 is quadword 1023
    EXPECT_EQ(vl::lane<0>(vl::lq(mem.data(), 1023 + 1024)), 1.0f);
    // The store mask is in lane order, bit 0 for x and bit 2 for z, so 5 leaves y and w as they
    // were.
    vl::sq<0x5, false>(c, mem.data(), 2, _mm_setr_ps(9, 9, 9, 9), 0u);  // x and z
    EXPECT_EQ(vl::lane<0>(vl::lq(mem.data(), 2)), 9.0f);
    EXPECT_EQ(vl::lane<1>(vl::lq(mem.data(), 2)), 0.0f);
    EXPECT_EQ(vl::lane<2>(vl::lq(mem.data(), 2)), 9.0f);
    // An empty mask must write nothing, so the quadword keeps its zeros.
    vl::sq<0x0, false>(c, mem.data(), 3, _mm_setr_ps(9, 9, 9, 9), 0u);
    EXPECT_EQ(vl::lane<0>(vl::lq(mem.data(), 3)), 0.0f);

    // 4 - 1024 wraps to quadword 4, and lane w lies at byte 4 * 16 + 12 = 76. The store fills the
    // whole word, so -2 becomes 0x0000FFFE.
    vl::isw<0x8, false>(c, mem.data(), 4 - 1024, -2, 0u);  // w lane; zero-extended
    std::uint32_t word = 0;
    std::memcpy(&word, mem.data() + 4 * 16 + 12, 4);
    EXPECT_EQ(word, 0xFFFEu);
    EXPECT_EQ(vl::ilw(mem.data(), 4, 3), -2);  // sign-extended
    EXPECT_EQ(vl::ilw(mem.data(), 4, 0), 0);
    // The upper half of the word is set to something that would spoil the result if ilw read all
    // 32 bits.
    const std::uint32_t high = 0xABCD7FFFu;
    std::memcpy(mem.data() + 5 * 16 + 4, &high, 4);
    EXPECT_EQ(vl::ilw(mem.data(), 5, 1), 0x7FFF);  // only the low 16 bits count
}

TEST(Vu1RuntimeTiming, ResultsLandAfterTheirLatency) {
    vl::Run c;
    c.timing.cycle = 100;
    std::uint64_t cyc = vl::LiftAccess::cycle(c);
    // Issued at 100 with a latency of 7, the quotient and its status are due at 107. The clip
    // result queued next is due at 104, so results land by due time and not in the order they were
    // queued.
    vl::LiftAccess::queueQAt(c, cyc, 2.5f, 7u, vl::kStatusDivide);
    vl::LiftAccess::clipAt(c, cyc, 0x3);
    vl::LiftAccess::tick(c, cyc);
    // False because a result is still due within that span; code may skip the landing of results
    // only over a quiet one.
    EXPECT_FALSE(vl::LiftAccess::quietUntil(c, cyc + 4));
    vl::LiftAccess::stall(c, cyc, 104);  // the clip result lands at 104
    EXPECT_EQ(c.st.clip, 0x3u);
    EXPECT_EQ(c.st.q, 0.0f);
    // Moves the clock on to 107, where the divide lands. Status gets the divide bit and its sticky
    // copy six bits higher.
    vl::LiftAccess::fdivWait(c, cyc);  // the divide lands at 107
    EXPECT_EQ(cyc, 107u);
    EXPECT_EQ(c.st.q, 2.5f);
    EXPECT_EQ(c.st.status, vl::kStatusDivide | vl::kStatusDivide << 6);
    EXPECT_TRUE(vl::LiftAccess::quietUntil(c, 1000));

    vl::LiftAccess::fcsetAt(c, cyc, 0xABCDEF12u);
    // synced marks how far results have been landed, separately from the issue cycle. The FCSET
    // issued at 107 is absent at 110 and present at 111, and it replaces the flags, cut to 24
    // bits, where a CLIP would shift them.
    std::uint64_t synced = cyc;
    vl::LiftAccess::catchUp(c, synced, cyc + 3);
    EXPECT_EQ(c.st.clip, 0x3u);
    vl::LiftAccess::catchUp(c, synced, cyc + 4);
    EXPECT_EQ(synced, cyc + 4);
    EXPECT_EQ(c.st.clip, 0xCDEF12u);

    vl::LiftAccess::xgkickAt(c, cyc, 0x7FF);
    // One cycle after the kick the path is still busy, so kickWait moves next to the cycle of the
    // kick plus kKickCycles. The address is cut to ten bits, which makes 0x7FF into 0x3FF.
    std::uint64_t next = cyc + 1;
    vl::LiftAccess::kickWait(c, next);
    EXPECT_EQ(next, cyc + vl::kKickCycles);
    ASSERT_EQ(c.timing.kicks.size(), 1u);
    EXPECT_EQ(c.timing.kicks[0].address, 0x3FFu);
}

// Pushed flags become visible four cycles after their issue. Landing replaces the current status
// bits but only adds to the sticky ones, which also take in the extra bits of the push.
TEST(Vu1RuntimeTiming, FlagQueueLandsInOrderAndLeavingTwiceChangesNothing) {
    vl::Run c;
    c.st.status = 0x030u;  // divide bits of an earlier DIV survive FMAC flags
    vl::LiftAccess::FlagQueue fq;
    vl::LiftAccess::flagsEnter(c, fq);
    // Due at 14: at 13 nothing may change, and at 14 status gains 0x8 plus the sticky bits (0x8 |
    // 0x1) << 6. The push of cycle 11 is still waiting then.
    vl::LiftAccess::flagsPush(c, fq, 10, 0x8000u, 0x8, 0x1);
    vl::LiftAccess::flagsPush(c, fq, 11, 0x0001u, 0x1, 0x0);
    vl::LiftAccess::flagsSync(c, fq, 13);
    EXPECT_EQ(c.st.mac, 0u);
    vl::LiftAccess::flagsSync(c, fq, 14);
    EXPECT_EQ(c.st.mac, 0x8000u);
    EXPECT_EQ(c.st.status, 0x030u | 0x8 | (0x9u << 6));
    // With that one entry waiting, kCapacity - 1 more just fit and kCapacity do not.
    EXPECT_TRUE(vl::LiftAccess::flagRoom(fq, vl::LiftAccess::FlagQueue::kCapacity - 1));
    EXPECT_FALSE(vl::LiftAccess::flagRoom(fq, vl::LiftAccess::FlagQueue::kCapacity));
    for (std::uint64_t cyc = 12; cyc < 40; ++cyc) vl::LiftAccess::flagsPush(c, fq, cyc, cyc, 0x2, 0);  // never overflows
    vl::LiftAccess::flagsLeave(c, fq, 40);
    // The last push, of cycle 39, would be due at 43, yet leaving at 40 hands it over: flagsLeave
    // lands whatever is still queued, so no flags are lost with the local queue.
    EXPECT_EQ(c.st.mac, 39u);
    EXPECT_EQ(c.st.status, 0x030u | 0x2 | ((0x9u | 0x1u | 0x2u) << 6));
    const vl::State before = c.st;
    vl::LiftAccess::flagsLeave(c, fq, 41);
    EXPECT_EQ(std::memcmp(&before, &c.st, sizeof before), 0);

    vl::LiftAccess::queueQAt(c, 50, 1.0f, 7u, 0);
    // The clock is handed back as 52, although the divide queued at 50 is due at 57. Leaving lands
    // it anyway and empties the events, and finishedAt keeps the later horizon of 60. A second
    // call with the same arguments must change none of this.
    vl::LiftAccess::leave(c, 52, 60, true, 3, -7);
    const vl::Timing once = c.timing;
    vl::LiftAccess::leave(c, 52, 60, true, 3, -7);
    EXPECT_EQ(c.st.q, 1.0f);
    EXPECT_EQ(c.timing.cycle, 52u);
    EXPECT_EQ(c.timing.finishedAt, once.finishedAt);
    EXPECT_EQ(c.timing.finishedAt, 60u);
    EXPECT_TRUE(c.timing.events.empty());
    EXPECT_EQ(c.timing.bypassValue, -7);
}

// The tests compare the addresses of these two functions and do not call them. Their bodies
// differ, so a linker that folds identical code cannot give them one address.
void liftedA(vl::Run& c) { c.st.pc = 1; }
void liftedB(vl::Run& c) { c.st.pc = 2; }

TEST(Vu1RuntimeRegistry, RowsMatchTheirFootprint) {
    std::vector<std::uint8_t> micro(vl::kMicroMemorySize);
    // Seven is odd, so the byte values repeat only after 256 bytes, and the ranges below differ in
    // content when their offsets differ.
    for (std::size_t n = 0; n < micro.size(); ++n) micro[n] = static_cast<std::uint8_t>(n * 7);
    // A footprint is a running hash: each step takes the result of the one before, so separate
    // runs are chained in order. The three cover 0x10 to 0x30, 0x08 to 0x30, and 0x40 to 0x48
    // followed by 0x60 to 0x70, ends excluded.
    std::uint64_t range = vl::footprintStep(vl::kFootprintOffsetBasis, micro.data() + 0x10, 0x20);
    std::uint64_t below = vl::footprintStep(vl::kFootprintOffsetBasis, micro.data() + 0x08, 0x28);
    std::uint64_t runs = vl::footprintStep(vl::footprintStep(vl::kFootprintOffsetBasis, micro.data() + 0x40, 8),
                                           micro.data() + 0x60, 16);
    // Pairs of start and length, in the order in which the hash above was chained; another order
    // would give another footprint. The row's last number counts the pairs, not the array
    // elements.
    static const std::uint32_t kRuns[] = {0x40u, 8u, 0x60u, 16u};
    // The second field is the entry PC to look up. The first row omits the start and is hashed
    // from its entry; the second starts at 0x08, below its entry at 0x30; the third has length 0
    // and gives its runs instead.
    const vl::Registration rows[] = {
        {range, 0x0010, liftedA, 0x20u},
        {below, 0x0030, liftedB, 0x28u, 0x0008u},
        {runs, 0x0060, liftedA, 0u, ~0u, false, kRuns, 2u},
    };
    EXPECT_EQ(rows[0].start, ~0u);  // an omitted start never reads as PC 0
    EXPECT_EQ(vl::findLifted(micro.data(), 0x0010), nullptr);
    {
        // Rows can be found only while the registrar lives, so the inner scope ends their
        // registration. Lookup goes by entry PC: 0x0008 is the start of a range but no entry, and
        // finds nothing.
        vl::Registrar registrar(rows, 3);
        EXPECT_EQ(vl::findLifted(micro.data(), 0x0010), &liftedA);
        EXPECT_EQ(vl::findLifted(micro.data(), 0x0030), &liftedB);
        EXPECT_EQ(vl::findLifted(micro.data(), 0x0060), &liftedA);
        EXPECT_EQ(vl::findLifted(micro.data(), 0x0008), nullptr);
        // Flips a bit in byte 0x6F, the last one the second run covers. The lookup then fails, so
        // the footprint is compared with the micro memory as it is at the time of the call.
        micro[0x60 + 15] ^= 1;
        EXPECT_EQ(vl::findLifted(micro.data(), 0x0060), nullptr);
    }
    EXPECT_EQ(vl::findLifted(micro.data(), 0x0010), nullptr);  // the registrar is gone

    // Starts at 0 and receives the verdict: 1 for an accepted table, 2 for a rejected one.
    std::atomic<int> state{0};
    const vl::VuLiftTiming good[] = {{{1, 0, 0, 0}, {8, 0, 0, 0}, 0, 0, 0, 0, {0, 2}, {0, 15}, {0, 4}, 0, 4, 0, 0}};
    // Differs from the good row in its first number alone, 40 in place of 1, so the rejection must
    // come from that value.
    const vl::VuLiftTiming bad[] = {{{40, 0, 0, 0}, {8, 0, 0, 0}, 0, 0, 0, 0, {0, 2}, {0, 15}, {0, 4}, 0, 4, 0, 0}};
    // A pair takes eight bytes, so 0x10 is the start of one, while 0x14 falls in the middle and
    // must be refused even with good timing.
    const std::uint16_t pcs[] = {0x10}, oddPcs[] = {0x14};
    vl::Run c;
    EXPECT_TRUE(vl::LiftAccess::validate(c, good, pcs, 1, state, "f"));
    EXPECT_EQ(state.load(), 1);
    // Each call gets its own state at 0, so none of them sees a verdict left by another.
    std::atomic<int> badState{0}, oddState{0};
    EXPECT_FALSE(vl::LiftAccess::validate(c, bad, pcs, 1, badState, "f"));
    EXPECT_FALSE(vl::LiftAccess::validate(c, good, oddPcs, 1, oddState, "f"));
    EXPECT_EQ(badState.load(), 2);
}

}  // namespace
