#pragma once
// The demo game's stand-in for the runtime's VU1 lift interface: the run state, arithmetic,
// data memory, timing and flag services and the registry that lifted VU1 functions are
// written against. The lifted texts include only this header and reach everything through
// the namespace vl.
//
// VU arithmetic as modelled here: a VU register lane holds a 32-bit pattern, but the unit
// knows no NaN, no infinity and no denormal. Reading a lane as an operand (norm, normf) turns
// an all-ones exponent into the largest finite value of the same sign and a denormal into a
// zero of the same sign. An FMAC result is rounded as single precision; one that is too large
// is clamped to the largest finite value (O flag), one that is too small is flushed to zero
// (U and Z flags). A result is never a NaN, an infinity or a denormal, so norm leaves it
// unchanged.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>  // SSE and SSE2: __m128, __m128i and their intrinsics
#include <limits>
#include <mutex>
#include <vector>

namespace vl {

inline constexpr std::uint32_t kDataMemorySize = 16384;   // VU1 data memory, bytes
inline constexpr std::uint32_t kMicroMemorySize = 16384;  // VU1 micro memory, bytes
inline constexpr std::size_t kReadyEntries = 148;         // VF lanes, VI registers, ACC lanes

// Cycles from issue until a result of each kind is visible to a later pair.
inline constexpr std::uint64_t kFlagLatency = 4;   // MAC and status flags of an FMAC
inline constexpr std::uint64_t kClipLatency = 4;   // CLIP and FCSET into the clip flags
inline constexpr std::uint64_t kKickCycles = 16;   // a GIF transfer started by XGKICK

// Status flag bits: Z S U O of the last FMAC (0..3), invalid and divide of the last DIV (4, 5),
// and their sticky copies six bits higher (6..11).
inline constexpr std::uint32_t kStatusInvalid = 0x10, kStatusDivide = 0x20;

// A four-lane float vector, lane 0 = x .. 3 = w.
struct V {
    __m128 m;
    V() = default;
    V(__m128 value) : m(value) {}
    operator __m128() const { return m; }
};

// What an FMAC statement leaves for the commit line after it.
struct Flags {
    std::uint32_t cur;     // status bits 0..3 (Z S U O) of the last FMAC result
    std::uint32_t mac;     // its MAC flags: Z in bits 0..3, S 4..7, U 8..11, O 12..15, x highest
    std::uint32_t extra;   // the sticky bits the flags started with (status bits 6..11 moved down to
                           // 0..5); the commit lines add each result's cur to them
    bool pending = false;  // set by every FMAC, cleared by the commit line
};

// The VU1 registers as the runtime keeps them between runs.
struct State {
    float vf[32][4] = {};
    // 16-bit registers: a value read into a 32-bit local is sign-extended by the type.
    std::int16_t vi[16] = {};
    float acc[4] = {};
    float i = 0, q = 0, p = 0;
    std::uint32_t status = 0;  // 12 bits
    std::uint32_t mac = 0;     // 16 bits
    std::uint32_t clip = 0;    // 24 bits: the last four CLIP results, six bits each, newest lowest
    std::uint32_t pc = 0;      // where the program continues: set by its E-bit end
    std::uint32_t top = 0, itop = 0;
};

// A change of runtime state that lands some cycles after the pair that caused it.
struct PendingEvent {
    enum Kind : std::uint8_t { quotient, clip, clipSet };
    std::uint64_t at = 0;  // visible to a pair issued at this cycle or later
    Kind kind = quotient;
    std::uint32_t value = 0;  // clip bits, FCSET value, or DIV's status bits
    float q = 0;
};

struct Kick {
    std::uint64_t cycle = 0;
    std::uint32_t address = 0;  // quadword address in data memory
};

// The runtime's side of a run: the VU1 clock and everything that waits on it.
struct Timing {
    std::uint64_t cycle = 0;       // the cycle at which the next pair issues
    std::uint64_t finishedAt = 0;  // the latest cycle at which anything issued so far completes
    std::uint64_t ready[kReadyEntries] = {};
    std::uint64_t fdivBusyUntil = 0;
    std::uint64_t kickBusyUntil = 0;
    std::vector<PendingEvent> events;  // in the order issued
    std::vector<Kick> kicks;
    bool bypassValid = false;  // the branch view of a VI register at the end of the last run
    std::uint8_t bypassReg = 0;
    std::int32_t bypassValue = 0;
};

// One call of a lifted function: the registers, the data memory and the runtime's timing.
struct Run {
    State st;
    std::uint8_t* mem = nullptr;  // kDataMemorySize bytes
    bool declined = false;        // the function refused to run: the runtime must interpret
    Timing timing;
};

// ---- lanes and bits ----

inline std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float f32(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The low 16 bits of a VI result, sign-extended: every VI write goes through it.
inline std::int32_t i16(std::uint32_t value) {
    return static_cast<std::int32_t>(static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu)));
}

