/*
 * Turns one decoded VU pair whose lower half is no branch into lines of C++ text. emitVuPair
 * drives it: it decides whether a VF register must be copied first, takes the upper text from
 * emitVuUpper and the lower text from lowerStatement or immediateLoad, then appends copy, upper,
 * flag commit and lower in that order. The two halves of a pair run side by side on the VU but one
 * after the other here, and the copy and the renaming in the lower text make up for that. The
 * context is only read, and nothing is kept between calls.
 */
#include "lift/vu1/emit_lower.h"

#include "lift/vu1/emit_upper.h"
#include "lift/vu1/jr_proof.h"
#include "lift/vu1/lift_common.h"
#include "lift/vu1/vu_effects.h"

#include <cmath>
#include <cstring>

namespace korvo::vu1 {

namespace {

using Op = VuLowerOp;

std::string vi(std::uint32_t reg) { return formatString("vi[%u]", reg); }
// The parentheses keep a negative offset readable as an operand: register 2 with -16 gives vi[2] +
// (-16).
std::string viOffset(std::uint32_t reg, std::int32_t imm) { return formatString("vi[%u] + (%d)", reg, imm); }

// A lower write to VF register it; VF0 is the constant (0, 0, 0, 1) and takes nothing.
std::string writeVf(const VuLowerFields& f, const std::string& expression) {
    return f.it == 0 ? std::string() : emitVuMaskedWrite(formatString("vf[%u]", f.it), expression, f.dest);
}

// The guard is settled by the emitted constant: register 0 gives if (0 != 0), so VI0 stays
// untouched without a special case here.
std::string viStep(std::uint32_t reg, char sign) {
    return formatString("if (%u != 0) vi[%u] = vl::i16(vi[%u] %c 1);", reg, reg, reg, sign);
}

// The lane ILW and ILWR read: the first of x, y, z in dest, else w.
int integerLoadLane(std::uint32_t dest) {
    for (std::uint32_t lane = 0; lane < 3; ++lane)
        if (dest & vuLaneBit(lane)) return static_cast<int>(lane);
    // Also the answer for an empty dest. With y and w both set, the loop stops at y and gives 1.
    return 3;
}

std::string aluStatement(const VuLowerFields& f) {
    // The register forms share one argument list (id, id, is, it), so each format must take those
    // four in that order; IADDI writes it instead and returns on its own. AND and OR need no
    // vl::i16, since two sign-extended operands give a sign-extended result. Empty text makes
    // lowerStatement refuse the operation.
    const char* format = nullptr;
    switch (f.operation) {
    case Op::IADD: format = "if (%u != 0) vi[%u] = vl::i16(vi[%u] + vi[%u]);"; break;
    case Op::ISUB: format = "if (%u != 0) vi[%u] = vl::i16(vi[%u] - vi[%u]);"; break;
    case Op::IAND: format = "if (%u != 0) vi[%u] = vi[%u] & vi[%u];"; break;
    case Op::IOR: format = "if (%u != 0) vi[%u] = vi[%u] | vi[%u];"; break;
    case Op::IADDI: return formatString("if (%u != 0) vi[%u] = vl::i16(vi[%u] + (%d));", f.it, f.it, f.is, f.imm);
    default: return {};
    }
    return formatString(format, f.id, f.id, f.is, f.it);
}

// Empty text with written = false: an operation this side does not write.
std::string specialStatement(const VuLowerFields& f, bool& written) {
    // For the store helpers alone. writeVf hands f.dest to emitVuMaskedWrite, which converts it
    // itself, so giving it this mask would convert twice.
    const std::uint32_t lanes = vuToRuntimeLanes(f.dest);
    switch (f.operation) {
    case Op::MOVE: return writeVf(f, formatString("vf[%u]", f.is));
    case Op::MR32: return writeVf(f, formatString("vl::mr32(vf[%u])", f.is));
    // The load uses the address from before the step. The step is emitted even when a VF0 target
    // or an empty dest leaves no load text.
    case Op::LQI: {
        const std::string load = writeVf(f, vuLqAddressText(vi(f.is)));
        return load + (load.empty() ? "" : " ") + viStep(f.is, '+');
    }
    case Op::SQI: return emitVuStoreQ(lanes, vi(f.it), formatString("vf[%u]", f.is)) + " " + viStep(f.it, '+');
    // The step comes first, so the load sees the lowered address: with 10 in the base register it
    // reads at 9.
    case Op::LQD: {
        const std::string load = writeVf(f, vuLqAddressText(vi(f.is)));
        return viStep(f.is, '-') + (load.empty() ? "" : " ") + load;
    }
    case Op::SQD: return viStep(f.it, '-') + " " + emitVuStoreQ(lanes, vi(f.it), formatString("vf[%u]", f.is));
    // The braces keep di and qv local, so two divisions can share one enclosing block. fsf picks
    // the lane of is and ftf the lane of it. The quotient is handed to queueQAt together with cyc
    // and is not assigned to c.st.q here.
    case Op::DIV:
        return formatString(
            "{ uint32_t di = 0; const float qv = vl::div(vl::lane<%u>(vf[%u]), vl::lane<%u>(vf[%u]), di); "
            "vl::LiftAccess::queueQAt(c, cyc, qv, 7u, di); }",
            f.fsf, f.is, f.ftf, f.it);
    // Empty text with written still true: accepted as needing no statement, unlike the default
    // case.
    case Op::WAITQ:
    case Op::WAITP: return {};
    // Keeps the low 16 bits of the lane and sign-extends them: lane bits 0x0001FFFF give -1.
    case Op::MTIR:
        return formatString(
            "if (%u != 0) vi[%u] = static_cast<int32_t>(static_cast<int16_t>(vl::bits<%u>(vf[%u]) & 0xFFFF));", f.it,
            f.it, f.fsf, f.is);
    // The sign-extended value fills all four lanes, and the masked write then picks those in dest.
    case Op::MFIR:
        return writeVf(f, formatString("_mm_castsi128_ps(_mm_set1_epi32(static_cast<int32_t>("
                                       "static_cast<int16_t>(vi[%u] & 0xFFFF))))",
                                       f.is));
    case Op::ILWR:
        return formatString("if (%u != 0) vi[%u] = ", f.it, f.it) +
               vuIlwAddressText(vi(f.is), integerLoadLane(f.dest)) + ";";
    case Op::ISWR: return emitVuStoreI(lanes, vi(f.is), vi(f.it));
    case Op::XTOP: return formatString("if (%u != 0) vi[%u] = static_cast<int32_t>(c.st.top & 0x3FFu);", f.it, f.it);
    case Op::XITOP: return formatString("if (%u != 0) vi[%u] = static_cast<int32_t>(c.st.itop & 0x3FFu);", f.it, f.it);
    case Op::XGKICK: return formatString("vl::LiftAccess::xgkickAt(c, cyc, vi[%u] & 0x3FF);", f.is);
    default: written = false; return {};
    }
}

std::string otherStatement(const VuLowerFields& f, bool& written) {
    const std::uint32_t lanes = vuToRuntimeLanes(f.dest);
    switch (f.operation) {
    case Op::LQ: return writeVf(f, vuLqAddressText(viOffset(f.is, f.imm)));
    // The base register is it here but is for ISW below, where it names the stored value.
    case Op::SQ: return emitVuStoreQ(lanes, viOffset(f.it, f.imm), formatString("vf[%u]", f.is));
    case Op::ILW:
        return formatString("if (%u != 0) vi[%u] = ", f.it, f.it) +
               vuIlwAddressText(viOffset(f.is, f.imm), integerLoadLane(f.dest)) + ";";
    case Op::ISW: return emitVuStoreI(lanes, viOffset(f.is, f.imm), vi(f.it));
    case Op::IADDIU:
    case Op::ISUBIU:
        // imm15 is printed unsigned, so the direction comes from the operator alone.
        return formatString("if (%u != 0) vi[%u] = vl::i16(vi[%u] %c (%u));", f.it, f.it, f.is,
                            f.operation == Op::IADDIU ? '+' : '-', f.imm15);
    case Op::FCSET: return formatString("vl::LiftAccess::fcsetAt(c, cyc, 0x%06xu);", f.imm24);
    case Op::FCAND: return formatString("vi[1] = ((c.st.clip & 0x%06xu) != 0) ? 1 : 0;", f.imm24);
    // Gives 1 only when clip flags and immediate together fill all 24 bits: clip 0xFFFFC0 passes
    // with 0x00003F but not with 0x00001F.
    case Op::FCOR: return formatString("vi[1] = ((c.st.clip | 0x%06xu) == 0xFFFFFFu) ? 1 : 0;", f.imm24);
    // The sync precedes the read because in queue mode FMAC results go to fq through flagsPush and
    // not straight into c.st.
    case Op::FSAND:
        return formatString(
            "vl::LiftAccess::flagsSync(c, fq, cyc); if (%u != 0) vi[%u] = static_cast<int32_t>((c.st.status & "
            "0xFFFu) & 0x%03xu);",
            f.it & 15, f.it & 15, f.imm12);
    case Op::FMAND:
        // The MAC flags reach bit 15, so the result is sign-extended like every other VI write.
        return formatString(
            "vl::LiftAccess::flagsSync(c, fq, cyc); if (%u != 0) vi[%u] = vl::i16(static_cast<int32_t>(c.st.mac & "
            "(vi[%u] & 0xFFFF)));",
            f.it, f.it, f.is);
    case Op::FCGET:
        return formatString("if (%u != 0) vi[%u] = static_cast<int32_t>(c.st.clip & 0x0FFFu);", f.it & 15, f.it & 15);
    default: written = false; return {};
    }
}

std::string lowerStatement(const VuLowerFields& f, std::uint32_t lowerWord, std::uint32_t pc) {
    bool written = true;
    std::string text;
    switch (f.kind) {
    case VuLowerKind::integerAlu:
        text = aluStatement(f);
        written = !text.empty();
        break;
    case VuLowerKind::special: text = specialStatement(f, written); break;
    case VuLowerKind::other: text = otherStatement(f, written); break;
    }
    // Tested before the VI operands, so a pair with both problems reports the unknown operation.
    if (!written) throwRuntimeError(formatString("Unknown lower op at pc %04x: lo=%08x", pc, lowerWord));
    // The statements index the 16 VI registers with the raw fields; FSAND and FCGET mask theirs.
    if (f.operation != Op::FSAND) checkCanonicalViOperands(vuLowerEffects(f), pc);
    return text;
}

// The bits are reread as a float only for the trailing note, so 0x3f800000 ends in "// 1". That
// note runs to the end of the line, so nothing may be appended to this text. NaN is spelled out
// because printf may show its sign on some platforms.
std::string immediateLoad(std::uint32_t lowerWord) {
    float value;
    std::memcpy(&value, &lowerWord, sizeof value);
    const std::string shown = std::isnan(value) ? std::string("nan") : formatString("%g", static_cast<double>(value));
    return formatString("i_reg = vl::normf(f32(0x%08xu)); // ", lowerWord) + shown;
}

// The VF registers the lower instruction reads, as far as a copy of the upper destination
// can matter to it.
bool lowerReadsVf(const VuLowerFields& f, std::uint32_t reg) {
    switch (f.operation) {
    case Op::SQ:
    case Op::MOVE:
    case Op::MR32:
    case Op::SQI:
    case Op::SQD:
    case Op::MTIR: return f.is == reg;
    case Op::DIV:
    case Op::RSQRT: return f.is == reg || f.it == reg;
    case Op::SQRT: return f.it == reg;
    default: return false;
    }
}

// Covers both halves writing one register: emitVuPair then sends the lower result into the copy,
// and the upper result stands.
bool lowerWritesVf(const VuLowerFields& f, std::uint32_t reg) {
    return writesVuLowerVf(f.operation) && f.dest != 0 && f.it == reg;
}

// Every occurrence of from in text replaced by to, left to right.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // Searching on from behind the inserted text ends the loop even if to contained from. The
    // closing bracket in the caller's from keeps vf[1] from matching inside vf[12].
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}


}  // namespace

