/*
 * Writes the C++ statement for one decoded upper instruction. emitVuUpper sorts by family: FMACs
 * go to fmacStatement, MAX and MINI to minMaxStatement, and the others are written in place. VF
 * and accumulator writes end in emitVuMaskedWrite, while operands that may need normalising pass
 * through vuOperandText. That function consults the thread's currentNormalLanes, so a caller that
 * knows something about the lanes installs its table before the call.
 */
#include "lift/vu1/emit_upper.h"

#include "lift/vu1/lift_common.h"

namespace korvo::vu1 {

// Per thread, so emissions running side by side do not see each other's table. A new thread starts
// with null, which makes vuOperandText normalise.
thread_local const VuNormalLanes* currentNormalLanes = nullptr;

namespace {

// The runtime's operation name of an FMAC family; null for the families that are no FMAC.
const char* fmacOperationName(VuUpperFamily family) {
    switch (family) {
    case VuUpperFamily::add: return "Add";
    case VuUpperFamily::sub: return "Sub";
    case VuUpperFamily::mul: return "Mul";
    case VuUpperFamily::madd: return "MAdd";
    case VuUpperFamily::msub: return "MSub";
    default: return nullptr;
    }
}

std::string vf(std::uint32_t reg) { return formatString("vf[%u]", reg); }

// A write to VF register reg. VF0 is the constant (0, 0, 0, 1), so nothing is stored there;
// an FMAC into it still runs for its flags.
std::string writeVf(std::uint32_t reg, const std::string& expression, std::uint32_t dest, bool fmac) {
    if (reg != 0) return emitVuMaskedWrite(vf(reg), expression, dest);
    if (!fmac || dest == 0) return {};
    return "(void)" + expression + ";";
}

// The rotated operands of the outer product: fs as y, z, x, w and ft as z, x, y, w.
std::string outerOperands(const VuUpperFields& u) {
    // All four lanes are requested because the shuffles move them: result x needs y of fs and z of
    // ft, so dest does not tell which source lanes are read.
    const std::string s = vuOperandText(u.fs, 15), t = vuOperandText(u.ft, 15);
    return "_mm_shuffle_ps(" + s + ", " + s + ", _MM_SHUFFLE(3, 0, 2, 1)), _mm_shuffle_ps(" + t + ", " + t +
           ", _MM_SHUFFLE(3, 1, 0, 2))";
}

std::string fmacStatement(const VuUpperFields& u, const VuUpperOpInfo& info, const char* operation) {
    std::string second;
    switch (info.operand) {
    case VuUpperOperand::broadcast:
        // A broadcast reads a single lane of ft, so that lane alone decides about norm: with bc 3
        // and w known normal the text is bc<3>(vf[7]), whatever the other lanes hold.
        second = formatString("bc<%d>(", static_cast<int>(u.bc)) + vuOperandText(u.ft, vuLaneBit(u.bc)) + ")";
        break;
    case VuUpperOperand::vector: second = vuOperandText(u.ft, u.dest); break;
    case VuUpperOperand::q: second = "splat(c.st.q)"; break;
    case VuUpperOperand::i: second = "splat(i_reg)"; break;
    case VuUpperOperand::outer: break;
    case VuUpperOperand::none: throwRuntimeError("Unknown upper op: " + u.mnemonic);
    }
    const std::string operands =
        info.operand == VuUpperOperand::outer ? outerOperands(u) : vuOperandText(u.fs, u.dest) + ", " + second;
    // dest stays in VU order here; only the blend mask is converted. vuStatementProducesFlags
    // parses this shape and emitVuPair searches for "fmac<", so a change of spelling must reach
    // both.
    const std::string expression = formatString("fmac<%s, %u>(", operation, u.dest) + operands + ", acc, fl)";
    // The accumulator forms are the special words among the FMAC operations.
    if (info.special) return emitVuMaskedWrite("acc", expression, u.dest);
    return writeVf(u.fd, expression, u.dest, true);
}

std::string minMaxStatement(const VuUpperFields& u, const VuUpperOpInfo& info, bool maximum) {
    std::string second;
    switch (info.operand) {
    // MAX and MINI take the raw register, without norm.
    case VuUpperOperand::vector: second = vf(u.ft); break;
    case VuUpperOperand::i: second = "splat(i_reg)"; break;
    case VuUpperOperand::broadcast: second = formatString("bc<%d>(vf[%u])", static_cast<int>(u.bc), u.ft); break;
    default: throwRuntimeError("Unknown upper op: " + u.mnemonic);
    }
    return writeVf(u.fd, formatString("vuMinMaxV(vf[%u], ", u.fs) + second + (maximum ? ", true)" : ", false)"),
                   u.dest, false);
}

}  // namespace

std::string vuOperandText(std::uint32_t reg, std::uint32_t lanes) {
    if (currentNormalLanes != nullptr && reg != 0) {
        const auto found = currentNormalLanes->find(reg);
        const std::uint32_t known = found == currentNormalLanes->end() ? 0 : found->second;
        // One unknown lane among those requested is enough for norm: x and y wanted with only x
        // known gives norm(vf[N]).
        if ((lanes & ~known) == 0) return vf(reg);
    }
    return formatString("norm(vf[%u])", reg);
}

std::string emitVuMaskedWrite(const std::string& destination, const std::string& expression, std::uint32_t dest) {
    const std::uint32_t lanes = vuToRuntimeLanes(dest);
    if (lanes == 0) return {};
    if (lanes == 15) return destination + " = " + expression + ";";
    // The destination appears twice, as the target and as the source of the lanes that are kept.
    // When emitVuPair renames a lower write, both must change together.
    return destination + formatString(" = blend<0x%x>(", lanes) + destination + ", " + expression + ");";
}

std::string emitVuUpper(const VuUpperFields& u) {
    using Op = VuUpperOp;
    if (u.operation == Op::none) throwRuntimeError("Unknown upper op: " + u.mnemonic);
    const VuUpperOpInfo& info = vuUpperOpInfo(u.operation);
    if (const char* operation = fmacOperationName(info.family)) return fmacStatement(u, info, operation);
    switch (u.operation) {
    case Op::NOP: return {};
    case Op::CLIP:
        return formatString("vl::LiftAccess::clipAt(c, cyc, vl::clipFlags(vf[%u], bc<3>(vf[%u])) & 0x3F);", u.fs, u.ft);
    // FTOI takes a float and goes through vuOperandText. ITOF below reads integer bits, which
    // normalising as a float could alter, so its operand stays raw. The factor is 2 to the number
    // of fraction bits, 16 for four.
    case Op::FTOI0: return writeVf(u.ft, "vuFtoiV(" + vuOperandText(u.fs, u.dest) + ", 1.0f)", u.dest, false);
    case Op::FTOI4: return writeVf(u.ft, "vuFtoiV(" + vuOperandText(u.fs, u.dest) + ", 16.0f)", u.dest, false);
    case Op::ITOF0: return writeVf(u.ft, formatString("vuItofV(vf[%u], 1.0f)", u.fs), u.dest, false);
    case Op::ITOF4: return writeVf(u.ft, formatString("vuItofV(vf[%u], 16.0f)", u.fs), u.dest, false);
    case Op::ABS: return writeVf(u.ft, formatString("vabs(vf[%u])", u.fs), u.dest, false);
    default: break;
    }
    if (info.family == VuUpperFamily::max || info.family == VuUpperFamily::mini)
        return minMaxStatement(u, info, info.family == VuUpperFamily::max);
    // FTOI12, FTOI15, ITOF12 and ITOF15.
    throwRuntimeError("Unknown upper op: " + u.mnemonic);
}

}  // namespace korvo::vu1
