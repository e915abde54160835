#pragma once
// The runtime that the demo translator's output runs on. The translator copies this header
// into every output folder, and it folds the same steps itself to record what the
// translated functions must come to.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tess {

struct Context {
    std::uint64_t digest = 0xcbf29ce484222325ull;
    std::uint32_t gpr[32] = {};
    std::uint64_t steps = 0;
};

// One instruction word of the boot executable, modelled small: the word's rt register takes
// rs plus the low half, and the digest takes both the word and the result.
inline void step(Context& c, std::uint32_t word) {
    const std::uint32_t rt = (word >> 16) & 31u;
    const std::uint32_t rs = (word >> 21) & 31u;
    if (rt != 0) c.gpr[rt] = c.gpr[rs] + (word & 0xFFFFu);
    c.digest = (c.digest ^ word ^ (static_cast<std::uint64_t>(c.gpr[rt]) << 32)) * 0x100000001b3ull;
    ++c.steps;
}

using Function = void (*)(Context&);

struct FunctionRow {
    const char* name;
    std::uint32_t address;
    Function run;
};

inline std::vector<FunctionRow>& functions() {
    static std::vector<FunctionRow> rows;
    return rows;
}

struct Registrar {
    Registrar(const FunctionRow* rows, std::size_t count) { functions().insert(functions().end(), rows, rows + count); }
};

// Every registered function in address order, from a fresh context: registration order
// follows the order of static initialisation, which is not fixed across files.
inline Context runAll() {
    std::vector<FunctionRow> rows = functions();
    std::sort(rows.begin(), rows.end(), [](const FunctionRow& a, const FunctionRow& b) { return a.address < b.address; });
    Context c;
    for (const FunctionRow& row : rows) row.run(c);
    return c;
}

// Written by the translator beside the translated functions.
extern const std::uint64_t kExpectedDigest;
extern const std::uint32_t kExpectedFunctions;

}  // namespace tess
