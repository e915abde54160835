/*
 * Runs VU1 microcode pair by pair on a Machine and reports where another run's state differs from
 * it. run decodes both words of a pair, gets from pairEffects what the pair reads and writes,
 * delays its issue until the operands are ready, and writes vector results back after both halves
 * have computed. Flags, Q and clip results arrive late: they wait in queues on the Machine,
 * stamped with a cycle, until a later pair or the end of the run applies them. seedMachine fills a
 * Machine from a seed, prepareRun copies it into a vl::Run, and differences compares the two.
 * prepareRun has to come before run, because run changes the Machine in place.
 */
#include "demo/reference/vu1_reference.h"

#include "demo/seeded_bytes.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

namespace korvo::vu1::reference {

namespace {

// Gives up on the program by throwing, with the pair's address in the text, as in "reference VU1:
// JALR at 0010". A refusal during execution leaves the Machine partly advanced.
[[noreturn]] void refuse(const std::string& what, std::uint32_t pc) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x", pc);
    throw std::runtime_error("reference VU1: " + what + " at " + text);
}

std::uint32_t wordAt(const std::vector<std::uint8_t>& micro, std::uint32_t address) {
    std::uint32_t word = 0;
    // Builds a little-endian word starting from its highest byte. The caller must have checked
    // that four bytes exist at address.
    for (int b = 3; b >= 0; --b) word = word << 8 | micro[address + b];
    return word;
}

std::uint32_t bitsOf(float v) { return vl::floatBits(v); }
// Keeps the low 16 bits and extends their sign, which is how results wrap to a VI register: 0x8000
// becomes -32768.
std::int32_t sext16(std::uint32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF)); }

// Register lanes as four floats, lane 0 = x.
struct Quad {
    float l[4];
};

Quad quadOf(const float* v) {
    Quad q;
    std::memcpy(q.l, v, sizeof q.l);
    return q;
}
// The unaligned load and store let a Quad sit at any address.
vl::V vecOf(const Quad& q) { return _mm_loadu_ps(q.l); }
Quad quadOf(vl::V v) {
    Quad q;
    _mm_storeu_ps(q.l, v);
    return q;
}

// dest bits (x = 8) to a lane test.
bool hasLane(std::uint32_t dest, int lane) { return (dest & (8u >> lane)) != 0; }

// ---- decoding ----

enum class Family { add, sub, mul, madd, msub, max, mini, itof, ftoi, abs, clip, nop, none };
// Where the second operand comes from: one lane of ft for all lanes, Q, I, ft lane by lane, or the
// rotated lanes of a cross product.
enum class Second { broadcast, q, i, vector, outer, none };

// A decoded upper word. toAcc sends the result to the accumulator, in which case fd names no
// register.
struct Upper {
    Family family = Family::none;
    Second second = Second::none;
    bool toAcc = false;
    int lane = 0;         // broadcast lane
    float scale = 1.0f;   // conversions
    std::uint32_t dest, ft, fs, fd;
};

Upper decodeUpper(std::uint32_t w, std::uint32_t pc) {
    Upper u;
    u.dest = (w >> 21) & 15;
    u.ft = (w >> 16) & 31;
    u.fs = (w >> 11) & 31;
    u.fd = (w >> 6) & 31;
    const std::uint32_t op = w & 0x3F;
    // Four neighbouring numbers share an operation and differ in the lane: op 0x09 gives 9 / 4 =
    // 2, madd, with lane 1, y.
    static const Family kBroadcast[] = {Family::add, Family::sub, Family::madd, Family::msub,
                                        Family::max, Family::mini, Family::mul};
    // This table and kQiSecond run in parallel and serve both the plain words from 0x1C and the
    // accumulator words from k = 0x1C. The max and mini entries are used by the plain words alone,
    // since k = 0x1D and 0x1F mean abs and clip.
    static const Family kQi[] = {Family::mul, Family::max, Family::mul, Family::mini, Family::add, Family::madd,
                                 Family::add, Family::madd, Family::sub, Family::msub, Family::sub, Family::msub};
    static const Second kQiSecond[] = {Second::q, Second::i, Second::i, Second::i, Second::q, Second::q,
                                       Second::i, Second::i, Second::q, Second::q, Second::i, Second::i};
    static const Family kVector[] = {Family::add, Family::madd, Family::mul, Family::max,
                                     Family::sub, Family::msub, Family::msub, Family::mini};
    if (op < 0x1C) {
        u.family = kBroadcast[op / 4];
        u.second = Second::broadcast;
        u.lane = static_cast<int>(op & 3);
    } else if (op < 0x28) {
        u.family = kQi[op - 0x1C];
        u.second = kQiSecond[op - 0x1C];
    } else if (op < 0x30) {
        u.family = kVector[op - 0x28];
        u.second = op == 0x2E ? Second::outer : Second::vector;
    } else if (op < 0x3C) {
        refuse("reserved upper word", pc);
    } else {
        // From 0x3C on, the fd bits extend the operation number. With 11 in those bits and 3 in
        // the low two, k is 11 * 4 + 3 = 0x2F, the upper nop.
        const std::uint32_t k = ((w >> 6) & 31) * 4 + (w & 3);
        u.toAcc = true;
        // Up to 0x0F the broadcast table holds for the accumulator too; its mul entry sits
        // elsewhere, at 0x18 to 0x1B.
        if (k < 0x10 || (k >= 0x18 && k < 0x1C)) {
            u.family = k < 0x10 ? kBroadcast[k / 4] : Family::mul;
            u.second = Second::broadcast;
            u.lane = static_cast<int>(k & 3);
        } else if (k == 0x10 || k == 0x11 || k == 0x14 || k == 0x15) {
            u.toAcc = false;
            u.family = k < 0x14 ? Family::itof : Family::ftoi;
            // Odd numbers are the forms with four fraction bits, hence 16; even ones convert whole
            // numbers.
            u.scale = (k & 1) ? 16.0f : 1.0f;
        } else if (k == 0x1D || k == 0x1F || k == 0x2F) {
            u.toAcc = false;
            u.family = k == 0x1D ? Family::abs : k == 0x1F ? Family::clip : Family::nop;
        } else if (k >= 0x1C && k < 0x28 && k != 0x1D && k != 0x1F) {
            u.family = kQi[k - 0x1C];
            u.second = kQiSecond[k - 0x1C];
        } else if (k >= 0x28 && k <= 0x2E && k != 0x2B) {
            u.family = kVector[k - 0x28];
            u.second = k == 0x2E ? Second::outer : Second::vector;
            // The table entry is msub, right for the plain word 0x2E. The accumulator form is the
            // first half of a cross product and only multiplies.
            if (k == 0x2E) u.family = Family::mul;
        } else {
            refuse("unsupported upper word", pc);  // ITOF12/15, FTOI12/15, 0x30 and the reserved numbers
        }
    }
    return u;
}

