// Every shape in which a lifted VU1 text calls the runtime, in one function with the fixed
// prologue of a text before it and a registration table after it. It is only compiled: the
// stand-in header must take each shape with either compiler, pedantically.
#include "runtime/ps2_vu1_lift.h"
#include "tests/vu1/text_prologue.h"
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>


void lift_t(vl::Run &c)
{
    using namespace vl;
    static const uint16_t kPcs[] = {0x0000, 0x0008};
    static const VuLiftTiming kTiming[] = {
        {{1, 2, 0, 0}, {8, 4, 0, 0}, 0x0002, 0x0000, 0, 0, {0, 3}, {0, 14}, {0, 4}, 1, 4, 0, 0},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000, 0x0000, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0}
    };
    static std::atomic<int> s_timingState{0};
    if (!vl::LiftAccess::validate(c, kTiming, kPcs, 2u, s_timingState, "lift_t")) { c.declined = true; return; }
    vl::checkReset(c);
    alignas(16) V vf[32];
    for (int i = 0; i < 32; ++i) vf[i] = _mm_loadu_ps(c.st.vf[i]);
    int32_t vi[16];
    for (int i = 0; i < 16; ++i) vi[i] = c.st.vi[i];
    V acc = _mm_loadu_ps(c.st.acc);
    V shadow_vf = _mm_setzero_ps();
    float i_reg = c.st.i;
    Flags fl{ c.st.status & 0xFu, c.st.mac, (c.st.status >> 6) & 0x3Fu };
    uint8_t *mem = c.mem;
    uint64_t *rdy = vl::LiftAccess::readyTable(c);
    uint64_t cyc = vl::LiftAccess::cycle(c), hz = 0;
    vl::LiftAccess::FlagQueue fq; vl::LiftAccess::flagsEnter(c, fq);
    uint32_t stk = 0; // sticky bits of FMAC results nothing can observe (DW5 025)
    uint32_t lastMac = 0, lastCur = 0, sticky6 = 0; bool anyFmac = false;
    bool bbValid = false; uint8_t bbReg = 0; int32_t bbVal = 0, ov = 0;
    auto brvi = [&](int r) -> int32_t { return r == 0 ? 0 : ((bbValid && bbReg == r) ? bbVal : vi[r]); };
    bool taken_0000 = false;
    uint32_t jump_0000 = 0;
    auto checkpoint = [&] { if (!vl::resetRequested()) return;
        for (int n = 1; n < 32; ++n) _mm_storeu_ps(c.st.vf[n], vf[n]);
        for (int n = 1; n < 16; ++n) c.st.vi[n] = vi[n];
        _mm_storeu_ps(c.st.acc, acc);
        vl::LiftAccess::flagsLeave(c, fq, cyc);
        c.st.i = i_reg; vl::LiftAccess::leave(c, cyc, hz, bbValid, bbReg, bbVal); throw vl::ResetCanceled{}; };
    bool resetCanceled = false;
    try {
    checkpoint();
    { uint64_t r_ = cyc; r_ = rdy[8] > r_ ? rdy[8] : r_; if (r_ > cyc) vl::LiftAccess::stall(c, cyc, r_); }
    vl::LiftAccess::fdivWait(c, cyc);
    vl::LiftAccess::kickWait(c, cyc);
    ov = vi[1];
    shadow_vf = vf[4];
    vf[1] = blend<0x7>(vf[1], fmac<Add, 14>(norm(vf[2]), bc<0>(norm(vf[3])), acc, fl));
    acc = fmac<MSub, 15>(_mm_shuffle_ps(norm(vf[2]), norm(vf[2]), _MM_SHUFFLE(3, 0, 2, 1)), _mm_shuffle_ps(norm(vf[3]), norm(vf[3]), _MM_SHUFFLE(3, 1, 0, 2)), acc, fl);
    vf[4] = fmac<Mul, 15>(vf[4], splat(c.st.q), acc, fl);
    if (fl.pending) { fl.pending = false; vl::LiftAccess::flagsPush(c, fq, cyc, fl.mac, fl.cur, fl.extra | stk); stk = 0; }
    if (fl.pending) { fl.pending = false; stk |= fl.cur | fl.extra; }
    vl::sq<0xf, false>(c, mem, vi[2] + (3), shadow_vf, 0u);
    vl::isw<0x1, false>(c, mem, vi[2] + (3), vi[4], 0u);
    if (3 != 0) vi[3] = vl::ilw(mem, vi[2] + (-1), 0);
    vf[5] = blend<0x3>(vf[5], vl::lq(mem, vi[1] + (2)));
    if (1 != 0) vi[1] = vl::i16(vi[1] + (4));
    if (2 != 0) vi[2] = vl::i16(vi[2] - (40000u));
    vf[6] = vl::mr32(vf[5]);
    vf[7] = blend<0x8>(vf[7], _mm_castsi128_ps(_mm_set1_epi32(static_cast<int32_t>(static_cast<int16_t>(vi[3] & 0xFFFF)))));
    if (5 != 0) vi[5] = static_cast<int32_t>(static_cast<int16_t>(vl::bits<2>(vf[3]) & 0xFFFF));
    { uint32_t di = 0; const float qv = vl::div(vl::lane<0>(vf[1]), vl::lane<3>(vf[2]), di); vl::LiftAccess::queueQAt(c, cyc, qv, 7u, di); }
    vl::LiftAccess::clipAt(c, cyc, vl::clipFlags(vf[1], bc<3>(vf[2])) & 0x3F);
    vl::LiftAccess::fcsetAt(c, cyc, 0x000012u);
    vi[1] = ((c.st.clip & 0x000fffu) != 0) ? 1 : 0;
    vl::LiftAccess::flagsSync(c, fq, cyc); if (3 != 0) vi[3] = static_cast<int32_t>(c.st.mac & (vi[2] & 0xFFFF));
    vl::LiftAccess::flagsSync(c, fq, cyc); if (3 != 0) vi[3] = static_cast<int32_t>((c.st.status & 0xFFFu) & 0x0c0u);
    if (3 != 0) vi[3] = static_cast<int32_t>(c.st.top & 0x3FFu);
    vl::LiftAccess::xgkickAt(c, cyc, vi[2] & 0x3FF);
    vf[8] = vabs(vf[2]);
    vf[9] = blend<0x5>(vf[9], vuMinMaxV(vf[1], bc<2>(vf[3]), true));
    vf[10] = vuMinMaxV(vf[1], splat(i_reg), false);
    vf[11] = blend<0x8>(vf[11], vuFtoiV(norm(vf[2]), 16.0f));
    vf[12] = vuItofV(vf[2], 1.0f);
    (void)fmac<MAdd, 4>(norm(vf[2]), splat(i_reg), acc, fl);
    acc = blend<0x3>(acc, fmac<Sub, 12>(norm(vf[2]), bc<1>(norm(vf[3])), acc, fl));
    if (fl.pending) { fl.pending = false; lastMac = fl.mac; lastCur = fl.cur; sticky6 |= fl.cur | fl.extra; anyFmac = true; }
    if (anyFmac) { c.st.mac = lastMac; c.st.status = (c.st.status & 0xFF0u) | lastCur | (sticky6 << 6); }
    vf[13] = blend<0x2>(vf[13], vl::lq(mem, vi[4]));
    if (4 != 0) vi[4] = vl::i16(vi[4] + 1);
    if (4 != 0) vi[4] = vl::i16(vi[4] - 1);
    vl::sq<0x9, false>(c, mem, vi[4], vf[1], 0u);
    vl::isw<0xf, false>(c, mem, vi[4], vi[5], 0u);
    if (6 != 0) vi[6] = vl::ilw(mem, vi[4], 3);
    vi[1] = ((c.st.clip | 0x000001u) == 0xFFFFFFu) ? 1 : 0;
    if (2 != 0) vi[2] = static_cast<int32_t>(c.st.clip & 0x0FFFu);
    if (2 != 0) vi[2] = static_cast<int32_t>(c.st.itop & 0x3FFu);
    if (2 != 0) vi[2] = vi[3] & vi[4];
    if (2 != 0) vi[2] = vi[3] | vi[4];
    if (2 != 0) vi[2] = vl::i16(vi[3] + (-3));
    i_reg = vl::normf(f32(0x7fc00000u)); // nan
    i_reg = vl::normf(f32(0x3f800000u)); // 1
    rdy[16] = cyc + 4u;
    if (cyc + 4u > hz) hz = cyc + 4u;
    bbValid = true; bbReg = 1; bbVal = ov;
    vl::LiftAccess::tick(c, cyc);
    taken_0000 = (brvi(1) == brvi(2));
    jump_0000 = (static_cast<uint32_t>(static_cast<uint16_t>(brvi(15))) * 8u) & 0x3FFFu;
    switch (jump_0000) {
    case 0x0010u: goto loc_0010;
    default: throw std::logic_error("verified VU JR target proof violated");
    }
loc_0010:;
    { const uint64_t t0 = cyc;
    if (rdy[4] <= t0 + 0 && vl::LiftAccess::quietUntil(c, t0 + 5) && vl::LiftAccess::flagRoom(fq, 2u)) {
    uint64_t synced = t0;
    cyc = t0 + 1;
    vl::LiftAccess::catchUp(c, synced, cyc);
    goto rend_0010;
    } }
rend_0010:;
    if (taken_0000) { taken_0000 = false; goto loc_0010; }
    c.st.pc = 0x0018;
    goto done;
done:;
    } catch (const vl::ResetCanceled &) { resetCanceled = true; }
    vl::LiftAccess::flagsLeave(c, fq, cyc);
    vl::LiftAccess::leave(c, cyc, hz, bbValid, bbReg, bbVal);
    for (int i = 1; i < 32; ++i) _mm_storeu_ps(c.st.vf[i], vf[i]);
    c.st.vf[0][0] = 0.0f; c.st.vf[0][1] = 0.0f; c.st.vf[0][2] = 0.0f; c.st.vf[0][3] = 1.0f;
    for (int i = 1; i < 16; ++i) c.st.vi[i] = vi[i];
    c.st.vi[0] = 0;
    _mm_storeu_ps(c.st.acc, acc);
    c.st.i = i_reg;
    if (resetCanceled) throw vl::ResetCanceled{};
}
static const uint32_t kRuns_lift_t[] = { 0x0000u, 8u, 0x0010u, 16u };

static const vl::Registration s_battle_registrations[] = {
    // Preserved observed full-image registrations (metadata only):

    // Subroutine-level footprint registrations (matches across all dynamic images):
    { 0x0123456789abcdefull, 0x0000, lift_t, 24u },
    { 0x0123456789abcdefull, 0x0008, lift_t, 24u, 0x0000u },
    { 0x0123456789abcdefull, 0x0008, lift_t, 0u, ~0u, false, kRuns_lift_t, 2u },
};
static vl::Registrar s_battle_registrar(s_battle_registrations, sizeof(s_battle_registrations) / sizeof(s_battle_registrations[0]));