// Each form clears fl.pending, so a result is handed on once. An unobserved pair drops its mac and
// gathers only its cur and extra bits in stk; the next observed pair adds stk to its own push and
// resets it. The last form leaves stk out, since without unobserved pairs nothing fills it.
std::string vuFlagCommitLine(const VuEmitContext& context, std::uint32_t pc) {
    if (!context.flagQueueMode)
        return "    if (fl.pending) { fl.pending = false; lastMac = fl.mac; lastCur = fl.cur; "
               "sticky6 |= fl.cur | fl.extra; anyFmac = true; }";
    if (context.unobservedFlagPcs.count(pc))
        return "    if (fl.pending) { fl.pending = false; stk |= fl.cur | fl.extra; }";
    if (!context.unobservedFlagPcs.empty())
        return "    if (fl.pending) { fl.pending = false; "
               "vl::LiftAccess::flagsPush(c, fq, cyc, fl.mac, fl.cur, fl.extra | stk); stk = 0; }";
    return "    if (fl.pending) { fl.pending = false; "
           "vl::LiftAccess::flagsPush(c, fq, cyc, fl.mac, fl.cur, fl.extra); }";
}

bool writesVuLowerVf(VuLowerOp op) {
    switch (op) {
    case Op::LQ:
    case Op::MOVE:
    case Op::MR32:
    case Op::LQI:
    case Op::LQD:
    case Op::MFIR: return true;
    default: return false;
    }
}