// The operations that set the MAC and status flags. max and mini are not among them, although they
// read and write registers the same way.
bool isFmac(Family f) {
    return f == Family::add || f == Family::sub || f == Family::mul || f == Family::madd || f == Family::msub;
}

// The VF register the upper instruction writes, 0 for none.
std::uint32_t upperTarget(const Upper& u) {
    if (u.dest == 0 || u.toAcc) return 0;
    // These take their target from ft because their fd bits are part of the operation number.
    if (u.family == Family::itof || u.family == Family::ftoi || u.family == Family::abs) return u.ft;
    if (u.family == Family::clip || u.family == Family::nop) return 0;
    return u.fd;
}

// isBranch tests the range from b to ibgez, so the branches must stay together between those two.
enum class L {
    nop, lq, sq, ilw, isw, iaddiu, isubiu, fcset, fcand, fcor, fsand, fmand, fcget, b, bal, jr, ibeq, ibne, ibltz,
    ibgtz, iblez, ibgez, iadd, isub, iaddi, iand, ior, move, mr32, lqi, sqi, lqd, sqd, div, waitq, mtir, mfir, ilwr,
    iswr, xtop, xitop, xgkick
};

// The fields overlap: fsf and ftf lie in the same bits as dest, and which of them means something
// depends on op. word is kept for the longer immediates. run builds one of these by position, so
// the field order matters.
struct Lower {
    L op = L::nop;
    std::uint32_t dest, it, is, id, fsf, ftf;
    std::int32_t imm11;
    std::uint32_t word;
};

struct Code {
    std::uint32_t code;
    L op;
};

// The ALU words by op, the special words by special-op number, the others by opcode. WAITP
// waits for an EFU result, and no EFU operation ever runs: it does nothing.
constexpr Code kAluCodes[] = {{0x30, L::iadd}, {0x31, L::isub}, {0x32, L::iaddi}, {0x34, L::iand}, {0x35, L::ior}};
constexpr Code kSpecialCodes[] = {
    {0x30, L::move}, {0x31, L::mr32},  {0x34, L::lqi},   {0x35, L::sqi},   {0x36, L::lqd},
    {0x37, L::sqd},  {0x38, L::div},   {0x3B, L::waitq}, {0x3C, L::mtir},  {0x3D, L::mfir}, {0x7B, L::nop},
    {0x3E, L::ilwr}, {0x3F, L::iswr},  {0x68, L::xtop},  {0x69, L::xitop}, {0x6C, L::xgkick}};
constexpr Code kOtherCodes[] = {
    {0x00, L::lq},    {0x01, L::sq},    {0x04, L::ilw},   {0x05, L::isw},   {0x08, L::iaddiu}, {0x09, L::isubiu},
    {0x11, L::fcset}, {0x12, L::fcand}, {0x13, L::fcor},  {0x16, L::fsand}, {0x1A, L::fmand},  {0x1C, L::fcget},
    {0x20, L::b},     {0x21, L::bal},   {0x24, L::jr},    {0x28, L::ibeq},  {0x29, L::ibne},   {0x2C, L::ibltz},
    {0x2D, L::ibgtz}, {0x2E, L::iblez}, {0x2F, L::ibgez}};

template <std::size_t N>
L lookUp(const Code (&codes)[N], std::uint32_t code, std::uint32_t pc) {
    // refuse does not return, so an unknown code needs no value after the loop.
    for (const Code& c : codes)
        if (c.code == code) return c.op;
    refuse("unsupported lower word", pc);  // reserved, or an operation lifted code does not run
}

Lower decodeLower(std::uint32_t w, std::uint32_t pc) {
    Lower l;
    l.word = w;
    l.dest = (w >> 21) & 15;
    l.it = (w >> 16) & 31;
    l.is = (w >> 11) & 31;
    l.id = (w >> 6) & 31;
    l.fsf = (w >> 21) & 3;
    l.ftf = (w >> 23) & 3;
    // Moves bit 10 up to the sign bit and shifts back arithmetically: 0x7FF becomes -1, 0x3FF
    // stays 1023.
    l.imm11 = static_cast<std::int32_t>(w << 21) >> 21;
    // Both words write nothing: zero would decode as a load with an empty dest, the other as a
    // move with an empty dest. Treating them as nop skips the lookup.
    if (w == 0 || w == 0x8000033Cu) return l;
    // The value 0x40 in the top seven bits marks the register forms. Below 0x3C their low six bits
    // are the operation; from there on the id field and the low two bits form the number.
    if ((w >> 25) != 0x40)
        l.op = lookUp(kOtherCodes, w >> 25, pc);
    else if ((w & 0x3F) < 0x3C)
        l.op = lookUp(kAluCodes, w & 0x3F, pc);
    else
        l.op = lookUp(kSpecialCodes, ((w >> 6) & 31) * 4 + (w & 3), pc);
    return l;
}

// Relies on the order of the enumerators; jr and bal count as branches and so have a delay slot
// too.
bool isBranch(L op) { return op >= L::b && op <= L::ibgez; }

// ---- timing: what a pair reads and writes, by ready-table index ----

struct Effects {
    // Indices into the ready table: VF lanes at register * 4 + lane, VI registers from 128,
    // accumulator lanes from 144. vf3.y is 3 * 4 + 1 = 13.
    std::set<int> reads;
    std::vector<std::pair<int, std::uint32_t>> writes;  // index, latency
    bool fdiv = false, kick = false;
    std::uint32_t bypassReg = 0;  // a VI register whose old value a branch in the next pair reads
};

void readLanes(Effects& e, std::uint32_t reg, std::uint32_t mask) {
    // Register 0 is constant, so there is nothing to wait for.
    if (reg == 0) return;
    for (int n = 0; n < 4; ++n)
        if (hasLane(mask, n)) e.reads.insert(static_cast<int>(reg) * 4 + n);
}
void readVi(Effects& e, std::uint32_t reg) {
    // Without the upper limit, register 16 would give 144, the accumulator's x lane. Such fields
    // are refused when the instruction executes.
    if (reg != 0 && reg < 16) e.reads.insert(128 + static_cast<int>(reg));
}

