// Lifts the demo boot executable's VU1 programs as the setup does (24 functions to a text)
// and writes the texts, for the build to compile against the stand-in runtime. The build
// names a fixed set of files, as many as 256 programs can fill; files without a text hold a
// comment alone. A probe text exposes the prologue's helpers to the tests.
//
// Usage: make_vu1_demo_texts FOLDER

#include "demo/boot_executable.h"
#include "lift/vu1/source_texts.h"
#include "lift/vu1/vu1_lift.h"
#include "tests/vu1/demo_texts.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

const char* const kProbe = R"(
namespace korvo::vu1::probe {

float minMax(float left, float right, bool maximum) { return vuMinMax(left, right, maximum); }
int32_t floatToInt(float value, float scale) { return vuFloatToInt(value, scale); }

void minMaxV(const float* a, const float* b, bool maximum, float* out)
{
    _mm_storeu_ps(out, vuMinMaxV(_mm_loadu_ps(a), _mm_loadu_ps(b), maximum));
}

void ftoiV(const float* a, float scale, uint32_t* out)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_castps_si128(vuFtoiV(_mm_loadu_ps(a), scale)));
}

void itofV(const uint32_t* a, float scale, float* out)
{
    _mm_storeu_ps(out, vuItofV(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a))), scale));
}

} // namespace korvo::vu1::probe
)";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_vu1_demo_texts FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::filesystem::path exe = folder / "KRVO_104.58";
    if (!writeText(exe, korvo::demo::makeDemoBootExecutable(0).bytes)) {
        std::cerr << "cannot write " << exe << "\n";
        return 1;
    }
    std::vector<std::string> sources;
    std::string error;
    const bool lifted = korvo::vu1::liftVu1Programs(exe, sources, error, {}, {}, 24, {});
    std::filesystem::remove(exe, ignored);
    if (!lifted) {
        std::cerr << "lifting the demo programs failed: " << error << "\n";
        return 1;
    }
    if (sources.size() > korvo::vu1::kDemoTextFiles) {
        std::cerr << sources.size() << " texts, more than the build names\n";
        return 1;
    }
    for (std::size_t n = 0; n < korvo::vu1::kDemoTextFiles; ++n) {
        const std::string text = n < sources.size() ? sources[n] : "// no text\n";
        if (!writeText(folder / korvo::vu1::demoTextFileName(n), text)) {
            std::cerr << "cannot write text " << n << "\n";
            return 1;
        }
    }
    if (!writeText(folder / "vu1_prologue_probe.cpp", korvo::vu1::vu1TextPrologue() + kProbe)) return 1;
    return 0;
}
