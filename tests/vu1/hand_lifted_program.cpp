// A VU1 program lifted by hand exactly as the texts are written: the frame, a quiet static
// region over the first three pairs, the dynamic timing of every pair (without the checks and
// updates an emitter may leave out), the copy that keeps
// a lower instruction from seeing the upper's write, the three commit lines of a program with
// flag instructions, a branch with its delay slot reading the old VI value, two E-bit ends.
// The test runs it against the reference interpreter from random states.
//
//   0000  SQ.xyzw vf4, 1(vi2)        ADD.xyz vf4, vf1, vf2
//   0008  FMAND vi3, vi5             MULx.xyzw vf0, vf1, vf3x    (its flags nobody sees)
//   0010  IADDIU vi3, vi3, 3         NOP
//   0018  IBLTZ vi3, 0040            OPMSUB.xyz vf7, vf1, vf2
//   0020  DIV Q, vf1x, vf2y          NOP
//   0028  LQ.w vf8, 0(vi2)           MAXi.xyzw vf8, vf1, I
//   0030  IADDIU vi7, vi0, 1         NOP  [E]
//   0038  MFIR.xw vf9, vi6           NOP
//   0040  WAITQ                      ADDq.x vf6, vf0, Q  [E]
//   0048  ISW.x vi6, 2(vi2)          NOP

#include "tests/vu1/text_prologue.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