// Works out what a pair waits for and what it makes others wait for, without touching the Machine.
// It has to agree with Exec: a register used there but left out here would be read with no stall.
Effects pairEffects(const Upper& u, const Lower& l, bool iBit) {
    Effects e;
    // upper
    std::uint32_t upperWrite = 0;
    if (isFmac(u.family) || u.family == Family::max || u.family == Family::mini) {
        if (u.dest != 0) readLanes(e, u.fs, u.dest);
        // Just the one broadcast lane is waited for, whatever dest says.
        if (u.second == Second::broadcast) readLanes(e, u.ft, 8u >> u.lane);
        if (u.second == Second::vector) readLanes(e, u.ft, u.dest);
        // Mask 14 is x, y and z; the cross product does not wait for w of ft.
        if (u.second == Second::outer) readLanes(e, u.ft, 14);
        const bool readsAcc = u.family == Family::madd || u.family == Family::msub;
        if (readsAcc)
            for (int n = 0; n < 4; ++n)
                if (hasLane(u.dest, n)) e.reads.insert(144 + n);
        if (!u.toAcc && u.dest != 0) upperWrite = u.fd;
    } else if (u.family == Family::itof || u.family == Family::ftoi || u.family == Family::abs) {
        readLanes(e, u.fs, u.dest);
        if (u.dest != 0) upperWrite = u.ft;
    } else if (u.family == Family::clip) {
        readLanes(e, u.fs, 14);
        // Mask 1 is w, the value that the three lanes of fs are judged against.
        readLanes(e, u.ft, 1);
    }
    // lower
    std::uint32_t lowerWrite = 0, lowerMask = 0, lowerLatency = 0, viWrite = 0, viLatency = 0;
    if (!iBit) {
        switch (l.op) {
        case L::lq: readVi(e, l.is); lowerWrite = l.it; lowerMask = l.dest; lowerLatency = 4; break;
        // The stores swap the usual roles: it holds the address and is names the vector register
        // to store.
        case L::sq: readVi(e, l.it); readLanes(e, l.is, l.dest); break;
        // An integer load is ready after four cycles and sets no bypassReg, so a branch that reads
        // the register waits for the new value.
        case L::ilw: readVi(e, l.is); viWrite = l.it; viLatency = 4; break;
        case L::isw: readVi(e, l.is); readVi(e, l.it); break;
        case L::iaddiu: case L::isubiu: case L::iaddi:
            // The result is ready in the next cycle, but a branch in the very next pair still sees
            // the old value, which bypassReg arranges.
            readVi(e, l.is); viWrite = l.it; viLatency = 1; e.bypassReg = l.it; break;
        // The target is VI 1 by definition; the word has no register field for it.
        case L::fcand: case L::fcor: viWrite = 1; viLatency = 1; break;
        case L::fsand: viWrite = l.it & 15; viLatency = 1; break;
        case L::fmand: readVi(e, l.is); viWrite = l.it; viLatency = 1; break;
        case L::fcget: viWrite = l.it & 15; viLatency = 1; break;
        case L::bal: viWrite = l.it & 15; viLatency = 1; break;
        case L::jr: readVi(e, l.is & 15); break;
        case L::ibeq: case L::ibne: readVi(e, l.is); readVi(e, l.it); break;
        case L::ibltz: case L::ibgtz: case L::iblez: case L::ibgez: readVi(e, l.is); break;
        case L::iadd: case L::isub: case L::iand: case L::ior:
            readVi(e, l.is); readVi(e, l.it); viWrite = l.id; viLatency = 1; e.bypassReg = l.id; break;
        case L::move: readLanes(e, l.is, l.dest); lowerWrite = l.it; lowerMask = l.dest; lowerLatency = 4; break;
        // All four source lanes are waited for, even when dest takes fewer.
        case L::mr32: readLanes(e, l.is, 15); lowerWrite = l.it; lowerMask = l.dest; lowerLatency = 4; break;
        // Two results with different delays: the stepped address register after one cycle, the
        // loaded vector after four.
        case L::lqi: case L::lqd:
            readVi(e, l.is); viWrite = l.is; viLatency = 1; e.bypassReg = l.is;
            lowerWrite = l.it; lowerMask = l.dest; lowerLatency = 4; break;
        case L::sqi: case L::sqd:
            readVi(e, l.it); readLanes(e, l.is, l.dest); viWrite = l.it; viLatency = 1; e.bypassReg = l.it; break;
        case L::div:
            readLanes(e, l.is, 8u >> l.fsf); readLanes(e, l.it, 8u >> l.ftf); e.fdiv = true; break;
        // Marked as a divider user so that it waits for a running division, which is all that it
        // does.
        case L::waitq: e.fdiv = true; break;
        case L::mtir: readLanes(e, l.is, 8u >> l.fsf); viWrite = l.it; viLatency = 1; e.bypassReg = l.it; break;
        case L::mfir: readVi(e, l.is); lowerWrite = l.it; lowerMask = l.dest; lowerLatency = 4; break;
        case L::ilwr: readVi(e, l.is); viWrite = l.it; viLatency = 4; break;
        case L::iswr: readVi(e, l.is); readVi(e, l.it); break;
        case L::xtop: case L::xitop: viWrite = l.it; viLatency = 1; break;
        case L::xgkick: readVi(e, l.is); e.kick = true; break;
        default: break;
        }
    }
    // When both halves name the same VF register the lower result is dropped, so it must not mark
    // lanes as busy either. run applies the same rule to the write.
    if (lowerWrite != 0 && lowerMask != 0 && lowerWrite != upperWrite)
        for (int n = 0; n < 4; ++n)
            if (hasLane(lowerMask, n)) e.writes.push_back({static_cast<int>(lowerWrite) * 4 + n, lowerLatency});
    if (upperWrite != 0)
        for (int n = 0; n < 4; ++n)
            if (hasLane(u.dest, n)) e.writes.push_back({static_cast<int>(upperWrite) * 4 + n, 4u});
    if (viWrite != 0 && viWrite < 16) e.writes.push_back({128 + static_cast<int>(viWrite), viLatency});
    // The accumulator is ready one cycle later, so multiply-add chains through it run without a
    // stall.
    if (u.toAcc && (isFmac(u.family)))
        for (int n = 0; n < 4; ++n)
            if (hasLane(u.dest, n)) e.writes.push_back({144 + n, 1u});
    // With no register written there is no old value to keep, and run uses this number as an index
    // into the VI registers.
    if (viWrite == 0 || viWrite >= 16) e.bypassReg = 0;
    return e;
}