std::uint32_t upperVfDestination(const VuUpperFields& u) {
    if (u.dest == 0) return 0;
    if (u.special) {
        if (u.operation == VuUpperOp::none) return 0;
        const VuUpperFamily family = vuUpperOpInfo(u.operation).family;
        // Special words outside these families write no VF register, and the 0 returned for them
        // spares emitVuPair the copy.
        const bool writesFt =
            family == VuUpperFamily::itof || family == VuUpperFamily::ftoi || family == VuUpperFamily::abs;
        return writesFt ? u.ft : 0;
    }
    return u.fd;
}

std::string vuLqAddressText(const std::string& address) { return "vl::lq(mem, " + address + ")"; }

std::string vuIlwAddressText(const std::string& address, int lane) {
    return "vl::ilw(mem, " + address + formatString(", %d)", lane);
}

std::string emitVuStoreQ(std::uint32_t mask, const std::string& address, const std::string& value) {
    return formatString("vl::sq<0x%x, false>(c, mem, ", mask) + address + ", " + value + ", 0u);";
}

std::string emitVuStoreI(std::uint32_t mask, const std::string& address, const std::string& value) {
    return formatString("vl::isw<0x%x, false>(c, mem, ", mask) + address + ", " + value + ", 0u);";
}

void emitVuPair(const VuEmitContext& context, const VuUpperFields& upper, const VuLowerFields& lower,
                std::uint32_t lowerWord, bool iBit, std::uint32_t pc, std::vector<std::string>& lines) {
    const std::uint32_t written = upperVfDestination(upper);
    // An ADD into vf[5] beside an SQ of vf[5] needs the copy: the store then writes shadow_vf, the
    // value from before the ADD.
    const bool copy = written != 0 && (lowerReadsVf(lower, written) || lowerWritesVf(lower, written));
    if (copy) lines.push_back(formatString("    shadow_vf = vf[%u];", written));

    std::string upperText;
    {
        const auto table = context.normalLanesByPc.find(pc);
        // The scope ends with this block, before the lower text is built. A pair without a table
        // installs null, and vuOperandText then wraps its operands in norm().
        const VuNormalLanesScope scope(table == context.normalLanesByPc.end() ? nullptr : &table->second);
        upperText = emitVuUpper(upper);
    }

    // Built before the upper line is appended, so a refusal here leaves at most the copy line
    // behind.
    std::string lowerText = iBit ? immediateLoad(lowerWord) : lowerStatement(lower, lowerWord, pc);
    if (copy) lowerText = replaceAll(lowerText, formatString("vf[%u]", written), "shadow_vf");

    if (!upperText.empty()) lines.push_back("    " + upperText);
    // Keyed on the text, so an FMAC into VF0, written as (void)fmac<...>, is committed too, while
    // MINI and FTOI are not.
    if (upperText.find("fmac<") != std::string::npos) lines.push_back(vuFlagCommitLine(context, pc));
    if (!lowerText.empty()) lines.push_back("    " + lowerText);
}

}  // namespace korvo::vu1