template <unsigned Lane>
float lane(V v) {
    static_assert(Lane < 4);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return lanes[Lane];
}

template <unsigned Lane>
std::uint32_t bits(V v) {
    return floatBits(lane<Lane>(v));
}

template <unsigned Lane>
V bc(V v) {
    static_assert(Lane < 4);
    return _mm_shuffle_ps(v.m, v.m, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}

inline V splat(float value) { return _mm_set1_ps(value); }

// Mask in runtime lane order (x = 1 .. w = 8): the lanes taken from b.
template <unsigned Mask>
V blend(V a, V b) {
    static_assert(Mask < 16);
    const __m128 take = _mm_castsi128_ps(_mm_set_epi32((Mask & 8) ? -1 : 0, (Mask & 4) ? -1 : 0,
                                                       (Mask & 2) ? -1 : 0, (Mask & 1) ? -1 : 0));
    return _mm_or_ps(_mm_and_ps(take, b.m), _mm_andnot_ps(take, a.m));
}

// The sign bits cleared; the other bits kept as they are.
inline V vabs(V v) { return _mm_and_ps(v.m, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }

// MR32: y, z, w, x into x, y, z, w.
inline V mr32(V v) { return _mm_shuffle_ps(v.m, v.m, _MM_SHUFFLE(0, 3, 2, 1)); }

// ---- VU float rules ----

inline constexpr std::uint32_t kLargestBits = 0x7F7FFFFFu;

// A lane read as a VU value: no NaN, no infinity, no denormal.
inline float normf(float value) {
    std::uint32_t b = floatBits(value);
    const std::uint32_t exponent = b & 0x7F800000u;
    if (exponent == 0x7F800000u)
        b = (b & 0x80000000u) | kLargestBits;
    else if (exponent == 0)
        b &= 0x80000000u;
    return f32(b);
}

inline V norm(V v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v.m);
    for (float& l : lanes) l = normf(l);
    return _mm_load_ps(lanes);
}

enum FmacOp { Add, Sub, Mul, MAdd, MSub };

// One FMAC lane: the result as a VU value and its Z S U O bits (bit 0 Z .. bit 3 O). The
// exact result is formed in double precision (exact for a product of two floats, and its
// rounding to float is the correctly rounded single result); its magnitude decides overflow and
// underflow before rounding. MAdd and MSub round the product first and read the accumulator
// as a VU value; the other operands are taken as given. A NaN result (only from operands
// that were not read as VU values) counts as an overflow to the positive largest value.
template <FmacOp Op>
float fmacLane(float a, float b, float acc, std::uint32_t& zsuo) {
    double exact;
    if constexpr (Op == Add) {
        exact = double(a) + double(b);
    } else if constexpr (Op == Sub) {
        exact = double(a) - double(b);
    } else if constexpr (Op == Mul) {
        exact = double(a) * double(b);
    } else {
        const double product = normf(static_cast<float>(double(a) * double(b)));
        exact = Op == MAdd ? double(normf(acc)) + product : double(normf(acc)) - product;
    }
    zsuo = 0;
    std::uint32_t b32;
    if (std::isnan(exact)) {
        b32 = kLargestBits;
        zsuo |= 8;
    } else {
        const float rounded = static_cast<float>(exact);
        b32 = floatBits(rounded);
        if (std::isinf(rounded)) {
            b32 = (b32 & 0x80000000u) | kLargestBits;
            zsuo |= 8;
        } else if (exact != 0 && std::fabs(exact) < double(std::numeric_limits<float>::min())) {
            b32 = std::signbit(exact) ? 0x80000000u : 0u;
            zsuo |= 4;
        }
    }
    if ((b32 & 0x7FFFFFFFu) == 0) zsuo |= 1;
    if (b32 & 0x80000000u) zsuo |= 2;
    return f32(b32);
}

// The FMAC unit: Add a + b, Sub a - b, Mul a * b, MAdd acc + a * b, MSub acc - a * b in every
// lane. Mask (VU order, x = 8 .. w = 1) names the lanes whose flags count; the MAC flags of
// the other lanes are 0. Sets fl.cur and fl.mac and marks the flags pending; fl.extra stays.
// The caller writes the result under its own lane mask.
template <FmacOp Op, unsigned Mask>
V fmac(V a, V b, V acc, Flags& fl) {
    static_assert(Mask < 16);
    alignas(16) float la[4], lb[4], lacc[4], out[4];
    _mm_store_ps(la, a.m);
    _mm_store_ps(lb, b.m);
    _mm_store_ps(lacc, acc.m);
    std::uint32_t mac = 0;
    for (unsigned n = 0; n < 4; ++n) {
        std::uint32_t zsuo = 0;
        out[n] = fmacLane<Op>(la[n], lb[n], lacc[n], zsuo);
        if (!(Mask & (8u >> n))) continue;
        const unsigned bit = 3 - n;
        for (unsigned kind = 0; kind < 4; ++kind)
            if (zsuo & (1u << kind)) mac |= 1u << (4 * kind + bit);
    }
    std::uint32_t cur = 0;
    for (unsigned kind = 0; kind < 4; ++kind)
        if (mac & (0xFu << (4 * kind))) cur |= 1u << kind;
    fl.cur = cur;
    fl.mac = mac;
    fl.pending = true;
    return _mm_load_ps(out);
}

// CLIP: x, y, z of a against the magnitude of w's lane 3, read as VU values. Bits: +x 0,
// -x 1, +y 2, -y 3, +z 4, -z 5.
inline std::uint32_t clipFlags(V a, V w) {
    const float limit = std::fabs(normf(lane<3>(w)));
    alignas(16) float l[4];
    _mm_store_ps(l, a.m);
    std::uint32_t flags = 0;
    for (unsigned n = 0; n < 3; ++n) {
        const float v = normf(l[n]);
        if (v > limit) flags |= 1u << (2 * n);
        if (v < -limit) flags |= 2u << (2 * n);
    }
    return flags;
}

// DIV: fs / ft as VU values. A zero divisor gives the largest value with the sign of the
// quotient and sets divide (kStatusDivide), or invalid (kStatusInvalid) when fs is zero too.
// status receives those bits; it is 0 otherwise.
inline float div(float fs, float ft, std::uint32_t& status) {
    const float a = normf(fs), b = normf(ft);
    status = 0;
    if (b == 0) {
        status = a == 0 ? kStatusInvalid : kStatusDivide;
        const std::uint32_t sign = (floatBits(a) ^ floatBits(b)) & 0x80000000u;
        return f32(sign | kLargestBits);
    }
    const double exact = double(a) / double(b);
    float q = static_cast<float>(exact);
    if (std::isinf(q)) q = f32((floatBits(q) & 0x80000000u) | kLargestBits);
    if (exact != 0 && std::fabs(exact) < double(std::numeric_limits<float>::min())) q = std::signbit(exact) ? -0.0f : 0.0f;
    return q;
}

// ---- VU1 data memory: 1024 quadwords, addresses in quadwords, wrapped ----

inline std::uint32_t quadOffset(std::int64_t address) {
    return (static_cast<std::uint32_t>(address) & (kDataMemorySize / 16 - 1)) * 16;
}

inline V lq(const std::uint8_t* mem, std::int64_t address) {
    return _mm_loadu_ps(reinterpret_cast<const float*>(mem + quadOffset(address)));
}

// The low 16 bits of one lane's word, sign-extended.
inline std::int32_t ilw(const std::uint8_t* mem, std::int64_t address, int laneNumber) {
    std::uint32_t word;
    std::memcpy(&word, mem + quadOffset(address) + 4 * (laneNumber & 3), sizeof word);
    return i16(word);
}

// Mask in runtime lane order. Logged stores are also recorded for the runtime's write watch
// with their tag; the lifter writes unlogged stores only.
template <unsigned Mask, bool Logged>
void sq(Run& c, std::uint8_t* mem, std::int64_t address, V value, std::uint32_t tag) {
    static_assert(Mask < 16);
    (void)c;
    (void)tag;
    alignas(16) float l[4];
    _mm_store_ps(l, value.m);
    const std::uint32_t at = quadOffset(address);
    for (unsigned n = 0; n < 4; ++n)
        if (Mask & (1u << n)) std::memcpy(mem + at + 4 * n, &l[n], 4);
}

// ISW: the register's 16 bits, zero-extended, into each lane of the mask.
template <unsigned Mask, bool Logged>
void isw(Run& c, std::uint8_t* mem, std::int64_t address, std::int32_t value, std::uint32_t tag) {
    static_assert(Mask < 16);
    (void)c;
    (void)tag;
    const std::uint32_t word = static_cast<std::uint32_t>(value) & 0xFFFFu;
    const std::uint32_t at = quadOffset(address);
    for (unsigned n = 0; n < 4; ++n)
        if (Mask & (1u << n)) std::memcpy(mem + at + 4 * n, &word, 4);
}

// ---- reset ----

// Thrown by a lifted function that a reset request stopped, after it stored the registers.
struct ResetCanceled {};

inline std::atomic<bool>& resetFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Polls left before the request is raised by itself (0: never), so a test can stop a run at
// a chosen checkpoint.
inline thread_local unsigned resetAfterPolls = 0;

inline bool resetRequested() {
    if (resetAfterPolls != 0 && --resetAfterPolls == 0) resetFlag().store(true);
    return resetFlag().load();
}

inline void requestReset(bool requested) { resetFlag().store(requested); }

// At a function's start, before it reads any register: a pending request stops the call.
inline void checkReset(Run&) {
    if (resetFlag().load()) throw ResetCanceled{};
}

// ---- timing rows ----

// One row of a function's timing table: a pair's reads and writes as the lifter saw them.
struct VuLiftTiming {
    std::uint32_t readRegs[4];
    std::uint32_t readMasks[4];
    std::uint32_t viReadMask, viWriteMask;
    std::uint32_t accReadMask, accWriteMask;
    std::uint32_t writeRegs[2];     // lower, upper
    std::uint32_t writeMasks[2];
    std::uint32_t writeLatency[2];
    std::uint32_t viLatency, maxLatency, firstViWrite, flags;
};

// ---- timing and flag services of the runtime ----

namespace LiftAccess {

// The FMAC flag results still on their way to the status and MAC registers.
struct FlagQueue {
    struct Entry {
        std::uint64_t at;
        std::uint32_t mac, cur, sticky;
    };
    static constexpr std::uint32_t kCapacity = 8;
    Entry entries[kCapacity];
    std::uint32_t count = 0;
};

inline void applyEvent(Run& c, const PendingEvent& e) {
    switch (e.kind) {
    case PendingEvent::quotient:
        c.st.q = e.q;
        c.st.status = (c.st.status & ~(kStatusInvalid | kStatusDivide)) | e.value | (e.value << 6);
        break;
    case PendingEvent::clip: c.st.clip = ((c.st.clip << 6) | e.value) & 0xFFFFFFu; break;
    case PendingEvent::clipSet: c.st.clip = e.value & 0xFFFFFFu; break;
    }
}

// Lands every event due by cycle (all of them for ~0).
inline void landEvents(Run& c, std::uint64_t cycle) {
    std::vector<PendingEvent>& events = c.timing.events;
    std::size_t kept = 0;
    for (std::size_t n = 0; n < events.size(); ++n) {
        if (events[n].at <= cycle)
            applyEvent(c, events[n]);
        else
            events[kept++] = events[n];
    }
    events.resize(kept);
}

inline void schedule(Run& c, const PendingEvent& e) {
    c.timing.events.push_back(e);
    if (e.at > c.timing.finishedAt) c.timing.finishedAt = e.at;
}

inline std::uint64_t* readyTable(Run& c) { return c.timing.ready; }
inline std::uint64_t cycle(Run& c) { return c.timing.cycle; }

// The pair's operands are ready at ready (> cyc): it issues then.
inline void stall(Run& c, std::uint64_t& cyc, std::uint64_t ready) {
    if (ready > cyc) cyc = ready;
    landEvents(c, cyc);
}

// A divide or WAITQ issues once the divider is free; the pending Q has landed then.
inline void fdivWait(Run& c, std::uint64_t& cyc) {
    if (c.timing.fdivBusyUntil > cyc) cyc = c.timing.fdivBusyUntil;
    landEvents(c, cyc);
}

inline void kickWait(Run& c, std::uint64_t& cyc) {
    if (c.timing.kickBusyUntil > cyc) cyc = c.timing.kickBusyUntil;
    landEvents(c, cyc);
}

// The pair has issued: the next one issues a cycle later.
inline void tick(Run& c, std::uint64_t& cyc) {
    ++cyc;
    landEvents(c, cyc);
}

// A static region brings the runtime up to the region's clock before a pair that talks to it.
inline void catchUp(Run& c, std::uint64_t& synced, std::uint64_t cyc) {
    if (cyc > synced) synced = cyc;
    landEvents(c, cyc);
}

// True when nothing of the runtime's lands before cycle: a quiet region may skip the per-pair
// catch-up.
inline bool quietUntil(Run& c, std::uint64_t cycle) {
    for (const PendingEvent& e : c.timing.events)
        if (e.at < cycle) return false;
    return true;
}

inline bool flagRoom(const FlagQueue& fq, std::uint32_t pushes) { return fq.count + pushes <= FlagQueue::kCapacity; }

inline void clipAt(Run& c, std::uint64_t cyc, std::uint32_t bits) {
    schedule(c, {cyc + kClipLatency, PendingEvent::clip, bits & 0x3Fu, 0});
}

inline void fcsetAt(Run& c, std::uint64_t cyc, std::uint32_t value) {
    schedule(c, {cyc + kClipLatency, PendingEvent::clipSet, value & 0xFFFFFFu, 0});
}

// A divide's Q and status bits land latency cycles after its issue; the divider is busy until then.
inline void queueQAt(Run& c, std::uint64_t cyc, float q, std::uint32_t latency, std::uint32_t status) {
    schedule(c, {cyc + latency, PendingEvent::quotient, status & (kStatusInvalid | kStatusDivide), q});
    c.timing.fdivBusyUntil = cyc + latency;
}

inline void xgkickAt(Run& c, std::uint64_t cyc, std::int32_t address) {
    c.timing.kicks.push_back({cyc, static_cast<std::uint32_t>(address) & 0x3FFu});
    c.timing.kickBusyUntil = cyc + kKickCycles;
    if (c.timing.kickBusyUntil > c.timing.finishedAt) c.timing.finishedAt = c.timing.kickBusyUntil;
}

inline void applyFlags(Run& c, const FlagQueue::Entry& e) {
    c.st.mac = e.mac & 0xFFFFu;
    c.st.status = (c.st.status & 0xFF0u) | (e.cur & 0xFu) | (((e.cur | e.sticky) & 0x3Fu) << 6);
}

inline void flagsEnter(Run&, FlagQueue& fq) { fq.count = 0; }

// Lands the entries due by cyc, oldest first.
inline void flagsSync(Run& c, FlagQueue& fq, std::uint64_t cyc) {
    std::uint32_t n = 0;
    while (n < fq.count && fq.entries[n].at <= cyc) applyFlags(c, fq.entries[n++]);
    if (n == 0) return;
    for (std::uint32_t k = n; k < fq.count; ++k) fq.entries[k - n] = fq.entries[k];
    fq.count -= n;
}

// The flags of an FMAC issued at cyc, visible kFlagLatency cycles later. Entries already due
// land first; they are older than anything a later sync could miss.
inline void flagsPush(Run& c, FlagQueue& fq, std::uint64_t cyc, std::uint32_t mac, std::uint32_t cur,
                      std::uint32_t sticky) {
    flagsSync(c, fq, cyc);
    if (fq.count == FlagQueue::kCapacity) {
        applyFlags(c, fq.entries[0]);
        for (std::uint32_t k = 1; k < fq.count; ++k) fq.entries[k - 1] = fq.entries[k];
        --fq.count;
    }
    fq.entries[fq.count++] = {cyc + kFlagLatency, mac, cur, sticky};
    if (cyc + kFlagLatency > c.timing.finishedAt) c.timing.finishedAt = cyc + kFlagLatency;
}

// The program is over: every result still on its way lands. Calling it again changes nothing.
inline void flagsLeave(Run& c, FlagQueue& fq, std::uint64_t) {
    for (std::uint32_t n = 0; n < fq.count; ++n) applyFlags(c, fq.entries[n]);
    fq.count = 0;
}

// The function hands the clock back: the next program starts at cyc; everything issued so far
// completes by the finish cycle, and pending divides and clip results land. Calling it again
// with the same values changes nothing.
inline void leave(Run& c, std::uint64_t cyc, std::uint64_t horizon, bool bypassValid, std::uint8_t bypassReg,
                  std::int32_t bypassValue) {
    Timing& t = c.timing;
    t.cycle = cyc;
    if (horizon > t.finishedAt) t.finishedAt = horizon;
    if (cyc > t.finishedAt) t.finishedAt = cyc;
    landEvents(c, ~std::uint64_t{0});
    t.bypassValid = bypassValid;
    t.bypassReg = bypassReg;
    t.bypassValue = bypassValue;
}

// Whether the runtime runs the function. The table is checked once (state 0 unchecked, 1
// accepted, 2 refused): every row must name a pair of micro memory and registers, lanes and
// latencies the unit has. A refused table makes every call decline.
inline bool validate(Run&, const VuLiftTiming* rows, const std::uint16_t* pcs, std::size_t count,
                     std::atomic<int>& state, const char* name) {
    int seen = state.load();
    if (seen == 0) {
        bool ok = count > 0 && rows != nullptr && pcs != nullptr && name != nullptr && name[0] != '\0';
        for (std::size_t n = 0; ok && n < count; ++n) {
            const VuLiftTiming& r = rows[n];
            ok = pcs[n] % 8 == 0 && pcs[n] < kMicroMemorySize && r.viReadMask <= 0xFFFF &&
                 r.viWriteMask <= 0xFFFF && r.accReadMask < 16 && r.accWriteMask < 16 && r.flags < 64 &&
                 r.maxLatency <= 64 && r.firstViWrite < 16;
            for (unsigned k = 0; ok && k < 4; ++k) ok = r.readRegs[k] < 32 && r.readMasks[k] < 16;
            for (unsigned k = 0; ok && k < 2; ++k)
                ok = r.writeRegs[k] < 32 && r.writeMasks[k] < 16 && r.writeLatency[k] <= 64;
        }
        int expected = 0;
        state.compare_exchange_strong(expected, ok ? 1 : 2);
        seen = state.load();
    }
    return seen == 1;
}

}  // namespace LiftAccess

// ---- registration ----

using LiftedFunction = void (*)(Run&);

// One row of a text's registration table. A plain row covers the bytes [start, start +
// length) of micro memory, start being the entry PC when the row leaves it out; a run row has
// length 0 and names its runs (start, length pairs) instead. hash is the FNV-1a 64 of the
// covered bytes with kFootprintOffsetBasis.
struct Registration {
    std::uint64_t hash = 0;
    std::uint32_t entryPc = 0;
    LiftedFunction function = nullptr;
    std::size_t length = 0;
    std::uint32_t start = ~0u;  // ~0u: from the entry PC (no pair lies at ~0u, so it is never PC 0)
    bool observedImage = false; // metadata of a whole observed image, never matched
    const std::uint32_t* runs = nullptr;
    std::size_t runCount = 0;
};

// The footprint hashes' offset basis: the lifter's and the runtime's must be the same value.
inline constexpr std::uint64_t kFootprintOffsetBasis = 0x6B6F72766F317675ull;

inline std::uint64_t footprintStep(std::uint64_t hash, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t n = 0; n < count; ++n) hash = (hash ^ bytes[n]) * 0x100000001B3ull;
    return hash;
}