// ---- the prologue helpers' meaning, written again here ----

float minMax(float left, float right, bool maximum) {
    // Maps bit patterns to unsigned keys in numeric order, with the negatives reversed: -1.0 gives
    // 0x407FFFFF and 1.0 gives 0xBF800000. Comparing keys orders -0 below +0 and gives NaN
    // patterns a fixed place, which a float comparison would not.
    auto key = [](float v) {
        const std::uint32_t b = bitsOf(v);
        return (b & 0x80000000u) ? ~b : b ^ 0x80000000u;
    };
    const bool leftFirst = key(left) < key(right);
    if (maximum) return leftFirst ? right : left;
    return leftFirst ? left : right;
}

std::uint32_t floatToInt(float value, float scale) {
    // A double holds the product of a float and 1 or 16 exactly. The limits are checked first
    // because an out-of-range cast is undefined; the cast then truncates toward zero, so 1.75
    // gives 1.
    const double product = double(value) * double(scale);
    if (product >= double(std::numeric_limits<std::int32_t>::max())) return 0x7FFFFFFFu;
    if (product <= double(std::numeric_limits<std::int32_t>::min())) return 0x80000000u;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(product));
}

// ---- executing ----

struct Exec {
    const std::vector<std::uint8_t>& micro;
    Machine& m;
    std::uint32_t sticky = 0;  // the sticky bits gathered by FMAC results so far
    std::uint32_t pc = 0;      // of the pair being executed

    Quad vf(std::uint32_t r) const {
        // The constant (0, 0, 0, 1), whatever the stored register holds.
        if (r == 0) return Quad{{0.0f, 0.0f, 0.0f, 1.0f}};
        return quadOf(m.st.vf[r]);
    }
    // A VI field of 16 or more names no register: lifted code refuses such a program.
    std::int32_t vi(std::uint32_t r) const {
        if (r >= 16) refuse("VI register field of 16 or more", pc);
        return r == 0 ? 0 : m.st.vi[r];
    }
    void setVi(std::uint32_t r, std::int32_t value) {
        if (r >= 16) refuse("VI register field of 16 or more", pc);
        // Writes to register 0 vanish, and other values are cut to 16 signed bits.
        if (r != 0) m.st.vi[r] = static_cast<std::int16_t>(value);
    }

    // Addresses count quadwords and wrap at 1024 of them, 16 KB: -1 becomes 1023 and so byte
    // 0x3FF0.
    std::uint32_t quadAddress(std::int64_t address) const { return (static_cast<std::uint32_t>(address) & 1023u) * 16; }
    std::uint32_t memWord(std::int64_t address, int lane) const {
        std::uint32_t w;
        std::memcpy(&w, m.mem.data() + quadAddress(address) + 4 * lane, 4);
        return w;
    }
    void setMemWord(std::int64_t address, int lane, std::uint32_t w) {
        std::memcpy(m.mem.data() + quadAddress(address) + 4 * lane, &w, 4);
    }

    // Applies the queued results that are due by cycle, in the order they were queued, and keeps
    // the rest. run calls it before a pair executes, so the pair sees exactly what has arrived by
    // its issue.
    void land(std::uint64_t cycle) {
        std::vector<Machine::Landing> kept;
        for (const Machine::Landing& l : m.landings) {
            if (l.at > cycle) {
                kept.push_back(l);
                continue;
            }
            if (l.kind == 0) {
                m.st.q = l.q;
                // The two current divide bits are replaced, while their copies six places higher
                // are only ever added to: a value of 0x10 sets 0x10 and 0x400.
                m.st.status = (m.st.status & ~0x30u) | l.value | (l.value << 6);
            } else if (l.kind == 1) {
                // The register is a history of four judgements of six bits. The newest enters at
                // the bottom and the oldest falls off the top.
                m.st.clip = ((m.st.clip << 6) | l.value) & 0xFFFFFFu;
            } else {
                // The remaining kind replaces the whole history at once.
                m.st.clip = l.value & 0xFFFFFFu;
            }
        }
        m.landings = kept;
    }
    // The instructions that read MAC or status call this first, and run calls it at the end; in
    // between the queue just grows. Entries are pushed in issue order with one fixed delay, so the
    // due ones form a prefix.
    void landFlags(std::uint64_t cycle) {
        std::size_t n = 0;
        for (; n < m.flagLandings.size() && m.flagLandings[n].at <= cycle; ++n) {
            const Machine::FlagLanding& f = m.flagLandings[n];
            m.st.mac = f.mac;
            // Replaces the four current bits, keeps the divide bits and the sticky ones, and adds
            // the sticky bits that this result carried with it.
            m.st.status = (m.st.status & 0xFF0u) | f.cur | ((f.cur | f.sticky) << 6);
        }
        m.flagLandings.erase(m.flagLandings.begin(), m.flagLandings.begin() + static_cast<std::ptrdiff_t>(n));
    }

