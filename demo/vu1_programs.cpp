/*
 * Writes random VU1 microprograms, each built around one control-flow or instruction case,
 * together with the flow facts or the refusal text expected for it. writeDemoVu1Key puts the
 * programs of a key into one assembler image: the shared subroutine first if a program calls it,
 * then one program per kind, mostly through writeProgram. Labels are resolved after that, and
 * entry addresses and JR target sets are filled in last. The writers share one DemoRng, so adding
 * or reordering a draw changes what is written after it. manifestLine turns a finished record into
 * a line of text.
 */
#include "demo/vu1_programs.h"

#include "demo/vu1_writer.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>

namespace korvo::demo {

namespace vu1writer {

// Counts down from a random 2 to 6. With outer set, the body is a second loop that counts in
// kCounter, so the outer loop must be given another register: the inner one leaves its count used
// up.
void countedLoop(Writer& w, std::uint32_t counter, const std::string& loop, bool outer) {
    w.pair(lower("IADDIU", {.it = counter, .imm = static_cast<std::int32_t>(w.r.between(2, 6))}), bodyUpper(w.r));
    w.label(loop);
    if (outer) {
        countedLoop(w, kCounter, loop + "_inner", false);
    } else {
        w.body(1, 4);
    }
    w.pair(lower("ISUBIU", {.it = counter, .is = counter, .imm = 1}), bodyUpper(w.r));
    // A count of 2 gives two passes with this pair, since the branch sees 1 and then 0. Without it
    // the branch sees 2, 1 and 0, which makes three passes.
    if (w.r.chance(50)) w.body(1);  // without it the branch still sees the old count
    // Against VI00, which reads as zero, IBNE means "not zero", so both forms leave the loop when
    // they see 0. The label goes through name() because branch takes the full name, while label()
    // above takes the short one.
    w.branch(pick(w.r, {"IBNE", "IBGTZ"}), {.it = 0, .is = counter}, w.name(loop));
    w.body(1);
}

}  // namespace vu1writer

namespace {

using namespace vu1writer;

// ---- programs the lifter turns into functions, straight walk only ----

void straight(Writer& w) {
    w.label("entry");
    w.body(4, 28);
    w.end();
}

// Shuffles the seven branch kinds and keeps the first three to seven, so a kind occurs at most
// once in a program. Each branch jumps forward over a few pairs to its own numbered label.
void forwardSkips(Writer& w) {
    w.label("entry");
    w.body(1, 3);
    std::vector<const char*> kinds = {"IBEQ", "IBNE", "IBLTZ", "IBGTZ", "IBLEZ", "IBGEZ", "B"};
    w.r.shuffle(kinds);
    kinds.resize(w.r.between(3, 7));
    for (std::size_t j = 0; j < kinds.size(); ++j) {
        const std::string skip = "skip" + std::to_string(j);
        if (std::string(kinds[j]) == "B") {
            w.b(skip);
            w.body(1);      // delay slot
            w.body(1, 3);   // jumped over
            // Control comes here from the B alone, because the pairs just above are not run. In
            // the conditional case below, the label is also reached by falling through.
            w.target(skip);
        } else {
            w.conditional(kinds[j], skip);
            w.body(1);
            w.body(0, 3);   // none: the branch targets the pair after its delay slot
            w.label(skip);
        }
        w.body(0, 2);
    }
    w.end();
}


// Wraps the shared loop writer in an entry and an end. This overload hides the four-argument one
// from ordinary lookup; the call below finds it through the namespace of its Writer argument.
void countedLoop(Writer& w) {
    w.label("entry");
    w.body(0, 2);
    countedLoop(w, kCounter, "loop", false);
    w.body(0, 2);
    w.end();
}

void nestedLoop(Writer& w) {
    w.label("entry");
    w.body(0, 2);
    // kOuterCounter keeps the outer count apart from kCounter, which the inner loop reloads on
    // each outer pass.
    countedLoop(w, kOuterCounter, "outer", true);
    w.end();
}

// The program's tail lies below its entry.
void belowEntry(Writer& w) {
    // The tail is written first and so gets the lower addresses. It ends the program itself, so
    // nothing falls from it into "entry".
    w.label("tail");
    w.body(2, 6);
    w.end();
    w.target("entry");
    w.body(3, 5);
    // With the B, the tail holds the program's only end. With the IBNE, the path not taken gets a
    // second end above the entry.
    if (w.r.chance(50)) {
        w.b("tail");
        w.body(1);
    } else {
        w.conditional("IBNE", "tail");
        w.body(1);
        w.body(0, 2);
        w.end();
    }
}

// Writes one or two rounds of DIV, a gap of 0 to 4 pairs, a use of Q and a store.
void divWaitQ(Writer& w) {
    w.label("entry");
    w.body(1, 3);
    for (std::uint32_t n = w.r.between(1, 2); n > 0; --n) {
        w.pair(lower("DIV", {.it = vf(w.r), .is = vf(w.r), .fsf = w.r.below(4), .ftf = w.r.below(4)}), bodyUpper(w.r));
        w.body(0, 4);
        // WAITQ holds its whole pair until the division is done, so the Q form beside it reads the
        // new quotient whatever gap was drawn.
        w.pair(lower("WAITQ"), upper(pick(w.r, {"MULq", "ADDq", "MADDq"}), {.dest = dest(w.r), .fs = vf(w.r), .fd = vf(w.r)}));
        w.pair(lower("SQ", {.dest = kXyzw, .it = vi(w.r), .is = vf(w.r), .imm = 2}), bodyUpper(w.r));
    }
    w.end();
}

// Sends one to three GIF packets from addresses relative to TOP. XTOP comes first because each
// packet address below is taken from VI01.
void xgkick(Writer& w) {
    w.label("entry");
    w.pair(lower("XTOP", {.it = 1}), bodyUpper(w.r));
    w.body(0, 3);
    for (std::uint32_t n = w.r.between(1, 3); n > 0; --n) {
        // VI02 becomes VI01 plus 0 to 199 quadwords. The SQ and the XGKICK both go through it, so
        // the quadword is stored where the packet starts, before the kick.
        w.pair(lower("IADDIU", {.it = 2, .is = 1, .imm = static_cast<std::int32_t>(w.r.below(200))}), bodyUpper(w.r));
        w.pair(lower("SQ", {.dest = kXyzw, .it = 2, .is = vf(w.r)}), bodyUpper(w.r));
        w.pair(lower("XGKICK", {.is = 2}), bodyUpper(w.r));
        w.body(0, 2);
    }
    w.pair(lower("XITOP", {.it = 3}), bodyUpper(w.r));
    w.end();
}

// Writes two to four rounds in which an ADD sets the flags and a flag instruction reads them some
// pairs later.
void flags(Writer& w) {
    w.label("entry");
    for (std::uint32_t n = w.r.between(2, 4); n > 0; --n) {
        w.body(0, 4);
        const std::uint32_t producer = upper("ADD" + lane(w.r), {.dest = kXyzw, .ft = vf(w.r), .fs = vf(w.r), .fd = vf(w.r)});
        // The pick is drawn only when the 20 percent chance hits, so one round in five or so
        // carries a D or T bit on the producer.
        w.pair(lowerNop(), producer | (w.r.chance(20) ? pick(w.r, {kDBit, kTBit}) : 0));
        // FMAC flags show up four cycles after the instruction. A gap of 0 to 4 pairs can
        // therefore put the reader before or after the new flags arrive.
        w.body(0, 4);
        switch (w.r.below(3)) {
        case 0:
            w.pair(lower("FSAND", {.it = vi(w.r), .imm = static_cast<std::int32_t>(w.r.below(0x1000))}), bodyUpper(w.r));
            break;
        case 1:
            w.pair(lower("FMAND", {.it = vi(w.r), .is = vi(w.r)}), bodyUpper(w.r));
            break;
        default:
            // The clipping round runs a CLIP, a test of the clip flags and an FCGET, then an IBNE
            // that may skip the FCSET. The clip register has 24 bits, hence immediates below 1 <<
            // 24.
            w.pair(lowerNop(), upper("CLIP", {.dest = kXyz, .ft = vf(w.r), .fs = vf(w.r)}));
            w.pair(lower(pick(w.r, {"FCAND", "FCOR"}), {.imm = static_cast<std::int32_t>(w.r.below(1u << 24))}), bodyUpper(w.r));
            w.pair(lower("FCGET", {.it = vi(w.r)}), bodyUpper(w.r));
            // n counts down and differs in each round, which keeps the label names apart within
            // the program.
            w.conditional("IBNE", "clip" + std::to_string(n));
            w.body(1);
            w.pair(lower("FCSET", {.imm = static_cast<std::int32_t>(w.r.below(1u << 24))}), bodyUpper(w.r));
            w.label("clip" + std::to_string(n));
            break;
        }
    }
    w.end();
}

// Pairs whose lower word is an I immediate; several of them would be branches or reserved
// words if read as instructions.
void iBitImmediates(Writer& w) {
    static const std::uint32_t kImmediates[] = {
        0x3f800000u,  // 1.0 (a reserved lower opcode)
        0x7fc00000u,  // NaN
        0xff800000u,  // -inf
        0x40000000u,  // 2.0: reads as B
        0x42000000u,  // 32.0: reads as BAL
        0x48000000u,  // 131072.0: reads as JR
        0x4a000000u,  // 2097152.0: reads as JALR
    };
    w.label("entry");
    w.body(0, 2);
    for (std::uint32_t n = w.r.between(3, 7); n > 0; --n) {
        const std::uint32_t word = kImmediates[w.r.below(std::size(kImmediates))];
        const std::string op = pick(w.r, {"ADDi", "SUBi", "MULi", "MADDi", "MSUBi", "MAXi", "MINIi", "ADDAi", "MULAi"});
        w.pair(word, upper(op, {.dest = dest(w.r), .fs = vf(w.r), .fd = vf(w.r), .flags = kIBit}));
        w.body(0, 2);
    }
    // The program ends on an immediate pair too.
    w.pair(floatBits(1.0f), upper("MULi", {.dest = kXyzw, .fs = vf(w.r), .fd = vf(w.r), .flags = kIBit | kEBit}));
    // The pair above carries the E bit itself, so this one is its delay slot and the last pair
    // run. That is why there is no w.end() here.
    w.pair(floatBits(-0.5f), upper("ADDi", {.dest = kXyzw, .fs = vf(w.r), .fd = vf(w.r), .flags = kIBit}));
}

// A fixed loop over quadwords, close to real vertex code. VI01 walks the source from quadword 0 to
// 63 on, VI02 the destination from 64 to 128 on, and kCounter holds 2 to 8.
void vectorLoop(Writer& w) {
    w.label("entry");
    w.pair(lower("IADDIU", {.it = 1, .imm = static_cast<std::int32_t>(w.r.below(64))}), bodyUpper(w.r));
    w.pair(lower("IADDIU", {.it = 2, .imm = static_cast<std::int32_t>(w.r.between(64, 128))}), bodyUpper(w.r));
    w.pair(lower("IADDIU", {.it = kCounter, .imm = static_cast<std::int32_t>(w.r.between(2, 8))}), bodyUpper(w.r));
    w.label("loop");
    w.pair(lower("LQI", {.dest = kXyzw, .it = 3, .is = 1}), upperNop());
    // The LQI has already stepped VI01, so the ILWR takes its w lane from the quadword after the
    // one just loaded into VF03.
    w.pair(lower("ILWR", {.dest = kW, .it = 4, .is = 1}), upper("MULx", {.dest = kXyz, .ft = 3, .fs = 3, .fd = 5}));
    // Both halves of a pair read their operands before either writes. The ITOF0 here still
    // converts the old VF05.w, and the MR32 in the next pair rotates VF05 as it was before the
    // MADDw.
    w.pair(lower("MFIR", {.dest = kW, .it = 5, .is = 4}), upper("ITOF0", {.dest = kW, .ft = 6, .fs = 5}));
    w.pair(lower("MR32", {.dest = kXyzw, .it = 7, .is = 5}), upper("MADDw", {.dest = kXyz, .ft = 6, .fs = 5, .fd = 5}));
    w.pair(lower("MTIR", {.it = 5, .is = 6, .fsf = 3}), upperNop());
    w.pair(lower("ISWR", {.dest = kX, .it = 5, .is = 2}), upperNop());
    w.pair(lower("SQI", {.dest = kXyzw, .it = 2, .is = 5}), upperNop());
    w.pair(lower("ISUBIU", {.it = kCounter, .is = kCounter, .imm = 1}), upperNop());
    w.body(0, 1);
    w.branch("IBGTZ", {.is = kCounter}, w.name("loop"));
    w.pair(lower("MOVE", {.dest = kXyzw, .it = 8, .is = 7}), upperNop());
    // After the loop both pointers stand one past the last quadword used. LQD and SQD step down
    // first, so the last source quadword is read again and stored over the last result.
    w.pair(lower("LQD", {.dest = kXyzw, .it = 9, .is = 1}), upperNop());
    w.pair(lower("SQD", {.dest = kXyzw, .it = 2, .is = 9}), upperNop());
    w.end();
}

// The two paths do not meet again: each has its own E-bit end, and "alt" is entered only by the
// taken branch.
void twoEnds(Writer& w) {
    w.label("entry");
    w.body(1, 3);
    w.conditional(pick(w.r, {"IBGEZ", "IBLTZ", "IBEQ"}), "alt");
    w.body(1);
    w.body(1, 4);
    w.end();
    w.target("alt");
    w.body(1, 4);
    w.end();
}

// A conditional branch into the delay slot of a B: arriving there directly, control runs
// on past the slot.
void branchIntoDelaySlot(Writer& w) {
    w.label("entry");
    w.body(2, 3);
    w.conditional("IBNE", "slot");
    w.body(1);
    w.body(0, 2);
    w.b("out");
    // The next pair is reached in two ways: as the delay slot of the B, after which control goes
    // to "out", and straight from the IBNE, after which it goes on to "after".
    w.label("slot");
    w.body(1);
    w.target("after");
    w.body(1, 2);
    w.end();
    w.target("out");
    w.body(1, 2);
    w.end();
}

// ---- programs with BAL and JR: the value-set walk ----

void callOnce(Writer& w) {
    const bool subFirst = w.r.chance(40);  // then the subroutine lies below the entry
    // The JR gets its expected target by label, which works in either order because addresses are
    // looked up after the whole image is written.
    auto subroutine = [&w] {
        w.target("sub");
        w.body(1, 4);
        w.jump(kLink, {"ret"});
    };
    if (subFirst) subroutine();
    w.target("entry");
    w.body(1, 3);
    w.call(kLink, "sub", "ret");
    w.body(1, 3);
    w.end();
    if (!subFirst) subroutine();
}

// Two to four calls share one subroutine, so its single JR has as many targets as there are calls.
void callMany(Writer& w) {
    w.label("entry");
    w.body(0, 2);
    std::vector<std::string> returns;
    for (std::uint32_t j = 0, n = w.r.between(2, 4); j < n; ++j) {
        w.bal(kLink, "sub");
        w.body(1);
        // The return site is the pair after the BAL's delay slot: a BAL at 0x0040 returns to
        // 0x0050.
        returns.push_back("ret" + std::to_string(j));
        w.label(returns.back());
        w.body(0, 2);
    }
    w.end();
    // The subroutine has to be written after the calls, since its JR takes the list of return
    // labels they fill.
    w.target("sub");
    w.body(1, 4);
    w.jump(kLink, returns);
}

void nestedCalls(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    w.call(kLink, "outer", "ret");
    w.body(0, 2);
    w.end();
    w.target("outer");
    w.body(1, 2);
    // The inner call links through kLink2. With kLink it would overwrite the return address that
    // "outer" still needs for its own JR.
    w.call(kLink2, "inner", "retInner");
    w.body(0, 2);
    w.jump(kLink, {"ret"});
    w.target("inner");
    w.body(1, 3);
    w.jump(kLink2, {"retInner"});
}

// Table entries of two pairs each: a B to a case, or an E-bit end, with its delay slot.
void tableEntries(Writer& w, const std::vector<std::string>& entries) {
    for (std::size_t k = 0; k < entries.size(); ++k) {
        w.target(entries[k]);
        // Entries 0 and 1 go to case0 and case1, entry 2 ends, entry 3 goes to case1, entry 4 to
        // case0. Both callers pass at least two entries, so both cases are reached.
        if (k % 3 == 2) {
            w.end();
        } else {
            w.b(k % 2 ? "case1" : "case0");
            w.body(1);
        }
    }
    // The cases come after the last entry. Code placed between entries would break the two-pair
    // spacing that the callers' address arithmetic relies on.
    for (const char* c : {"case0", "case1"}) {
        w.target(c);
        w.body(1, 3);
        w.end();
    }
}

// JR through a register that IADDIU steps through a table: every path adds 0 or a step.
void jumpTable(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    w.loadAddress(kTable, "t0");
    const std::uint32_t steps = w.r.between(1, 3);
    for (std::uint32_t s = 0; s < steps; ++s) {
        const std::string skip = "step" + std::to_string(s);
        w.conditional(pick(w.r, {"IBLTZ", "IBGTZ", "IBEQ", "IBNE"}), skip);
        w.body(1);
        // Jump registers count in pairs, not bytes, so one two-pair entry is a step of 2. The
        // steps are 2, 4 and 8; any mix of taken and skipped ones gives a different entry.
        w.pair(lower("IADDIU", {.it = kTable, .is = kTable, .imm = static_cast<std::int32_t>(2u << s)}), bodyUpper(w.r));
        w.label(skip);
    }
    w.body(1);  // a branch right after the last IADDIU would still see the old value
    std::vector<std::string> entries;
    // With two steps the sums are 0, 2, 4 and 6, which are t0 to t3. With three there are eight
    // entries.
    for (std::uint32_t k = 0; k < (1u << steps); ++k) entries.push_back("t" + std::to_string(k));
    w.jump(kTable, entries);
    tableEntries(w, entries);
}

// IADDIU writes the link register in the pair before the JR: the JR still jumps through the
// old value, the BAL's return site.
void oldViBypass(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    w.call(kLink, "sub", "ret");
    w.body(1, 2);
    w.end();
    w.target("sub");
    w.body(1, 3);
    // Nothing may be put between this load and the JR. One pair here would make the JR go to
    // "decoy", as in newViAfterPair, and the target set {ret} would be wrong.
    w.loadAddress(kLink, "decoy");
    w.jump(kLink, {"ret"});
    w.label("decoy");  // never reached
    w.body(1, 2);
    w.end();
}

// With one pair between the IADDIU and the JR, the JR takes the new value: the BAL's return
// site is never reached.
void newViAfterPair(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    // The BAL and its delay slot are written by hand so that the pairs at "ret" can be marked
    // dead: the subroutine jumps to "decoy" and does not come back.
    w.bal(kLink, "sub");
    w.body(1);
    w.dead();
    w.label("ret");
    w.body(1, 2);
    w.end();
    w.target("sub");
    w.loadAddress(kLink, "decoy");
    // This pair is what sets the case apart from oldViBypass. Without it the JR would still use
    // the BAL's return address.
    w.body(1);
    w.jump(kLink, {"decoy"});
    w.target("decoy");
    w.body(1, 2);
    w.end();
}

// The jump register is combined from several value sets with IADDI, IOR, IAND, IADD and ISUB.
void viCombine(Writer& w) {
    constexpr std::uint32_t a = 11, b = 12, c = 13;
    // The table is addressed from its first entry by adding or from its last by subtracting. t3 -
    // 6 is t0, so both ways give the same four targets.
    const bool fromEnd = w.r.chance(50);
    w.label("entry");
    w.body(0, 2);
    w.loadAddress(kTable, fromEnd ? "t3" : "t0");
    w.pair(lower("IADDIU", {.it = a}), bodyUpper(w.r));                          // {0}
    w.conditional("IBLTZ", "c1");
    w.body(1);
    w.pair(lower("IADDIU", {.it = a, .imm = 2}), bodyUpper(w.r));                // {0, 2}
    w.label("c1");
    w.pair(lower("IADDI", {.it = b, .imm = 4}), bodyUpper(w.r));                 // {4}
    w.conditional("IBGEZ", "c2");
    w.body(1);
    w.pair(lower("IADDI", {.it = b, .imm = 0}), bodyUpper(w.r));                 // {0, 4}
    w.label("c2");
    // {0, 2} OR {0, 4} gives all four even values up to 6, one for each way through the two
    // branches above.
    w.pair(lower("IOR", {.it = b, .is = a, .id = c}), bodyUpper(w.r));           // {0, 2, 4, 6}
    // 6 has just bits 1 and 2 set, the only bits the values in c can have, so the IAND changes
    // none of them.
    w.pair(lower("IADDIU", {.it = a, .imm = 6}), bodyUpper(w.r));
    w.pair(lower("IAND", {.it = a, .is = c, .id = c}), bodyUpper(w.r));          // still {0, 2, 4, 6}
    if (fromEnd)
        w.pair(lower("ISUB", {.it = c, .is = kTable, .id = c}), bodyUpper(w.r));  // t3 - {0, 2, 4, 6}
    else
        w.pair(lower("IADD", {.it = kTable, .is = c, .id = c}), bodyUpper(w.r));  // t0 + {0, 2, 4, 6}
    // Keeps the JR from seeing the value c had before the ISUB or IADD.
    w.body(1);
    w.jump(c, {"t0", "t1", "t2", "t3"});
    tableEntries(w, {"t0", "t1", "t2", "t3"});
}

// ---- programs refused by control-flow discovery ----

void unprovenLoadedJr(Writer& w) {
    w.label("entry");
    w.body(1, 3);
    w.pair(lower("ILW", {.dest = kX, .it = kTable, .imm = 4}), bodyUpper(w.r));
    w.body(1);
    // The target comes from data memory, so the label list is empty. The address of the JR is kept
    // because the refusal names it.
    const std::uint32_t jr = w.jump(kTable, {});
    w.end();  // never reached; keeps a walk that reads past the JR inside the program
    w.refuse("Unproven JR target(s): " + hex4(jr));
}

// Two JRs on separate paths, one through a loaded value and one through a value taken from a VF
// register, so that both must be found and reported together.
void twoUnprovenJrs(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    w.conditional("IBNE", "other");
    w.body(1);
    w.pair(lower("ILW", {.dest = kX, .it = kTable, .imm = 4}), bodyUpper(w.r));
    w.body(1);
    const std::uint32_t first = w.jump(kTable, {});
    w.target("other");
    w.pair(lower("MTIR", {.it = 13, .is = vf(w.r)}), bodyUpper(w.r));
    w.body(1);
    const std::uint32_t second = w.jump(13, {});
    w.end();
    // The addresses are listed in ascending order with a comma between. The first JR is written
    // first and so has the lower one.
    w.refuse("Unproven JR target(s): " + hex4(first) + "," + hex4(second));
}

void jalr(Writer& w) {
    w.label("entry");
    w.body(1, 3);
    const std::uint32_t pc = w.pair(lower("JALR", {.it = kLink, .is = 1}), upperNop());
    w.body(1);
    w.end();
    w.refuse("JALR not supported at " + hex4(pc));
}

// The JALR sits in the delay slot of a B. The expected refusal is the one for the delay slot, not
// the "JALR not supported" of the program above.
void jalrInDelaySlot(Writer& w) {
    w.label("entry");
    w.body(1, 3);
    w.b("out");
    const std::uint32_t slot = w.pair(lower("JALR", {.it = kLink, .is = 1}), upperNop());
    w.target("out");
    w.body(1, 2);
    w.end();
    w.refuse("branch/E-bit in delay slot " + hex4(slot));
}

// A call of a subroutine that returns, then the end: the value-set walk runs for the
// program, which is refused for something else.
void callAndEnd(Writer& w) {
    // Callers write "entry" and their faulty pair first and must not use the labels "sub" or "ret"
    // themselves. The last pairs written belong to the subroutine, so callers add only the refusal
    // afterwards.
    w.call(kLink, "sub", "ret");
    w.end();
    w.target("sub");
    w.body(1, 2);
    w.jump(kLink, {"ret"});
}

void branchWithEBit(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    // The E bit is added to the branch's own upper word. The branch and the fall-through both lead
    // to "skip", right after the delay slot.
    const std::uint32_t pc = w.branch("IBNE", {.it = 1, .is = 2}, w.name("skip"), bodyUpper(w.r) | kEBit);
    w.body(1);
    w.target("skip");
    callAndEnd(w);
    w.refuse("branch with E-bit at " + hex4(pc));
}

// Has the shape of branchIntoDelaySlot, which lifts. The difference that counts is the call in
// callAndEnd, with which a direct entry into a delay slot is expected to be refused.
void independentDelaySlot(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    w.conditional("IBEQ", "slot");
    w.body(1);
    w.b("out");
    w.label("slot");
    w.body(1);
    w.target("after");
    w.body(1);
    w.target("out");
    callAndEnd(w);
    w.refuse("independent delay-slot entry is not supported");
}

void noncanonicalVi(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    // There are 16 VI registers but the field has five bits, so 17 can be encoded without naming a
    // register. The refusal gives the address of this branch.
    const std::uint32_t pc = w.branch("IBEQ", {.it = 1, .is = 17}, w.name("skip"));
    w.body(1);
    w.label("skip");
    callAndEnd(w);
    w.refuse("noncanonical VI operand unsupported in native-call graph at " + hex4(pc));
}

void reservedInCallGraph(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    // The lower opcode is the top seven bits. 0x02 there with 25 random bits below gives words
    // from 0x04000000 to 0x05ffffff, and the message prints the word, not its address.
    const std::uint32_t word = 0x02u << 25 | w.r.below(1u << 25);
    w.pair(word, bodyUpper(w.r));
    callAndEnd(w);
    char text[64];
    std::snprintf(text, sizeof text, "reserved lower instruction %08x", word);
    w.refuse(text);
}

// The subroutine keeps its return address in memory: a JR through a loaded value.
void linkThroughMemory(Writer& w) {
    w.label("entry");
    w.body(1, 2);
    w.call(kLink, "sub", "ret");
    w.end();
    w.target("sub");
    w.pair(lower("ISW", {.dest = kX, .it = kLink, .imm = 8}), bodyUpper(w.r));
    w.body(1, 3);
    w.pair(lower("ILW", {.dest = kX, .it = kLink, .imm = 8}), bodyUpper(w.r));
    w.body(1);
    // When run, the JR does return to "ret". The target is not recorded, though: writeDemoVu1Key
    // skips the JR targets of a program with a flow refusal.
    const std::uint32_t jr = w.jump(kLink, {"ret"});
    w.refuse("Unproven JR target(s): " + hex4(jr));
}

// ---- flow succeeds, the function text is refused ----

// A program whose flow is fine but one pair of which the function text cannot hold.
void refusedByText(Writer& w, std::uint32_t lowerWord, std::uint32_t upperWord, const char* format) {
    w.label("entry");
    w.body(2, 6);
    const std::uint32_t pc = w.pair(lowerWord, upperWord);
    w.body(1, 4);
    w.end();
    const std::string text = format;
    char message[128];
    // The start of the format selects its argument: the reserved messages print the word, the
    // others the address and then the lower word. A format that uses fewer values is fine, since
    // printf ignores extra arguments.
    if (text.rfind("reserved upper", 0) == 0)
        std::snprintf(message, sizeof message, format, upperWord);
    else if (text.rfind("reserved lower", 0) == 0)
        std::snprintf(message, sizeof message, format, lowerWord);
    else
        std::snprintf(message, sizeof message, format, pc, lowerWord);
    // Goes into liftRefusal and leaves flowRefusal empty, so the flow sets survive in
    // writeDemoVu1Key and manifestLine prints them before the lift result.
    w.x.liftRefusal = message;
}

// Sends each kind to its writer. The refused-text kinds at the end build the bad word here, and
// those with several forms choose by variant modulo the table size, so any variant is valid.
void writeProgram(DemoVu1Kind kind, Writer& w) {
    DemoRng& r = w.r;
    switch (kind) {
    case DemoVu1Kind::straight: return straight(w);
    case DemoVu1Kind::forwardSkips: return forwardSkips(w);
    case DemoVu1Kind::countedLoop: return countedLoop(w);
    case DemoVu1Kind::nestedLoop: return nestedLoop(w);
    case DemoVu1Kind::belowEntry: return belowEntry(w);
    case DemoVu1Kind::divWaitQ: return divWaitQ(w);
    case DemoVu1Kind::xgkick: return xgkick(w);
    case DemoVu1Kind::flags: return flags(w);
    case DemoVu1Kind::iBitImmediates: return iBitImmediates(w);
    case DemoVu1Kind::vectorLoop: return vectorLoop(w);
    case DemoVu1Kind::twoEnds: return twoEnds(w);
    case DemoVu1Kind::branchIntoDelaySlot: return branchIntoDelaySlot(w);
    case DemoVu1Kind::callOnce: return callOnce(w);
    case DemoVu1Kind::callMany: return callMany(w);
    case DemoVu1Kind::nestedCalls: return nestedCalls(w);
    case DemoVu1Kind::jumpTable: return jumpTable(w);
    case DemoVu1Kind::oldViBypass: return oldViBypass(w);
    case DemoVu1Kind::newViAfterPair: return newViAfterPair(w);
    case DemoVu1Kind::viCombine: return viCombine(w);
    case DemoVu1Kind::sharedCaller: break;  // written by the key, which owns the subroutine
    case DemoVu1Kind::unprovenLoadedJr: return unprovenLoadedJr(w);
    case DemoVu1Kind::twoUnprovenJrs: return twoUnprovenJrs(w);
    case DemoVu1Kind::jalr: return jalr(w);
    case DemoVu1Kind::jalrInDelaySlot: return jalrInDelaySlot(w);
    case DemoVu1Kind::branchWithEBit: return branchWithEBit(w);
    case DemoVu1Kind::independentDelaySlot: return independentDelaySlot(w);
    case DemoVu1Kind::noncanonicalVi: return noncanonicalVi(w);
    case DemoVu1Kind::reservedInCallGraph: return reservedInCallGraph(w);
    case DemoVu1Kind::linkThroughMemory: return linkThroughMemory(w);
    case DemoVu1Kind::upperForms: return upperFormsProgram(w);
    case DemoVu1Kind::hazards: return hazardsProgram(w);
    case DemoVu1Kind::viWrap: return viWrapProgram(w);
    case DemoVu1Kind::specialValues: return specialValuesProgram(w);
    case DemoVu1Kind::flagCommits: return flagCommitsProgram(w);
    case DemoVu1Kind::retailSized: return retailSized(w);
    case DemoVu1Kind::efuOp: {
        static const char* const kEfu[] = {"ESADD", "ERSADD", "ELENG", "ERLENG", "EATANxy", "EATANxz", "ESUM",
                                           "ESQRT", "ERSQRT", "ERCPR", "ESIN", "EATAN", "EEXP"};
        // With 13 names, variant 0 is ESADD, 12 is EEXP and 13 is ESADD again.
        return refusedByText(w, lower(kEfu[w.variant % std::size(kEfu)], {.is = vf(r), .fsf = r.below(4)}), bodyUpper(r),
                             "EFU timing at %04x is not supported by the lifter");
    }
    case DemoVu1Kind::unknownUpper: {
        // All four words are built whichever one is used, so the number of random draws does not
        // depend on the variant. names must stay in the same order as words.
        const std::uint32_t words[] = {upper("FTOI15", {.dest = dest(r), .ft = vf(r), .fs = vf(r)}),
                                       upper("ITOF12", {.dest = dest(r), .ft = vf(r), .fs = vf(r)}),
                                       upper("ITOF15", {.dest = dest(r), .ft = vf(r), .fs = vf(r)}),
                                       upperSpecial(0x30, {.dest = dest(r), .ft = vf(r), .fs = vf(r)})};
        const char* const names[] = {"FTOI15", "ITOF12", "ITOF15", "?ups30"};
        const std::uint32_t k = w.variant % std::size(words);
        // The joined text is used as a printf format, so a name added to the list must not contain
        // a percent sign. The temporary string lives until the call returns.
        return refusedByText(w, bodyLower(r), words[k], ("Unknown upper op: " + std::string(names[k])).c_str());
    }
    case DemoVu1Kind::unknownLower: {
        static const char* const kOps[] = {"RSQRT", "RNEXT", "RGET", "RINIT", "RXOR", "MFP",
                                           "FCEQ",  "FSEQ",  "FSSET", "FSOR", "FMEQ", "FMOR"};
        const char* op = kOps[w.variant % std::size(kOps)];
        LowerFields f{.dest = dest(r), .it = vi(r), .is = vi(r), .fsf = r.below(4), .ftf = r.below(4)};
        // RSQRT reads two VF registers, so the fields are drawn again from vf() and dest is left
        // out.
        if (std::string(op) == "RSQRT") f = {.it = vf(r), .is = vf(r), .fsf = r.below(4), .ftf = r.below(4)};
        return refusedByText(w, lower(op, f), bodyUpper(r), "Unknown lower op at pc %04x: lo=%08x");
    }
    case DemoVu1Kind::viField: {
        // Each form puts a number from 16 to 31 into one VI field, trying id, it and is in turn,
        // while its other register fields hold ordinary numbers.
        const std::uint32_t words[] = {lower("IADD", {.it = vi(r), .is = vi(r), .id = r.between(16, 31)}),
                                       lower("IADDIU", {.it = r.between(16, 31), .is = vi(r), .imm = 3}),
                                       lower("LQ", {.dest = kXyzw, .it = vf(r), .is = r.between(16, 31)}),
                                       lower("MFIR", {.dest = kX, .it = vf(r), .is = r.between(16, 31)}),
                                       lower("ISWR", {.dest = kX, .it = r.between(16, 31), .is = vi(r)})};
        return refusedByText(w, words[w.variant % std::size(words)], bodyUpper(r),
                             "noncanonical VI operand unsupported in native-call graph at %04x");
    }
    case DemoVu1Kind::waitP:
        return refusedByText(w, lower("WAITP"), bodyUpper(r), "EFU timing at %04x is not supported by the lifter");
    case DemoVu1Kind::reservedUpper:
        return refusedByText(w, bodyLower(r), (r.below(1u << 21) << 6) | r.between(0x30, 0x3b),
                             "reserved upper instruction %08x");
    case DemoVu1Kind::reservedLower:
        return refusedByText(w, pick(r, {0x06u, 0x1du, 0x2au, 0x3fu, 0x41u, 0x7fu}) << 25 | r.below(1u << 25),
                             bodyUpper(r), "reserved lower instruction %08x");
    case DemoVu1Kind::sqrt:
        return refusedByText(w, lower("SQRT", {.it = vf(r), .ftf = r.below(4)}), bodyUpper(r),
                             "Unknown lower op at pc %04x: lo=%08x");
    case DemoVu1Kind::ftoi12:
        return refusedByText(w, bodyLower(r), upper("FTOI12", {.dest = kXyzw, .ft = vf(r), .fs = vf(r)}),
                             "Unknown upper op: FTOI12");
    }
    // Reached for sharedCaller, which writeDemoVu1Key must handle before calling here, and for a
    // kind that has no case above.
    throw std::logic_error("no writer for this demo VU1 program kind");
}

// One or two calls of the key's shared subroutine.
void sharedCaller(Writer& w, std::vector<std::string>& returns) {
    w.label("entry");
    w.body(1, 3);
    for (std::uint32_t j = 0, n = w.r.between(1, 2); j < n; ++j) {
        // "shared" is passed without the program's prefix because the subroutine belongs to the
        // whole key, not to this program.
        w.branch("BAL", {.it = kLink}, "shared");
        w.body(1);
        // The full name is stored, as writeDemoVu1Key looks it up directly in the assembler. For
        // the same reason the label is set through w.a, without adding the prefix a second time.
        returns.push_back(w.name("ret" + std::to_string(j)));
        w.a.label(returns.back());
        w.body(1, 3);
    }
    w.end();
}

}  // namespace

// Pads to four hex digits but does not cut longer values: 0x40 gives "0040" and 0x12345 gives
// "12345".
std::string hex4(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

const char* demoVu1KindName(DemoVu1Kind kind) {
    // Indexed by the enumerator's value, so the names must stand in the order of DemoVu1Kind,
    // which is not the order of the cases in writeProgram. A new kind needs its name at the
    // matching place.
    static const char* const kNames[] = {
        "straight", "forwardSkips", "countedLoop", "nestedLoop", "belowEntry", "divWaitQ", "xgkick", "flags",
        "iBitImmediates", "vectorLoop", "twoEnds", "branchIntoDelaySlot", "callOnce", "callMany", "nestedCalls",
        "jumpTable", "oldViBypass", "newViAfterPair", "viCombine", "sharedCaller", "unprovenLoadedJr",
        "twoUnprovenJrs", "jalr", "jalrInDelaySlot", "branchWithEBit", "independentDelaySlot", "noncanonicalVi",
        "reservedInCallGraph", "linkThroughMemory", "efuOp", "waitP", "reservedUpper", "reservedLower", "sqrt",
        "ftoi12", "upperForms", "hazards", "viWrap", "specialValues", "flagCommits", "retailSized", "unknownUpper",
        "unknownLower", "viField"};
    return kNames[static_cast<std::size_t>(kind)];
}

DemoVu1Key writeDemoVu1Key(const std::vector<DemoVu1Kind>& kinds, DemoRng& rng, const std::vector<std::uint32_t>& variants) {
    DemoVu1Key key;
    VuAssembler a;
    // Sized once, before the writers are made: each writer fills its record in place, and growing
    // the vector later would move the records away from it.
    key.programs.resize(kinds.size());
    key.written.resize(kinds.size());

    // The shared subroutine comes first, below the entries of the programs that call it.
    DemoVu1Program shared;
    Writer sharedWriter{a, rng, "", shared, key.shared, {}};
    std::optional<std::uint32_t> sharedJr;
    if (std::count(kinds.begin(), kinds.end(), DemoVu1Kind::sharedCaller) > 0) {
        a.label("shared");
        sharedWriter.body(1, 4);
        // The return sites are not known yet, so the JR gets no labels here. Each calling program
        // adds its own to its record below.
        sharedJr = sharedWriter.jump(kLink, {});
    }

    std::vector<Writer> writers;
    std::vector<std::vector<std::string>> sharedReturns(kinds.size());
    writers.reserve(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // Leaves a gap of 0 to 24 bytes in steps of one pair, so programs do not always follow
        // each other directly.
        a.pc += 8 * rng.below(4);  // a few unused pairs between programs
        writers.push_back(Writer{a, rng, "p" + std::to_string(i) + "_", key.programs[i], key.written[i], {}});
        Writer& w = writers.back();
        // A short or empty variants list is allowed; programs past its end get variant 0.
        w.variant = i < variants.size() ? variants[i] : 0;
        w.x.kind = demoVu1KindName(kinds[i]);
        if (kinds[i] == DemoVu1Kind::sharedCaller) {
            // Set by hand because the subroutine and its JR were written through sharedWriter,
            // into a different record.
            w.x.callGraph = true;
            sharedCaller(w, sharedReturns[i]);
        } else {
            writeProgram(kinds[i], w);
        }
    }
    key.codeEnd = a.pc;
    // Has to come after the last program, since branches may name labels written later, and before
    // the address lookups in the loop below.
    a.resolve();

    for (std::size_t i = 0; i < kinds.size(); ++i) {
        DemoVu1Program& x = key.programs[i];
        x.entryPc = a.address(writers[i].name("entry"));
        // A refused program keeps its entry address and refusal text but loses the flow sets
        // gathered while it was written, and no JR targets are added.
        if (!x.flowRefusal.empty()) {
            x.reachable.clear();
            x.delaySlots.clear();
            x.ends.clear();
            continue;
        }
        for (const auto& [jr, labels] : writers[i].jrLabels)
            for (const std::string& label : labels) x.jrTargets[jr].insert(a.address(label));
        // The subroutine counts as part of each program that calls it, but the JR gets only that
        // program's return sites. If p0_ calls twice and p1_ once, the same JR has two targets in
        // one record and one in the other. sharedJr is set whenever this case occurs.
        if (kinds[i] == DemoVu1Kind::sharedCaller) {
            x.reachable.insert(shared.reachable.begin(), shared.reachable.end());
            x.delaySlots.insert(shared.delaySlots.begin(), shared.delaySlots.end());
            for (const std::string& label : sharedReturns[i]) x.jrTargets[*sharedJr].insert(a.address(label));
        }
    }
    key.image = std::move(a.image);
    return key;
}

std::string DemoVu1Program::manifestLine() const {
    auto pcs = [](const std::set<std::uint32_t>& set) {
        std::string text;
        for (std::uint32_t pc : set) text += (text.empty() ? "" : ",") + hex4(pc);
        return text.empty() ? std::string("-") : text;
    };
    // Joins addresses 8 bytes apart into a range that ends at its last pair, not after it: {0x100,
    // 0x108, 0x110, 0x120} gives "0100-0110,0120". The inner while moves the iterator on, so the
    // for has no step of its own.
    auto ranges = [](const std::set<std::uint32_t>& set) {
        std::string text;
        for (auto it = set.begin(); it != set.end();) {
            const std::uint32_t first = *it;
            std::uint32_t last = first;
            while (++it != set.end() && *it == last + 8) last = *it;
            text += (text.empty() ? "" : ",") + hex4(first) + (last != first ? "-" + hex4(last) : "");
        }
        return text;
    };
    std::string line = functionName + " key=" + imageKey + " range=" + hex4(entryPc) + "-" + hex4(endPc) + " kind=" + kind;
    // A flow refusal ends the line here, because the sets printed below are empty for such a
    // program.
    if (!flowRefusal.empty()) return line + " flow=refused " + flowRefusal;
    line += std::string(" flow=ok graph=") + (callGraph ? "yes" : "no") + " reach=" + ranges(reachable) +
            " delay=" + pcs(delaySlots) + " ends=" + pcs(ends) + " jr=";
    // JRs are separated by semicolons and their targets by slashes, as in
    // "0130:0050/0070;0158:0090". A program without recorded targets gets "-".
    std::string jr;
    for (const auto& [pc, targets] : jrTargets) {
        std::string list;
        for (std::uint32_t t : targets) list += (list.empty() ? "" : "/") + hex4(t);
        jr += (jr.empty() ? "" : ";") + hex4(pc) + ":" + list;
    }
    line += jr.empty() ? "-" : jr;
    return line + (liftRefusal.empty() ? " lift=ok" : " lift=refused " + liftRefusal);
}

}  // namespace korvo::demo
