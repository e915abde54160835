// Lifts every program of the demo executable that the demo does not list as refused, three
// ways (as the lift driver does, without static regions, without the timing trims), into
// three C++ texts that the tests compile against the stand-in runtime and run. A program that
// fails to lift fails the build.
//
// Usage: make_vu1_program_texts SCRATCH_DIR SELECTED.cpp UNSELECTED.cpp UNTRIMMED.cpp

#include "lift/vu1/control_flow.h"
#include "lift/vu1/program_emitter.h"
#include "lift/vu1/program_table.h"
#include "lift/vu1/source_texts.h"
#include "tests/vu1/demo_images.h"

#include <exception>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using namespace korvo::vu1;

// The texts open as the lift driver's do, with its prologue.
std::string textHead() {
    return "// Written by make_vu1_program_texts: the demo executable's VU1 programs, lifted.\n" + vu1TextPrologue() +
           "\n#include \"tests/vu1/lifted_programs.h\"\n\n";
}

struct Variant {
    const char* table;
    const char* suffix;
    bool selected;
    VuEmitOptions options;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: make_vu1_program_texts SCRATCH_DIR SELECTED.cpp UNSELECTED.cpp UNTRIMMED.cpp\n";
        return 2;
    }
    const Variant variants[3] = {{"kLiftedVu1Selected", "", true, {}},
                                 {"kLiftedVu1Unselected", "_unselected", false, {}},
                                 {"kLiftedVu1Untrimmed", "_untrimmed", true, {.trimTiming = false}}};
    try {
        const Vu1ImageSet images = test::loadDemoImages(argv[1]);
        const auto& expected = test::demoExecutable().vu1Programs;
        std::string texts[3], tables[3];
        std::size_t count = 0;
        std::string fault;
        for (std::uint32_t i = 0; i < kVu1ProgramCount; ++i) {
            if (!expected[i].flowRefusal.empty() || !expected[i].liftRefusal.empty()) continue;
            const Vu1Program& program = kVu1Programs[i];
            const std::vector<std::uint8_t>& image = images.images.at(program.imageKey);
            const Vu1Flow flow = discoverVu1Flow(image, program.entryPc);
            for (int v = 0; v < 3; ++v) {
                const std::string name = program.functionName + std::string(variants[v].suffix);
                texts[v] += emitVu1Program(image, program.entryPc, name, variants[v].selected, flow,
                                           variants[v].options) + "\n\n";
                tables[v] += "    {" + std::to_string(i) + "u, " + name + "},\n";
            }
            ++count;
            if (fault.empty() && flow.callGraph && !flow.callGraph->jrTargets.empty()) {
                // Every JR "proven" to reach only a PC no program starts at.
                Vu1Flow broken = flow;
                for (auto& [jr, targets] : broken.callGraph->jrTargets) targets = {0x3ff8};
                broken.reachablePcs.push_back(0x3ff8);
                fault = emitVu1Program(image, program.entryPc, "vu1JrFaultProgram", true, broken) + "\n\n" +
                        "extern const std::uint32_t kJrFaultProgram = " + std::to_string(i) + "u;\n";
            }
        }
        for (int v = 0; v < 3; ++v) {
            std::ofstream out(argv[2 + v]);
            out << textHead() << texts[v] << (v == 0 ? fault : "") << "extern const LiftedVu1Program " << variants[v].table
                << "[] = {\n" << tables[v] << "};\n";
            if (v == 0) out << "extern const std::size_t kLiftedVu1Count = " << count << ";\n";
            out.close();
            if (!out) {
                std::cerr << "cannot write " << argv[2 + v] << "\n";
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "make_vu1_program_texts: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