    // The upper instruction: its result (written by the caller) and its flags.
    void upper(const Upper& u, std::uint64_t issue, Quad& result, Quad& accOut, bool& writes, bool& writesAcc) {
        writes = writesAcc = false;
        const Quad fs = vf(u.fs), ft = vf(u.ft);
        // An FMAC operation with an empty dest falls through to the last switch and does nothing,
        // so it leaves the flags alone.
        if (isFmac(u.family) && u.dest != 0) {
            const vl::V a = vl::norm(vecOf(fs));
            vl::V b;
            switch (u.second) {
            case Second::broadcast: b = vl::splat(vl::normf(ft.l[u.lane])); break;
            case Second::q: b = vl::splat(m.st.q); break;
            case Second::i: b = vl::splat(m.st.i); break;
            case Second::vector: b = vl::norm(vecOf(ft)); break;
            default: break;
            }
            vl::V first = a;
            if (u.second == Second::outer) {
                const Quad ns = quadOf(vl::norm(vecOf(fs))), nt = quadOf(vl::norm(vecOf(ft)));
                // The lanes are rotated so that one lane-wise multiply gives the cross terms: x is
                // fs.y * ft.z, y is fs.z * ft.x, z is fs.x * ft.y.
                first = vecOf(Quad{{ns.l[1], ns.l[2], ns.l[0], ns.l[3]}});
                b = vecOf(Quad{{nt.l[2], nt.l[0], nt.l[1], nt.l[3]}});
            }
            vl::Flags fl{0, 0, 0};
            const vl::V acc = vecOf(quadOf(m.st.acc));
            vl::V r;
            switch (u.family) {
            case Family::add: r = fmacAll<vl::Add>(u.dest, first, b, acc, fl); break;
            case Family::sub: r = fmacAll<vl::Sub>(u.dest, first, b, acc, fl); break;
            case Family::mul: r = fmacAll<vl::Mul>(u.dest, first, b, acc, fl); break;
            case Family::madd: r = fmacAll<vl::MAdd>(u.dest, first, b, acc, fl); break;
            default: r = fmacAll<vl::MSub>(u.dest, first, b, acc, fl); break;
            }
            // The sticky bits are gathered at once, but their current state travels with the queue
            // entry. A reader in between therefore sees only what earlier results had raised.
            sticky |= fl.cur;
            m.flagLandings.push_back({issue + vl::kFlagLatency, fl.mac, fl.cur, sticky});
            if (u.toAcc) {
                accOut = quadOf(r);
                writesAcc = true;
            } else {
                result = quadOf(r);
                writes = true;
            }
            return;
        }
        switch (u.family) {
        case Family::max: case Family::mini: {
            const bool maximum = u.family == Family::max;
            // All four lanes are computed; run picks those named in dest when it writes.
            for (int n = 0; n < 4; ++n) {
                const float other = u.second == Second::broadcast ? ft.l[u.lane]
                                    : u.second == Second::i      ? m.st.i
                                                                 : ft.l[n];
                result.l[n] = minMax(fs.l[n], other, maximum);
            }
            writes = true;
            return;
        }
        case Family::ftoi:
            // The integer is carried in a float lane as a bit pattern, not as a number.
            for (int n = 0; n < 4; ++n) result.l[n] = vl::f32(floatToInt(vl::normf(fs.l[n]), u.scale));
            writes = true;
            return;
        case Family::itof:
            // The lane's bits are taken as an integer: 0x18 is 24, and with a scale of 16 the
            // result is 1.5.
            for (int n = 0; n < 4; ++n)
                result.l[n] = static_cast<float>(static_cast<std::int32_t>(bitsOf(fs.l[n]))) / u.scale;
            writes = true;
            return;
        case Family::abs:
            for (int n = 0; n < 4; ++n) result.l[n] = vl::f32(bitsOf(fs.l[n]) & 0x7FFFFFFFu);
            writes = true;
            return;
        case Family::clip: {
            const std::uint32_t bits = vl::clipFlags(vecOf(fs), vl::splat(ft.l[3])) & 0x3F;
            // The judgement joins the history only after the clip latency, so a flag test issued
            // before then works on the older one.
            m.landings.push_back({issue + vl::kClipLatency, 1, bits, 0});
            return;
        }
        default: return;
        }
    }

    template <vl::FmacOp Op>
    static vl::V fmacAll(std::uint32_t dest, vl::V a, vl::V b, vl::V acc, vl::Flags& fl) {
        // The lane mask is a template argument of vl::fmac, so the run-time value has to be turned
        // into a constant through one case per mask.
        switch (dest) {
#define KORVO_REF_DEST(n) \
    case n: return vl::fmac<Op, n>(a, b, acc, fl);
            KORVO_REF_DEST(1) KORVO_REF_DEST(2) KORVO_REF_DEST(3) KORVO_REF_DEST(4) KORVO_REF_DEST(5)
            KORVO_REF_DEST(6) KORVO_REF_DEST(7) KORVO_REF_DEST(8) KORVO_REF_DEST(9) KORVO_REF_DEST(10)
            KORVO_REF_DEST(11) KORVO_REF_DEST(12) KORVO_REF_DEST(13) KORVO_REF_DEST(14) KORVO_REF_DEST(15)
#undef KORVO_REF_DEST
        default: return vl::fmac<Op, 0>(a, b, acc, fl);
        }
    }