// Runs the ten-pair program on local copies of the registers and writes them back to the run at
// the end. The first three pairs exist twice: a static version with fixed cycle offsets, taken
// when all its operands are ready in time, and a dynamic one that stalls pair by pair; both meet
// at rend_0000. From there the dynamic code continues, either straight on or through loc_0040, and
// both ends go to done. Throughout, rdy holds the cycle at which each register lane becomes ready,
// cyc the current cycle and hz the latest ready cycle set so far.
void lift_hand(vl::Run &c)
{
    using namespace vl;
    // One address per pair in program order. kTiming has the same ten rows, and the 10u given to
    // validate is that count, so adding a pair means changing all three.
    static const uint16_t kPcs[] = {0x0000, 0x0008, 0x0010, 0x0018, 0x0020, 0x0028, 0x0030, 0x0038, 0x0040, 0x0048};
    static const VuLiftTiming kTiming[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000, 0x0000, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000, 0x0000, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000, 0x0000, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000, 0x0000, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000, 0x0000, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000, 0x0000, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000, 0x0000, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000, 0x0000, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000, 0x0000, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0x0000, 0x0000, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0}
    };
    static std::atomic<int> s_timingState{0};
    // Declining happens before any register is loaded, so this function has written no register
    // back when it returns early.
    if (!vl::LiftAccess::validate(c, kTiming, kPcs, 10u, s_timingState, "lift_hand")) { c.declined = true; return; }
    vl::checkReset(c);
    alignas(16) V vf[32];
    for (int i = 0; i < 32; ++i) vf[i] = _mm_loadu_ps(c.st.vf[i]);
    int32_t vi[16];
    for (int i = 0; i < 16; ++i) vi[i] = c.st.vi[i];
    V acc = _mm_loadu_ps(c.st.acc);
    V shadow_vf = _mm_setzero_ps();
    float i_reg = c.st.i;
    // Bits 0 to 3 and bits 6 to 11 of the status word are taken apart here: 0xC5 gives 5 and 3.
    // Bits 4 and 5 are not carried over.
    Flags fl{ c.st.status & 0xFu, c.st.mac, (c.st.status >> 6) & 0x3Fu };
    uint8_t *mem = c.mem;
    uint64_t *rdy = vl::LiftAccess::readyTable(c);
    uint64_t cyc = vl::LiftAccess::cycle(c), hz = 0;
    vl::LiftAccess::FlagQueue fq; vl::LiftAccess::flagsEnter(c, fq);
    uint32_t stk = 0; // sticky bits of FMAC results nothing can observe (DW5 025)
    bool bbValid = false; uint8_t bbReg = 0; int32_t bbVal = 0, ov = 0;
    // Gives a branch the VI value from before the immediately preceding pair's write. If VI3 is -2
    // and the IADDIU at 0010 makes it 1, brvi(3) still returns -2 and IBLTZ is taken. Pairs
    // without such a write clear bbValid, so the old value lasts for one pair.
    auto brvi = [&](int r) -> int32_t { return r == 0 ? 0 : ((bbValid && bbReg == r) ? bbVal : vi[r]); };
    // The decision is kept here because the delay slot must run between the test and the jump.
    bool taken_0018 = false;
    auto checkpoint = [&] { if (!vl::resetRequested()) return;
        for (int n = 1; n < 32; ++n) _mm_storeu_ps(c.st.vf[n], vf[n]);
        for (int n = 1; n < 16; ++n) c.st.vi[n] = vi[n];
        _mm_storeu_ps(c.st.acc, acc);
        vl::LiftAccess::flagsLeave(c, fq, cyc);
        c.st.i = i_reg; vl::LiftAccess::leave(c, cyc, hz, bbValid, bbReg, bbVal); throw vl::ResetCanceled{}; };
    bool resetCanceled = false;
    try {

    // static region 0000-0010: 3 pairs, 3 cycles, quiet
    { const uint64_t t0 = cyc;
    // Four entries per VF register, then VI registers from 128: 4 to 7 are VF1 x to w, 12 is VF3.x
    // and 130 is VI2. Each operand is compared with the cycle its pair issues, so VF1.w, VF3.x and
    // VI5 may be ready one cycle later than the operands of the first pair. VI3 is not tested, as
    // the region itself writes it before reading it. Room for one flag entry is enough because
    // only the ADD pushes flags.
    if (rdy[4] <= t0 + 0 && rdy[5] <= t0 + 0 && rdy[6] <= t0 + 0 && rdy[8] <= t0 + 0 && rdy[9] <= t0 + 0 && rdy[10] <= t0 + 0 && rdy[16] <= t0 + 0 && rdy[17] <= t0 + 0 && rdy[18] <= t0 + 0 && rdy[19] <= t0 + 0 && rdy[130] <= t0 + 0 && rdy[7] <= t0 + 1 && rdy[12] <= t0 + 1 && rdy[133] <= t0 + 1 && vl::LiftAccess::quietUntil(c, t0 + 3) && vl::LiftAccess::flagRoom(fq, 1u)) {
    uint64_t synced = t0;
    // 0000 @+0
    cyc = t0 + 0;
    vl::LiftAccess::catchUp(c, synced, cyc);
    // SQ stores VF4 as it was before the ADD in the same pair, so the copy must be taken before
    // the next line overwrites x, y and z.
    shadow_vf = vf[4];
    vf[4] = blend<0x7>(vf[4], fmac<Add, 14>(norm(vf[1]), norm(vf[2]), acc, fl));
    if (fl.pending) { fl.pending = false; vl::LiftAccess::flagsPush(c, fq, cyc, fl.mac, fl.cur, fl.extra | stk); stk = 0; }
    vl::sq<0xf, false>(c, mem, vi[2] + (1), shadow_vf, 0u);
    bbValid = false;
    // 0008 @+1
    cyc = t0 + 1;
    (void)fmac<Mul, 15>(norm(vf[1]), bc<0>(norm(vf[3])), acc, fl);
    // These flags are not queued, but their sticky bits must not be lost. They collect in stk, and
    // the next push, from the OPMSUB at 0018, carries them along and clears stk.
    if (fl.pending) { fl.pending = false; stk |= fl.cur | fl.extra; }
    // Queued flag results that are due by this cycle have to reach c.st.mac before it is read, so
    // the sync comes first.
    vl::LiftAccess::flagsSync(c, fq, cyc); if (3 != 0) vi[3] = vl::i16(static_cast<int32_t>(c.st.mac & (vi[5] & 0xFFFF)));
    bbValid = false;
    // 0010 @+2
    cyc = t0 + 2;
    // Must precede the write below, since the branch in the next pair tests this old value.
    ov = vi[3];
    if (3 != 0) vi[3] = vl::i16(vi[3] + (3u));
    bbValid = true; bbReg = 3; bbVal = ov;
    cyc = t0 + 3;
    // The same ready cycles the dynamic version would leave: VF4.xyz from the ADD at 0 + 4, VI3
    // from the IADDIU at 2 + 1. VF4.w is not written, so rdy[19] stays as it was.
    rdy[16] = t0 + 4; rdy[17] = t0 + 4; rdy[18] = t0 + 4; rdy[131] = t0 + 3;
    if (t0 + 4 > hz) hz = t0 + 4;
    vl::LiftAccess::catchUp(c, synced, cyc);
    // Skips the dynamic version of the same three pairs, which would otherwise run them a second
    // time.
    goto rend_0000;
    } }
    // 0000
    { uint64_t r_ = cyc; r_ = rdy[4] > r_ ? rdy[4] : r_; r_ = rdy[5] > r_ ? rdy[5] : r_; r_ = rdy[6] > r_ ? rdy[6] : r_; r_ = rdy[8] > r_ ? rdy[8] : r_; r_ = rdy[9] > r_ ? rdy[9] : r_; r_ = rdy[10] > r_ ? rdy[10] : r_; r_ = rdy[16] > r_ ? rdy[16] : r_; r_ = rdy[17] > r_ ? rdy[17] : r_; r_ = rdy[18] > r_ ? rdy[18] : r_; r_ = rdy[19] > r_ ? rdy[19] : r_; r_ = rdy[130] > r_ ? rdy[130] : r_; if (r_ > cyc) vl::LiftAccess::stall(c, cyc, r_); }
    shadow_vf = vf[4];
    vf[4] = blend<0x7>(vf[4], fmac<Add, 14>(norm(vf[1]), norm(vf[2]), acc, fl));
    if (fl.pending) { fl.pending = false; vl::LiftAccess::flagsPush(c, fq, cyc, fl.mac, fl.cur, fl.extra | stk); stk = 0; }
    vl::sq<0xf, false>(c, mem, vi[2] + (1), shadow_vf, 0u);
    rdy[16] = cyc + 4u; rdy[17] = cyc + 4u; rdy[18] = cyc + 4u;
    if (cyc + 4u > hz) hz = cyc + 4u;
    bbValid = false;
    vl::LiftAccess::tick(c, cyc);
    // 0008
    { uint64_t r_ = cyc; r_ = rdy[4] > r_ ? rdy[4] : r_; r_ = rdy[5] > r_ ? rdy[5] : r_; r_ = rdy[6] > r_ ? rdy[6] : r_; r_ = rdy[7] > r_ ? rdy[7] : r_; r_ = rdy[12] > r_ ? rdy[12] : r_; r_ = rdy[133] > r_ ? rdy[133] : r_; if (r_ > cyc) vl::LiftAccess::stall(c, cyc, r_); }
    (void)fmac<Mul, 15>(norm(vf[1]), bc<0>(norm(vf[3])), acc, fl);
    if (fl.pending) { fl.pending = false; stk |= fl.cur | fl.extra; }
    vl::LiftAccess::flagsSync(c, fq, cyc); if (3 != 0) vi[3] = vl::i16(static_cast<int32_t>(c.st.mac & (vi[5] & 0xFFFF)));
    rdy[131] = cyc + 1u;
    if (cyc + 1u > hz) hz = cyc + 1u;
    bbValid = false;
    vl::LiftAccess::tick(c, cyc);
    // 0010
    { uint64_t r_ = cyc; r_ = rdy[131] > r_ ? rdy[131] : r_; if (r_ > cyc) vl::LiftAccess::stall(c, cyc, r_); }
    ov = vi[3];
    if (3 != 0) vi[3] = vl::i16(vi[3] + (3u));
    rdy[131] = cyc + 1u;
    if (cyc + 1u > hz) hz = cyc + 1u;
    bbValid = true; bbReg = 3; bbVal = ov;
    vl::LiftAccess::tick(c, cyc);
rend_0000:;
    // 0018: branch to 0040
    { uint64_t r_ = cyc; r_ = rdy[4] > r_ ? rdy[4] : r_; r_ = rdy[5] > r_ ? rdy[5] : r_; r_ = rdy[6] > r_ ? rdy[6] : r_; r_ = rdy[8] > r_ ? rdy[8] : r_; r_ = rdy[9] > r_ ? rdy[9] : r_; r_ = rdy[10] > r_ ? rdy[10] : r_; r_ = rdy[131] > r_ ? rdy[131] : r_; r_ = rdy[144] > r_ ? rdy[144] : r_; r_ = rdy[145] > r_ ? rdy[145] : r_; r_ = rdy[146] > r_ ? rdy[146] : r_; if (r_ > cyc) vl::LiftAccess::stall(c, cyc, r_); }
    // The two shuffles give the crossed lanes of an outer product: y, z, x of VF1 times z, x, y of
    // VF2. With (1, 2, 3) and (4, 5, 6) the products are 2*6 = 12, 3*4 = 12 and 1*5 = 5, each
    // subtracted from the accumulator. The blend keeps w.
    vf[7] = blend<0x7>(vf[7], fmac<MSub, 14>(_mm_shuffle_ps(norm(vf[1]), norm(vf[1]), _MM_SHUFFLE(3, 0, 2, 1)), _mm_shuffle_ps(norm(vf[2]), norm(vf[2]), _MM_SHUFFLE(3, 1, 0, 2)), acc, fl));
    if (fl.pending) { fl.pending = false; vl::LiftAccess::flagsPush(c, fq, cyc, fl.mac, fl.cur, fl.extra | stk); stk = 0; }
    // Has to come before bbValid is cleared below, or brvi would return the new VI3.
    taken_0018 = (brvi(3) < 0);
    rdy[28] = cyc + 4u; rdy[29] = cyc + 4u; rdy[30] = cyc + 4u;
    if (cyc + 4u > hz) hz = cyc + 4u;
    bbValid = false;
    vl::LiftAccess::tick(c, cyc);
    // 0020: delay slot for 0018
    { uint64_t r_ = cyc; r_ = rdy[4] > r_ ? rdy[4] : r_; r_ = rdy[9] > r_ ? rdy[9] : r_; if (r_ > cyc) vl::LiftAccess::stall(c, cyc, r_); }
    // A division still under way must finish before another is queued. The quotient does not go
    // into c.st.q at this point; the WAITQ at 0040 waits for it.
    vl::LiftAccess::fdivWait(c, cyc);
    { uint32_t di = 0; const float qv = vl::div(vl::lane<0>(vf[1]), vl::lane<1>(vf[2]), di); vl::LiftAccess::queueQAt(c, cyc, qv, 7u, di); }
    bbValid = false;
    vl::LiftAccess::tick(c, cyc);
    if (taken_0018) { taken_0018 = false; goto loc_0040; }
    // 0028
    { uint64_t r_ = cyc; r_ = rdy[4] > r_ ? rdy[4] : r_; r_ = rdy[5] > r_ ? rdy[5] : r_; r_ = rdy[6] > r_ ? rdy[6] : r_; r_ = rdy[7] > r_ ? rdy[7] : r_; r_ = rdy[130] > r_ ? rdy[130] : r_; if (r_ > cyc) vl::LiftAccess::stall(c, cyc, r_); }
    shadow_vf = vf[8];
    vf[8] = vuMinMaxV(vf[1], splat(i_reg), true);
    // Both halves write VF8, and the upper one wins. The load goes into the copy, which is not
    // read afterwards, so VF8 keeps the MAXi result in all lanes.
    shadow_vf = blend<0x8>(shadow_vf, vl::lq(mem, vi[2] + (0)));
    rdy[32] = cyc + 4u; rdy[33] = cyc + 4u; rdy[34] = cyc + 4u; rdy[35] = cyc + 4u;
    if (cyc + 4u > hz) hz = cyc + 4u;
    bbValid = false;
    vl::LiftAccess::tick(c, cyc);
    // 0030
    ov = vi[7];
    if (7 != 0) vi[7] = vl::i16(vi[0] + (1u));
    rdy[135] = cyc + 1u;
    if (cyc + 1u > hz) hz = cyc + 1u;
    bbValid = true; bbReg = 7; bbVal = ov;
    vl::LiftAccess::tick(c, cyc);
    // 0038: delay slot for e-bit at 0030
    { uint64_t r_ = cyc; r_ = rdy[134] > r_ ? rdy[134] : r_; if (r_ > cyc) vl::LiftAccess::stall(c, cyc, r_); }
    // The 16-bit value is sign-extended and placed as integer bits, not converted to float: 0xFFFF
    // becomes 0xFFFFFFFF. Mask 0x9 selects x and w, matching the two ready entries set next.
    vf[9] = blend<0x9>(vf[9], _mm_castsi128_ps(_mm_set1_epi32(static_cast<int32_t>(static_cast<int16_t>(vi[6] & 0xFFFF)))));
    rdy[36] = cyc + 4u; rdy[39] = cyc + 4u;
    if (cyc + 4u > hz) hz = cyc + 4u;
    bbValid = false;
    vl::LiftAccess::tick(c, cyc);
    c.st.pc = 0x0040;
    goto done;
loc_0040:;
    // The point reached by the jump is where a requested reset is noticed; with none requested
    // this returns at once.
    checkpoint();
    // 0040
    vl::LiftAccess::fdivWait(c, cyc);
    // Reads Q after the wait above, so the sum uses the finished quotient of the DIV in the delay
    // slot.
    vf[6] = blend<0x1>(vf[6], fmac<Add, 8>(norm(vf[0]), splat(c.st.q), acc, fl));
    if (fl.pending) { fl.pending = false; vl::LiftAccess::flagsPush(c, fq, cyc, fl.mac, fl.cur, fl.extra | stk); stk = 0; }
    rdy[24] = cyc + 4u;
    if (cyc + 4u > hz) hz = cyc + 4u;
    bbValid = false;
    vl::LiftAccess::tick(c, cyc);
    // 0048: delay slot for e-bit at 0040
    { uint64_t r_ = cyc; r_ = rdy[130] > r_ ? rdy[130] : r_; r_ = rdy[134] > r_ ? rdy[134] : r_; if (r_ > cyc) vl::LiftAccess::stall(c, cyc, r_); }
    vl::isw<0x1, false>(c, mem, vi[2] + (2), vi[6], 0u);
    bbValid = false;
    vl::LiftAccess::tick(c, cyc);
    c.st.pc = 0x0050;
    goto done;
done:;
    } catch (const vl::ResetCanceled &) { resetCanceled = true; }
    vl::LiftAccess::flagsLeave(c, fq, cyc);
    vl::LiftAccess::leave(c, cyc, hz, bbValid, bbReg, bbVal);
    // The loop starts at 1 because VF0 is constant; the next line writes its fixed value (0, 0, 0,
    // 1) whatever the local copy holds. VI0 is treated the same way.
    for (int i = 1; i < 32; ++i) _mm_storeu_ps(c.st.vf[i], vf[i]);
    c.st.vf[0][0] = 0.0f; c.st.vf[0][1] = 0.0f; c.st.vf[0][2] = 0.0f; c.st.vf[0][3] = 1.0f;
    for (int i = 1; i < 16; ++i) c.st.vi[i] = vi[i];
    c.st.vi[0] = 0;
    _mm_storeu_ps(c.st.acc, acc);
    c.st.i = i_reg;
    // Thrown again only after the registers are written back, so the caller finds complete state
    // when it catches the cancellation.
    if (resetCanceled) throw vl::ResetCanceled{};
}
