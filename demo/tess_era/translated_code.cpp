#include "demo/tess_era/translated_code.h"

#include "demo/external/Tessera/runtime/tess_runtime.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace korvo::demo {
namespace {

std::uint32_t wordAt(const std::string& input, std::size_t offset) {
    std::uint32_t word = 0;
    for (int b = 3; b >= 0; --b) word = (word << 8) | static_cast<unsigned char>(input[offset + static_cast<std::size_t>(b)]);
    return word;
}

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08xu", value);
    return text;
}

}  // namespace

bool translateFunctions(const std::string& input, std::uint32_t loadAddress,
                        const std::vector<MappedFunction>& mapped, std::size_t functionsPerFile,
                        std::vector<OutputFile>& files, std::string& error,
                        const std::function<void(std::size_t, std::size_t)>& progress) {
    // Address order, whatever the map's order: the output depends on the functions alone.
    std::vector<MappedFunction> functions = mapped;
    std::sort(functions.begin(), functions.end(),
              [](const MappedFunction& a, const MappedFunction& b) { return a.address < b.address; });
    for (std::size_t i = 0; i < functions.size(); ++i) {
        const MappedFunction& f = functions[i];
        if (f.address < loadAddress || f.address - loadAddress > input.size() ||
            f.size > input.size() - (f.address - loadAddress)) {
            error = "function " + f.name + " lies outside the input";
            return false;
        }
        if (i > 0 && functions[i - 1].address == f.address) {
            error = "two functions at " + hex32(f.address);
            return false;
        }
    }

    tess::Context reference;
    files.clear();
    std::string text;
    std::string rows;
    std::size_t inFile = 0;
    const auto closeFile = [&] {
        char name[40];
        std::snprintf(name, sizeof name, "tess_functions_%03zu.cpp", files.size());
        text += "}  // namespace\n\nstatic const tess::FunctionRow kRows[] = {\n" + rows +
                "};\nstatic tess::Registrar registrar(kRows, sizeof kRows / sizeof kRows[0]);\n";
        files.push_back({name, text});
        text.clear();
        rows.clear();
        inFile = 0;
    };
    for (std::size_t i = 0; i < functions.size(); ++i) {
        const MappedFunction& f = functions[i];
        if (inFile == 0) text = "// Translated by tess_era from the boot executable. Do not edit.\n#include \"tess_runtime.h\"\n\nnamespace {\n";
        char header[160];
        std::snprintf(header, sizeof header, "\n// %s at 0x%08x, %u bytes\nvoid tess_fn_%08x(tess::Context& c) {\n",
                      f.name.c_str(), f.address, f.size, f.address);
        text += header;
        for (std::uint32_t at = 0; at < f.size; at += 4) {
            const std::uint32_t word = wordAt(input, f.address - loadAddress + at);
            tess::step(reference, word);
            text += "    tess::step(c, " + hex32(word) + ");\n";
        }
        text += "}\n";
        char row[96];
        std::snprintf(row, sizeof row, "    {\"%s\", 0x%08xu, tess_fn_%08x},\n", f.name.c_str(), f.address, f.address);
        rows += row;
        ++inFile;
        if (progress) progress(i + 1, functions.size());
        if (functionsPerFile != 0 && inFile == functionsPerFile) closeFile();
    }
    if (inFile != 0) closeFile();

    char manifest[256];
    std::snprintf(manifest, sizeof manifest,
                  "// Written by tess_era: what running every translated function in address order gives.\n"
                  "#include \"tess_runtime.h\"\n\n"
                  "const std::uint64_t tess::kExpectedDigest = 0x%016llxull;\n"
                  "const std::uint32_t tess::kExpectedFunctions = %zuu;\n",
                  static_cast<unsigned long long>(reference.digest), functions.size());
    files.push_back({"tess_manifest.cpp", manifest});
    return true;
}

}  // namespace korvo::demo