    // The lower instruction: reads see the registers as they were before the pair (before),
    // a VF write goes to lowerResult for the caller to place.
    void lower(const Lower& l, std::uint64_t issue, const float (&before)[32][4], std::uint32_t& writeReg,
               Quad& lowerResult) {
        auto vfBefore = [&](std::uint32_t r) { return r == 0 ? Quad{{0, 0, 0, 1}} : quadOf(before[r]); };
        // Reverses the bit order so that lane n is bit n: dest 0xC, x and y, becomes 3.
        const std::uint32_t runtimeMask = ((l.dest >> 3) & 1) | ((l.dest >> 1) & 2) | ((l.dest << 1) & 4) | ((l.dest << 3) & 8);
        // Integer loads take a single lane, the first one named in dest, and w when none is.
        const int firstLane = hasLane(l.dest, 0) ? 0 : hasLane(l.dest, 1) ? 1 : hasLane(l.dest, 2) ? 2 : 3;
        // Fetches the whole quadword; run keeps the lanes named in dest.
        auto load = [&](std::int64_t address) {
            writeReg = l.it;
            for (int n = 0; n < 4; ++n) lowerResult.l[n] = vl::f32(memWord(address, n));
        };
        auto store = [&](std::int64_t address, const Quad& value) {
            for (int n = 0; n < 4; ++n)
                if (runtimeMask & (1u << n)) setMemWord(address, n, bitsOf(value.l[n]));
        };
        // The long immediates are split in the word: the upper part sits in the dest bits and the
        // low 11 bits at the bottom. A dest field of 1 contributes 0x800.
        const std::uint32_t imm15 = ((l.word >> 21) & 15) << 11 | (l.word & 0x7FF);
        const std::uint32_t imm12 = ((l.word >> 21) & 1) << 11 | (l.word & 0x7FF);
        const std::uint32_t imm24 = l.word & 0xFFFFFF;
        switch (l.op) {
        case L::lq: load(vi(l.is) + l.imm11); break;
        case L::sq: store(vi(l.it) + l.imm11, vfBefore(l.is)); break;
        case L::ilw: setVi(l.it, sext16(memWord(vi(l.is) + l.imm11, firstLane))); break;
        case L::isw: {
            const std::uint32_t value = static_cast<std::uint32_t>(vi(l.it)) & 0xFFFF;
            const std::int64_t address = vi(l.is) + l.imm11;
            for (int n = 0; n < 4; ++n)
                if (runtimeMask & (1u << n)) setMemWord(address, n, value);
            break;
        }
        // The sum is taken unsigned and then wrapped to 16 bits, so 0x7FFF + 1 becomes -32768
        // without signed overflow.
        case L::iaddiu: setVi(l.it, sext16(static_cast<std::uint32_t>(vi(l.is)) + imm15)); break;
        case L::isubiu: setVi(l.it, sext16(static_cast<std::uint32_t>(vi(l.is)) - imm15)); break;
        // Queued like a clip result, so it replaces the history after the same delay and in the
        // right order with clips before and after it.
        case L::fcset: m.landings.push_back({issue + vl::kClipLatency, 2, imm24, 0}); break;
        case L::fcand: m.st.vi[1] = (m.st.clip & imm24) != 0 ? 1 : 0; break;
        // Gives 1 only if the clip bits and the immediate together cover all 24 bits.
        case L::fcor: m.st.vi[1] = ((m.st.clip | imm24) & 0xFFFFFF) == 0xFFFFFF ? 1 : 0; break;
        // Flags due by this cycle must land first, otherwise the test would read a status several
        // pairs old.
        case L::fsand: landFlags(issue); setVi(l.it & 15, static_cast<std::int32_t>(m.st.status & 0xFFF & imm12)); break;
        case L::fmand:
            landFlags(issue);
            setVi(l.it, sext16(m.st.mac & (static_cast<std::uint32_t>(vi(l.is)) & 0xFFFF)));
            break;
        case L::fcget: setVi(l.it & 15, static_cast<std::int32_t>(m.st.clip & 0xFFF)); break;
        case L::iadd: setVi(l.id, sext16(static_cast<std::uint32_t>(vi(l.is) + vi(l.it)))); break;
        case L::isub: setVi(l.id, sext16(static_cast<std::uint32_t>(vi(l.is) - vi(l.it)))); break;
        case L::iand: setVi(l.id, vi(l.is) & vi(l.it)); break;
        case L::ior: setVi(l.id, vi(l.is) | vi(l.it)); break;
        // The five-bit immediate sits in the id field and is sign-extended: 0x1F is -1.
        case L::iaddi: setVi(l.it, sext16(static_cast<std::uint32_t>(vi(l.is) + (static_cast<std::int32_t>(l.id << 27) >> 27)))); break;
        case L::move: writeReg = l.it; lowerResult = vfBefore(l.is); break;
        case L::mr32: {
            const Quad s = vfBefore(l.is);
            writeReg = l.it;
            // Rotates by one lane: x takes y, y takes z, z takes w, and w takes x.
            lowerResult = Quad{{s.l[1], s.l[2], s.l[3], s.l[0]}};
            break;
        }
        // Reads at the old address and steps up afterwards; lqd steps down first and reads at the
        // new address. The store forms follow the same order.
        case L::lqi: load(vi(l.is)); setVi(l.is, sext16(static_cast<std::uint32_t>(vi(l.is)) + 1)); break;
        case L::lqd: setVi(l.is, sext16(static_cast<std::uint32_t>(vi(l.is)) - 1)); load(vi(l.is)); break;
        case L::sqi: store(vi(l.it), vfBefore(l.is)); setVi(l.it, sext16(static_cast<std::uint32_t>(vi(l.it)) + 1)); break;
        case L::sqd: setVi(l.it, sext16(static_cast<std::uint32_t>(vi(l.it)) - 1)); store(vi(l.it), vfBefore(l.is)); break;
        case L::div: {
            std::uint32_t status = 0;
            const float q = vl::div(vfBefore(l.is).l[l.fsf], vfBefore(l.it).l[l.ftf], status);
            // Q changes for pairs that issue seven cycles later or more. Until then they read the
            // old quotient, unless a waitq or another div holds them back through fdivBusyUntil.
            m.landings.push_back({issue + 7, 0, status, q});
            m.fdivBusyUntil = issue + 7;
            break;
        }
        case L::mtir: setVi(l.it, sext16(bitsOf(vfBefore(l.is).l[l.fsf]))); break;
        case L::mfir: {
            writeReg = l.it;
            // The integer is sign-extended to 32 bits and its pattern is copied to all four lanes,
            // with no conversion to a float.
            const float bits = vl::f32(static_cast<std::uint32_t>(sext16(static_cast<std::uint32_t>(vi(l.is)))));
            lowerResult = Quad{{bits, bits, bits, bits}};
            break;
        }
        case L::ilwr: setVi(l.it, sext16(memWord(vi(l.is), firstLane))); break;
        case L::iswr: {
            const std::uint32_t value = static_cast<std::uint32_t>(vi(l.it)) & 0xFFFF;
            for (int n = 0; n < 4; ++n)
                if (runtimeMask & (1u << n)) setMemWord(vi(l.is), n, value);
            break;
        }
        case L::xtop: setVi(l.it, static_cast<std::int32_t>(m.st.top & 0x3FF)); break;
        case L::xitop: setVi(l.it, static_cast<std::int32_t>(m.st.itop & 0x3FF)); break;
        case L::xgkick:
            // The transfer is only recorded, with its cycle and quadword address. The busy time
            // set below holds back a following kick and no other instruction.
            m.kicks.push_back({issue, static_cast<std::uint32_t>(vi(l.is)) & 0x3FF});
            m.kickBusyUntil = issue + vl::kKickCycles;
            break;
        default: break;
        }
    }
};

}  // namespace