// The footprint hash of a row over the micro memory, or false when its bytes lie outside it.
inline bool footprintHash(const Registration& row, const std::uint8_t* micro, std::uint64_t& hash) {
    hash = kFootprintOffsetBasis;
    if (row.runs == nullptr) {
        const std::uint64_t start = row.start == ~0u ? row.entryPc : row.start;
        if (start + row.length > kMicroMemorySize) return false;
        hash = footprintStep(hash, micro + start, row.length);
        return true;
    }
    for (std::size_t n = 0; n < row.runCount; ++n) {
        const std::uint64_t start = row.runs[2 * n], length = row.runs[2 * n + 1];
        if (start + length > kMicroMemorySize) return false;
        hash = footprintStep(hash, micro + start, length);
    }
    return true;
}

struct RegisteredTable {
    const Registration* rows;
    std::size_t count;
};

inline std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

inline std::vector<RegisteredTable>& registry() {
    static std::vector<RegisteredTable> tables;
    return tables;
}

// Adds a text's table to the registry for as long as the registrar lives.
struct Registrar {
    const Registration* rows;
    Registrar(const Registration* table, std::size_t count) : rows(table) {
        const std::lock_guard<std::mutex> lock(registryMutex());
        registry().push_back({table, count});
    }
    ~Registrar() {
        const std::lock_guard<std::mutex> lock(registryMutex());
        std::vector<RegisteredTable>& tables = registry();
        for (std::size_t n = 0; n < tables.size(); ++n)
            if (tables[n].rows == rows) {
                tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(n));
                break;
            }
    }
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;
};

// The lifted function for a program entered at entryPc whose footprint matches the micro
// memory, or null: then the runtime interprets the program.
inline LiftedFunction findLifted(const std::uint8_t* micro, std::uint32_t entryPc) {
    const std::lock_guard<std::mutex> lock(registryMutex());
    for (const RegisteredTable& table : registry())
        for (std::size_t n = 0; n < table.count; ++n) {
            const Registration& row = table.rows[n];
            std::uint64_t hash = 0;
            if (row.function == nullptr || row.observedImage || row.entryPc != entryPc) continue;
            if (footprintHash(row, micro, hash) && hash == row.hash) return row.function;
        }
    return nullptr;
}

}  // namespace vl
