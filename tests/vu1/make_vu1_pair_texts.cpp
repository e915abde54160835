// Writes every emitting statement form of pair_forms.cpp as one small lifted function, framed
// as a lifted program frames its body, into one C++ text: the tests compile it against the
// demo game's stand-in runtime header and run it.
//
// Usage: make_vu1_pair_texts OUTPUT.cpp

#include "lift/vu1/source_texts.h"
#include "pair_forms.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using korvo::vu1::VuPairForm;

// Wraps one form's statements in text that loads the run state into locals and stores it back
// afterwards. The locals' names are fixed by what the statements use, so a rename here has to
// match the emitter.
void writeFunction(std::ostream& out, const VuPairForm& form, const std::vector<std::string>& body, int index) {
    const bool queue = form.context.flagQueue;
    char name[32];
    std::snprintf(name, sizeof name, "vu1_pair_%03d", index);
    out << "// " << form.name << "\n"
        << "void " << name << "(vl::Run &c)\n"
        << "{\n"
        << "    using namespace vl;\n"
        << "    alignas(16) V vf[32];\n"
        << "    for (int i = 0; i < 32; ++i) vf[i] = _mm_loadu_ps(c.st.vf[i]);\n"
        << "    int32_t vi[16];\n"
        << "    for (int i = 0; i < 16; ++i) vi[i] = c.st.vi[i];\n"
        << "    V acc = _mm_loadu_ps(c.st.acc);\n"
        << "    V shadow_vf = _mm_setzero_ps();\n"
        << "    float i_reg = c.st.i;\n"
        << "    Flags fl{ c.st.status & 0xFu, c.st.mac, (c.st.status >> 6) & 0x3Fu };\n";
    // Flags travel one of two ways: through these locals, which the closing lines fold into
    // status, or through a queue entered before the body and left after it. A form gets exactly
    // one of them.
    if (!queue) out << "    uint32_t lastMac = 0, lastCur = 0, sticky6 = 0; bool anyFmac = false;\n";
    out << "    uint8_t *mem = c.mem;\n"
        << "    uint64_t cyc = vl::LiftAccess::cycle(c), hz = 0;\n";
    if (queue) out << "    vl::LiftAccess::FlagQueue fq; vl::LiftAccess::flagsEnter(c, fq);\n";
    if (!form.context.unobserved.empty()) out << "    uint32_t stk = 0;\n";
    for (const std::string& line : body) out << line << "\n";
    if (queue) out << "    vl::LiftAccess::flagsLeave(c, fq, cyc);\n";
    // The raw vi values are exported before the write-back narrows them to 16 bits, so a local
    // that has drifted out of range, such as 40000, is still visible to a caller.
    out << "    for (int i = 0; i < 16; ++i) vu1PairViLocals[i] = vi[i];\n"
        << "    vl::LiftAccess::leave(c, cyc + 1, hz, false, 0, 0);\n"
        << "    for (int i = 1; i < 32; ++i) _mm_storeu_ps(c.st.vf[i], vf[i]);\n"
        << "    c.st.vf[0][0] = 0.0f; c.st.vf[0][1] = 0.0f; c.st.vf[0][2] = 0.0f; c.st.vf[0][3] = 1.0f;\n"
        << "    for (int i = 1; i < 16; ++i) c.st.vi[i] = static_cast<int16_t>(vi[i]);\n"
        << "    c.st.vi[0] = 0;\n"
        << "    _mm_storeu_ps(c.st.acc, acc);\n"
        << "    c.st.i = i_reg;\n";
    if (!queue)
        out << "    if (anyFmac) { c.st.mac = lastMac; "
               "c.st.status = (c.st.status & 0xFF0u) | lastCur | (sticky6 << 6); }\n";
    out << "}\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_vu1_pair_texts OUTPUT.cpp\n";
        return 2;
    }
    std::ofstream out(argv[1]);
    // The texts open as the lift driver's do, with its prologue.
    out << "// Written by make_vu1_pair_texts: one function per statement form of an instruction pair.\n"
        << korvo::vu1::vu1TextPrologue() << "\n"
        << "#include \"vu1_pair_functions.h\"\n\n"
        << "int32_t vu1PairViLocals[16];\n\n";
    std::string table;
    int index = 0;
    for (const VuPairForm& form : korvo::vu1::vuPairForms()) {
        // A form expected to fail takes no index, so the function numbers stay dense and match the
        // final count.
        if (!form.error.empty()) continue;
        std::string error;
        const std::vector<std::string> body = korvo::vu1::emitVuPairForm(form, error);
        // Here the form was expected to emit, so an error stops the run with a failing exit code,
        // although part of the output may already be written.
        if (!error.empty()) {
            std::cerr << form.name << ": " << error << "\n";
            return 1;
        }
        writeFunction(out, form, body, index);
        char row[64];
        // The row repeats the name format of writeFunction; the two must change together or the
        // table names functions that do not exist.
        std::snprintf(row, sizeof row, "    {%d, vu1_pair_%03d},\n", index, index);
        table += row;
        ++index;
    }
    // The table follows the functions because it needs their definitions. The extern gives the
    // const objects external linkage, which they would otherwise lack.
    out << "extern const VuPairFunction kVuPairFunctions[] = {\n" << table << "};\n"
        << "extern const std::size_t kVuPairFunctionCount = " << index << ";\n";
    // Closing first flushes the buffer, so a write that fails late, or a file that never opened,
    // still shows in the exit code.
    out.close();
    return out ? 0 : 1;
}