// Runs from entryPc until the pair after an E bit has finished, working on m in place. It throws
// on a program it does not accept, or once m.pairsRun reaches maxPairs.
void run(const std::vector<std::uint8_t>& micro, std::uint32_t entryPc, Machine& m, std::size_t maxPairs) {
    Exec x{micro, m};
    // The sticky flags raised before this run are bits 6 to 11 of status; later flag results add
    // to them.
    x.sticky = (m.st.status >> 6) & 0x3F;
    std::uint32_t pc = entryPc;
    // the branch view of one VI register left by the pair before
    bool bypassValid = false;
    std::uint32_t bypassReg = 0;
    std::int32_t bypassValue = 0;
    // the pair after this one is a delay slot: of a branch (taken to target) or of an E-bit end
    enum class Slot { none, branch, end } slot = Slot::none;
    bool taken = false;
    std::uint32_t target = 0;

    for (;;) {
        // The count lives in the Machine, so several runs on one Machine share the limit.
        if (m.pairsRun++ >= maxPairs) refuse("too many pairs", pc);
        // The sum is 64 bits wide, so a pc near the top of the range cannot wrap past the check.
        if (pc % 8 != 0 || std::uint64_t{pc} + 8 > micro.size()) refuse("pair outside the image", pc);
        const std::uint32_t lowerWord = wordAt(micro, pc), upperWord = wordAt(micro, pc + 4);
        const bool iBit = (upperWord >> 31) & 1, eBit = (upperWord >> 30) & 1;
        const Upper u = decodeUpper(upperWord, pc);
        const Lower l = iBit ? Lower{L::nop, 0, 0, 0, 0, 0, 0, 0, lowerWord} : decodeLower(lowerWord, pc);
        const bool branch = isBranch(l.op);
        if (slot != Slot::none && (branch || eBit)) refuse("branch or E bit in a delay slot", pc);
        if (!iBit && (lowerWord >> 25) == 0x25) refuse("JALR", pc);

        // issue: once every operand is ready, and the divider or the GIF path is free
        const Effects e = pairEffects(u, l, iBit);
        std::uint64_t issue = m.cycle;
        // The slowest operand decides: a load issued at cycle 100 makes its lanes ready at 104, so
        // a reader that could go at 101 issues at 104.
        for (int index : e.reads) issue = std::max(issue, m.ready[index]);
        if (e.fdiv) issue = std::max(issue, m.fdivBusyUntil);
        if (e.kick) issue = std::max(issue, m.kickBusyUntil);
        // Must come before the upper half, which may read Q, and before the lower half, which may
        // read the clip register.
        x.land(issue);

        x.pc = pc;
        // The VI value as a branch sees it. If the pair just before computed the register, this is
        // the value from before that pair; one pair later it is the new one.
        auto brvi = [&](std::uint32_t r) -> std::int32_t {
            if (r >= 16) refuse("VI register field of 16 or more", pc);
            if (r == 0) return 0;
            return bypassValid && bypassReg == r ? bypassValue : m.st.vi[r];
        };
        // Taken before the lower half overwrites the register. pairEffects has already cleared
        // register numbers outside the table.
        const std::int32_t oldVi = e.bypassReg != 0 ? m.st.vi[e.bypassReg] : 0;
        float before[32][4];
        std::memcpy(before, m.st.vf, sizeof before);

        Quad upperResult{}, accResult{};
        bool upperWrites = false, accWrites = false;
        x.upper(u, issue, upperResult, accResult, upperWrites, accWrites);

        bool pairTaken = false;
        std::uint32_t pairTarget = 0;
        std::uint32_t lowerReg = 0;
        Quad lowerResult{};
        if (iBit) {
            m.st.i = vl::normf(vl::f32(lowerWord));
        } else if (branch) {
            // Offsets count pairs from the delay slot and wrap at 16 KB: at pc 0x10 an offset of
            // -1 gives 0x10 again.
            pairTarget = (pc + static_cast<std::uint32_t>(l.imm11 * 8) + 8) & 0x3FFF;
            switch (l.op) {
            case L::b: pairTaken = true; break;
            case L::bal:
                pairTaken = true;
                // The return address is stored in pairs and lies behind the delay slot: at pc 0x10
                // the register gets 0x20 / 8 = 4. jr multiplies by 8 again.
                if ((l.it & 15) != 0) m.st.vi[l.it & 15] = static_cast<std::int16_t>((pc + 16) / 8);
                break;
            case L::jr:
                pairTaken = true;
                // The cast to 16 unsigned bits keeps a register with its top bit set from being
                // sign-extended into the address.
                pairTarget = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(brvi(l.is & 15))) * 8u) & 0x3FFF;
                break;
            case L::ibeq: pairTaken = brvi(l.it) == brvi(l.is); break;
            case L::ibne: pairTaken = brvi(l.it) != brvi(l.is); break;
            case L::ibltz: pairTaken = brvi(l.is) < 0; break;
            case L::ibgtz: pairTaken = brvi(l.is) > 0; break;
            case L::iblez: pairTaken = brvi(l.is) <= 0; break;
            default: pairTaken = brvi(l.is) >= 0; break;
            }
        } else {
            x.lower(l, issue, before, lowerReg, lowerResult);
        }

        // writes: the lower's VF result unless the upper writes the same register, then the upper's
        const std::uint32_t upperReg = upperTarget(u);
        // The whole lower result is dropped when both halves name one register, even if their
        // lanes differ: an upper write to vf5.x discards a lower load of vf5.yzw.
        if (lowerReg != 0 && l.dest != 0 && lowerReg != upperReg)
            for (int n = 0; n < 4; ++n)
                if (hasLane(l.dest, n)) m.st.vf[lowerReg][n] = lowerResult.l[n];
        if (upperWrites && upperReg != 0)
            for (int n = 0; n < 4; ++n)
                if (hasLane(u.dest, n)) m.st.vf[upperReg][n] = upperResult.l[n];
        if (accWrites)
            for (int n = 0; n < 4; ++n)
                if (hasLane(u.dest, n)) m.st.acc[n] = accResult.l[n];

        // Counted from the real issue cycle, so a stall also postpones these results.
        for (const auto& [index, latency] : e.writes) m.ready[index] = issue + latency;
        // Replaced after each pair, which limits the old view to the pair that follows directly.
        bypassValid = e.bypassReg != 0;
        bypassReg = e.bypassReg;
        bypassValue = oldVi;
        m.cycle = issue + 1;

        if (slot == Slot::end) {
            // Points behind the delay slot of the E-bit pair, where the program would continue.
            m.st.pc = pc + 8;
            break;
        }
        if (slot == Slot::branch) {
            slot = Slot::none;
            // An untaken branch passes through here as well and simply goes on behind its slot.
            pc = taken ? target : pc + 8;
            continue;
        }
        // The target is only remembered here: the next pair in sequence runs first, as the delay
        // slot.
        if (branch) {
            slot = Slot::branch;
            taken = pairTaken;
            target = pairTarget;
        } else if (eBit) {
            slot = Slot::end;
        }
        pc += 8;
    }
    // Nothing stays in flight after the end: the largest cycle makes every queued result land,
    // without moving m.cycle.
    x.land(~std::uint64_t{0});
    x.landFlags(~std::uint64_t{0});
    // Puts the constant registers back, so that the final state holds them whatever the Machine
    // started with.
    m.st.vi[0] = 0;
    const float one[4] = {0, 0, 0, 1};
    std::memcpy(m.st.vf[0], one, sizeof one);
}

