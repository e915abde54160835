// The call shapes of lifted VU1 texts that the hand-lifted program does not use, with a
// registration table after them. It is only compiled: the stand-in header must take each
// shape with either compiler, pedantically.

#include "tests/vu1/text_prologue.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

void lift_shapes(vl::Run &c)
{
    using namespace vl;
    alignas(16) V vf[32];
    for (int i = 0; i < 32; ++i) vf[i] = _mm_loadu_ps(c.st.vf[i]);
    int32_t vi[16];
    for (int i = 0; i < 16; ++i) vi[i] = c.st.vi[i];
    V acc = _mm_loadu_ps(c.st.acc);
    float i_reg = c.st.i;
    // Status is unpacked into current bits 0 to 3 and sticky bits 6 to 11: 0x0C2 gives current 2
    // and sticky 3.
    Flags fl{ c.st.status & 0xFu, c.st.mac, (c.st.status >> 6) & 0x3Fu };
    uint32_t lastMac = 0, lastCur = 0, sticky6 = 0; bool anyFmac = false;
    uint8_t *mem = c.mem;
    uint64_t cyc = vl::LiftAccess::cycle(c);
    bool bbValid = false; uint8_t bbReg = 0; int32_t bbVal = 0;
    auto brvi = [&](int r) -> int32_t { return r == 0 ? 0 : ((bbValid && bbReg == r) ? bbVal : vi[r]); };
    uint32_t jump_0000 = 0;
    vl::LiftAccess::kickWait(c, cyc);
    acc = fmac<MSub, 15>(norm(vf[2]), splat(i_reg), acc, fl);
    vf[4] = fmac<Mul, 15>(vf[4], splat(c.st.q), acc, fl);
    acc = blend<0x3>(acc, fmac<Sub, 12>(norm(vf[2]), bc<1>(norm(vf[3])), acc, fl));
    // The last mac and current flags win, while sticky bits accumulate, so one final write to
    // status can stand for a run of fmacs.
    if (fl.pending) { fl.pending = false; lastMac = fl.mac; lastCur = fl.cur; sticky6 |= fl.cur | fl.extra; anyFmac = true; }
    vf[9] = blend<0x5>(vf[9], vuMinMaxV(vf[1], bc<2>(vf[3]), true));
    vf[10] = vuMinMaxV(vf[1], vf[2], false);
    vf[11] = blend<0x8>(vf[11], vuFtoiV(norm(vf[2]), 16.0f));
    vf[12] = vuItofV(vf[2], 1.0f);
    vf[8] = vabs(vf[2]);
    vf[6] = vl::mr32(vf[5]);
    vf[13] = blend<0x2>(vf[13], vl::lq(mem, vi[4]));
    // The constant test is the target register's number written out; for register 0 it would be
    // false, which keeps vi[0] at zero.
    if (4 != 0) vi[4] = vl::i16(vi[4] + 1);
    if (4 != 0) vi[4] = vl::i16(vi[4] - 1);
    // The unsigned literal makes the whole subtraction unsigned: with vi[2] at 0, i16 is handed
    // 4294927296, not -40000.
    if (2 != 0) vi[2] = vl::i16(vi[2] - (40000u));
    if (2 != 0) vi[2] = vl::i16(vi[3] + (-3));
    if (2 != 0) vi[2] = vl::i16(vi[3] - vi[4]);
    if (2 != 0) vi[2] = vi[3] & vi[4];
    if (2 != 0) vi[2] = vi[3] | vi[4];
    vl::sq<0x9, false>(c, mem, vi[4], vf[1], 0u);
    vl::isw<0xf, false>(c, mem, vi[4], vi[5], 0u);
    vl::isw<0x1, false>(c, mem, vi[2] + (3), vi[4], 0u);
    if (6 != 0) vi[6] = vl::ilw(mem, vi[4], 3);
    if (3 != 0) vi[3] = vl::ilw(mem, vi[2] + (-1), 0);
    if (5 != 0) vi[5] = static_cast<int32_t>(static_cast<int16_t>(vl::bits<2>(vf[3]) & 0xFFFF));
    vl::LiftAccess::clipAt(c, cyc, vl::clipFlags(vf[1], bc<3>(vf[2])) & 0x3F);
    vl::LiftAccess::fcsetAt(c, cyc, 0x000012u);
    vi[1] = ((c.st.clip & 0x000fffu) != 0) ? 1 : 0;
    vi[1] = ((c.st.clip | 0x000001u) == 0xFFFFFFu) ? 1 : 0;
    if (2 != 0) vi[2] = static_cast<int32_t>(c.st.clip & 0x0FFFu);
    if (3 != 0) vi[3] = static_cast<int32_t>(c.st.top & 0x3FFu);
    if (2 != 0) vi[2] = static_cast<int32_t>(c.st.itop & 0x3FFu);
    vl::LiftAccess::xgkickAt(c, cyc, vi[2] & 0x3FF);
    i_reg = vl::normf(f32(0x7fc00000u)); // nan
    if (15 != 0) vi[15] = 7;
    // The register counts 8-byte pairs, so 2 selects 0x0010. The uint16_t cast drops the sign
    // extension first, and the mask wraps the address: -1 becomes 0xFFFF, then 0x3FF8.
    jump_0000 = (static_cast<uint32_t>(static_cast<uint16_t>(brvi(15))) * 8u) & 0x3FFFu;
    switch (jump_0000) {
    case 0x0010u: goto loc_0010;
    default: throw std::logic_error("verified VU JR target proof violated");
    }
loc_0010:;
    // The mask clears only the current bits; older sticky bits stay and the new ones are ORed in
    // at bit 6.
    if (anyFmac) { c.st.mac = lastMac; c.st.status = (c.st.status & 0xFF0u) | lastCur | (sticky6 << 6); }
    c.st.i = i_reg;
}

static const uint32_t kRuns_lift_shapes[] = { 0x0000u, 8u, 0x0010u, 16u };

// Rows give four, five and eight values, so the trailing fields of the struct must remain
// optional.
static const vl::Registration s_battle_registrations[] = {
    // Preserved observed full-image registrations (metadata only):

    // Subroutine-level footprint registrations (matches across all dynamic images):
    { 0x0123456789abcdefull, 0x0000, lift_shapes, 24u },
    { 0x0123456789abcdefull, 0x0008, lift_shapes, 24u, 0x0000u },
    { 0x0123456789abcdefull, 0x0008, lift_shapes, 0u, ~0u, false, kRuns_lift_shapes, 2u },
};
static vl::Registrar s_battle_registrar(s_battle_registrations, sizeof(s_battle_registrations) / sizeof(s_battle_registrations[0]));