namespace {

// NaNs of both signs, infinities, denormals, zeros of both signs, the largest values.
constexpr std::uint32_t kSpecialBits[] = {0x7FC00000u, 0xFFC00001u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                                          0x80400000u, 0x80000000u, 0x00000000u, 0x7F7FFFFFu, 0xFF7FFFFFu};

float randomLane(demo::SeededBytes& state) {
    const std::uint64_t r = state.next();
    // A quarter of the lanes are special patterns and a quarter arbitrary bits; the rest are
    // ordinary multiples of 1/64 between -1562.5 and 1562.5. The pick uses bits above the two that
    // chose the kind.
    if (r % 4 == 0) return vl::f32(kSpecialBits[(r >> 8) % std::size(kSpecialBits)]);
    if (r % 4 == 1) return vl::f32(static_cast<std::uint32_t>(r >> 32));  // any pattern
    return static_cast<float>(static_cast<std::int32_t>((r >> 16) % 200001) - 100000) / 64.0f;
}

void line(std::string& out, const char* what, std::uint64_t lifted, std::uint64_t reference) {
    // Equal values add nothing, so an empty report means that no difference was found.
    if (lifted == reference) return;
    char text[160];
    std::snprintf(text, sizeof text, "%s: lifted %llx, reference %llx\n", what, static_cast<unsigned long long>(lifted),
                  static_cast<unsigned long long>(reference));
    out += text;
}

}  // namespace

void seedMachine(Machine& m, std::uint64_t seed) {
    demo::SeededBytes state(seed);
    // Starts from a fresh Machine, so nothing of an earlier run survives. The draws below follow a
    // fixed order: adding or moving one changes the values that later fields get from the same
    // seed.
    m = Machine{};
    for (int r = 1; r < 32; ++r)
        for (float& lane : m.st.vf[r]) lane = randomLane(state);
    const float one[4] = {0, 0, 0, 1};
    std::memcpy(m.st.vf[0], one, sizeof one);
    for (int r = 1; r < 16; ++r) m.st.vi[r] = static_cast<std::int16_t>(state.next());
    for (float& lane : m.st.acc) lane = randomLane(state);
    m.st.i = randomLane(state);
    m.st.q = randomLane(state);
    // The masks keep each register to the bits that the run itself uses, such as 24 for clip and
    // 10 for top.
    m.st.status = static_cast<std::uint32_t>(state.next()) & 0xFFF;
    m.st.mac = static_cast<std::uint32_t>(state.next()) & 0xFFFF;
    m.st.clip = static_cast<std::uint32_t>(state.next()) & 0xFFFFFF;
    m.st.top = static_cast<std::uint32_t>(state.next()) & 0x3FF;
    m.st.itop = static_cast<std::uint32_t>(state.next()) & 0x3FF;
    for (std::size_t at = 0; at < m.mem.size(); at += 4) {
        // Memory gets the same mix as the registers, so loads also bring in NaNs, infinities and
        // denormals.
        const float lane = randomLane(state);
        std::memcpy(m.mem.data() + at, &lane, 4);
    }
    m.cycle = 1000 + state.next() % 1000;
}

void prepareRun(const Machine& m, vl::Run& run, std::vector<std::uint8_t>& memory) {
    run = vl::Run{};
    run.st = m.st;
    memory = m.mem;
    // The run works on this buffer through a bare pointer, so memory must outlive it and must not
    // be resized meanwhile.
    run.mem = memory.data();
    run.timing.cycle = m.cycle;
    std::memcpy(run.timing.ready, m.ready, sizeof m.ready);
    // The busy times go along with the ready table so that both sides stall alike. Results still
    // waiting in m's queues are not copied.
    run.timing.fdivBusyUntil = m.fdivBusyUntil;
    run.timing.kickBusyUntil = m.kickBusyUntil;
}

std::string differences(const vl::Run& lifted, const Machine& reference) {
    std::string out;
    const vl::State& a = lifted.st;
    const vl::State& b = reference.st;
    char what[48];
    for (int r = 0; r < 32; ++r)
        for (int n = 0; n < 4; ++n) {
            std::snprintf(what, sizeof what, "vf%02d.%c", r, "xyzw"[n]);
            // Floats are compared by their bits, so equal NaNs match, while -0 and +0 count as
            // different.
            line(out, what, bitsOf(a.vf[r][n]), bitsOf(b.vf[r][n]));
        }
    for (int r = 0; r < 16; ++r) {
        std::snprintf(what, sizeof what, "vi%02d", r);
        // The cast stops the sign from filling the wider argument: -1 is reported as ffff.
        line(out, what, static_cast<std::uint16_t>(a.vi[r]), static_cast<std::uint16_t>(b.vi[r]));
    }
    for (int n = 0; n < 4; ++n) {
        std::snprintf(what, sizeof what, "acc.%c", "xyzw"[n]);
        line(out, what, bitsOf(a.acc[n]), bitsOf(b.acc[n]));
    }
    line(out, "i", bitsOf(a.i), bitsOf(b.i));
    line(out, "q", bitsOf(a.q), bitsOf(b.q));
    line(out, "status", a.status, b.status);
    line(out, "mac", a.mac, b.mac);
    line(out, "clip", a.clip, b.clip);
    line(out, "pc", a.pc, b.pc);
    line(out, "cycle", lifted.timing.cycle, reference.cycle);
    for (std::uint32_t at = 0; at < vl::kDataMemorySize; at += 4) {
        std::uint32_t x = 0, y = 0;
        // A run without memory compares as zeros, so reference words other than zero show up as
        // differences.
        if (lifted.mem != nullptr) std::memcpy(&x, lifted.mem + at, 4);
        std::memcpy(&y, reference.mem.data() + at, 4);
        std::snprintf(what, sizeof what, "mem[%04x]", at);
        line(out, what, x, y);
    }
    line(out, "kicks", lifted.timing.kicks.size(), reference.kicks.size());
    // Goes up to the shorter list; the line on the counts above already reports surplus kicks.
    for (std::size_t k = 0; k < std::min(lifted.timing.kicks.size(), reference.kicks.size()); ++k) {
        std::snprintf(what, sizeof what, "kick %zu cycle", k);
        line(out, what, lifted.timing.kicks[k].cycle, reference.kicks[k].cycle);
        std::snprintf(what, sizeof what, "kick %zu address", k);
        line(out, what, lifted.timing.kicks[k].address, reference.kicks[k].address);
    }
    return out;
}

}  // namespace korvo::vu1::reference
