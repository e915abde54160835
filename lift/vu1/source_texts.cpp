/*
 * Joins lifted functions into C++ source texts and registers them with hashes of the microcode
 * they came from. assembleVu1Sources walks programs and results in step and collects function
 * texts, run tables and registration lines in one OpenText, which is joined into a finished source
 * when it is full and once more at the end. For a placed program the footprint is computed first,
 * then checked against the image, then hashed, because the hash step indexes the image without a
 * bounds check.
 */
#include "lift/vu1/source_texts.h"

#include "base/fnv1a64.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace korvo::vu1 {
namespace {

const char* const kPreservedComment = "    // Preserved observed full-image registrations (metadata only):";
const char* const kFootprintComment =
    "    // Subroutine-level footprint registrations (matches across all dynamic images):";

// Min and max order the raw patterns (negative zero below positive zero, NaNs kept as they
// are); FTOI saturates, NaN by its sign like an out-of-range value, so no conversion is ever
// undefined; ITOF divides in single precision.
const char* const kPrologue = R"(#include "runtime/ps2_vu1_lift.h"
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

using vl::V;

inline float vuMinMax(float left, float right, bool maximum)
{
    uint32_t l, r;
    std::memcpy(&l, &left, 4);
    std::memcpy(&r, &right, 4);
    const uint32_t kl = (l & 0x80000000u) ? ~l : (l ^ 0x80000000u);
    const uint32_t kr = (r & 0x80000000u) ? ~r : (r ^ 0x80000000u);
    const bool leftFirst = kl < kr;
    return maximum ? (leftFirst ? right : left) : (leftFirst ? left : right);
}

inline V vuMinMaxV(V a, V b, bool maximum)
{
    alignas(16) float x[4];
    alignas(16) float y[4];
    _mm_store_ps(x, a);
    _mm_store_ps(y, b);
    for (int n = 0; n < 4; ++n) x[n] = vuMinMax(x[n], y[n], maximum);
    return _mm_load_ps(x);
}

inline int32_t vuFloatToInt(float value, float scale)
{
    if (std::isnan(value)) return std::signbit(value) ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    const double product = static_cast<double>(value) * static_cast<double>(scale);
    if (product >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (product <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(product);
}

inline V vuFtoiV(V a, float scale)
{
    alignas(16) float x[4];
    alignas(16) uint32_t out[4];
    _mm_store_ps(x, a);
    for (int n = 0; n < 4; ++n) out[n] = static_cast<uint32_t>(vuFloatToInt(x[n], scale));
    return _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i *>(out)));
}

inline V vuItofV(V a, float scale)
{
    alignas(16) int32_t x[4];
    alignas(16) float out[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(x), _mm_castps_si128(a));
    for (int n = 0; n < 4; ++n) out[n] = static_cast<float>(x[n]) / scale;
    return _mm_load_ps(out);
}

} // namespace
)";

// The text being filled: its pieces, its registration lines and how many functions it holds.
struct OpenText {
    // The prologue is the first part and the registration table the last, so the functions and run
    // tables the rows name are declared before it.
    std::vector<std::string> parts;
    std::vector<std::string> registrations;
    // Compared with functionsPerFile. It differs from rows because one function may add two rows.
    std::size_t count = 0;
    std::size_t rows = 0;  // registration lines that are rows, not comments
};

// Replaces whatever the text held with the prologue alone. Only the first text of a lift gets the
// preserved heading and the blank line after it.
void startText(OpenText& text, bool first) {
    text.parts.assign(1, vu1TextPrologue());
    text.registrations.clear();
    if (first) {
        text.registrations.push_back(kPreservedComment);
        text.registrations.push_back("");
    }
    text.registrations.push_back(kFootprintComment);
    text.count = 0;
    text.rows = 0;
}

// A text without a row gets no table: an empty array is not C++, and a registrar of nothing
// has nothing to do.
void closeVu1SourceFile(OpenText& text, std::vector<std::string>& sources) {
    if (text.rows > 0)
        text.parts.push_back(
            "static const vl::Registration s_battle_registrations[] = {\n" + joinStrings(text.registrations, "\n") +
            "\n};\n"
            "static vl::Registrar s_battle_registrar(s_battle_registrations, sizeof(s_battle_registrations) / "
            "sizeof(s_battle_registrations[0]));\n");
    // Pushed even when no function was placed, so a lift that skips every program still yields one
    // text holding the prologue.
    sources.push_back(joinStrings(text.parts, "\n\n"));
    startText(text, false);
}

void logLine(const LiftLogCallback& log, const std::string& line) {
    if (log) log(line);
}

// Every reachable pair must have been taken from the disc whole; anything else would be
// lifted from bytes the disc never supplied.
void checkExtracted(const Vu1Program& program, const std::vector<std::uint8_t>& written,
                    const std::vector<std::uint32_t>& reachablePcs) {
    // Failures are collected rather than thrown at once, so the message lists every affected pc,
    // in decimal: 0x0100 appears as 256.
    std::vector<std::string> failing;
    for (const std::uint32_t pc : reachablePcs) {
        // written holds one mark per image byte, nonzero where the byte was taken. The sum is
        // 64-bit so that a high pc cannot wrap, and the loop below runs only if all eight marks
        // exist; a single zero mark fails the pair.
        bool whole = std::uint64_t{pc} + 8 <= written.size();
        for (std::uint32_t n = 0; whole && n < 8; ++n) whole = written[pc + n] != 0;
        if (!whole) failing.push_back(formatString("%u", pc));
    }
    if (!failing.empty())
        throwRuntimeError(std::string("Unextracted reachable instructions in ") + program.functionName + ": [" +
                          joinStrings(failing, ", ") + "]");
}

// A range may end exactly at the image's end: start 0x3f00 with length 0x100 passes for 16384
// bytes, one byte more throws.
void checkFootprintInImage(const Vu1Footprint& footprint, const std::vector<std::uint8_t>& image) {
    if (std::uint64_t{footprint.start} + footprint.length > image.size())
        throwRuntimeError(formatString("VU code read outside the image at %04x", footprint.start));
}

// The start of a registration row, shared by the range row and the row of runs.
std::string registrationHead(std::uint64_t hash, const Vu1Program& program) {
    // The brace opened here is closed by the caller, after the fields that differ between the two
    // kinds of row.
    return formatString("    { 0x%016llxull, 0x%04x, ", static_cast<unsigned long long>(hash), program.entryPc) +
           program.functionName;
}

}  // namespace

// Feeding ranges one after another gives the same hash as their bytes joined together, which lets
// the row of runs leave out the gaps. A length of 0 returns hash unchanged.
std::uint64_t vu1FootprintStep(std::uint64_t hash, const std::vector<std::uint8_t>& image, std::uint32_t start,
                               std::size_t length) {
    for (std::size_t n = 0; n < length; ++n) hash = base::fnv1a64Step(hash, image[start + n]);
    return hash;
}

// Needs a non-empty ascending list, as the first and last elements serve as lowest and highest pc.
// With entry 0x0100, endPc 0x0118 and reachable pairs 0x0100, 0x0108 and 0x0130, the range ends at
// 0x0138, its length is 56, and the runs are 16 bytes at 0x0100 and 8 at 0x0130.
Vu1Footprint vu1Footprint(const Vu1Program& program, const std::vector<std::uint32_t>& reachablePcs) {
    Vu1Footprint footprint;
    const std::uint32_t lowest = reachablePcs.front();
    footprint.start = std::min(program.entryPc, lowest);
    footprint.startBelowEntry = lowest < program.entryPc;
    // Reachable code past the program's last pair is part of what the function depends on.
    const std::uint64_t end = std::max(std::uint64_t{program.endPc} + 8, std::uint64_t{reachablePcs.back()} + 8);
    footprint.length = static_cast<std::size_t>(end - footprint.start);
    for (const std::uint32_t pc : reachablePcs) {
        // A pair extends the last run only if that run ends exactly at pc; a gap of even one pair
        // starts a new run.
        if (!footprint.runs.empty() && footprint.runs.back().start + footprint.runs.back().length == pc)
            footprint.runs.back().length += 8;
        else
            footprint.runs.push_back({pc, 8});
    }
    return footprint;
}

const std::string& vu1TextPrologue() {
    static const std::string prologue = kPrologue;
    return prologue;
}

void assembleVu1Sources(std::span<const Vu1Program> programs, const Vu1ImageSet& images,
                        std::vector<Vu1LiftResult>& results, std::size_t functionsPerFile, const LiftLogCallback& log,
                        std::vector<std::string>& sources) {
    // Used for an image with no record of written bytes. Being empty, it makes checkExtracted
    // report every reachable pair.
    static const std::vector<std::uint8_t> kNothingWritten;
    // Slots are matched to programs by index alone. The test precedes the clear, so a mismatch
    // leaves sources untouched.
    if (results.size() != programs.size())
        throwRuntimeError(formatString("%zu lift results for %zu programs", results.size(), programs.size()));
    sources.clear();
    OpenText text;
    startText(text, true);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const Vu1Program& program = programs[i];
        Vu1LiftResult& result = results[i];
        const std::string name = program.functionName;
        const auto image = images.images.find(program.imageKey);
        if (image == images.images.end()) {
            logLine(log, "Skipping " + name + ": no captured microcode for " + program.imageKey);
            continue;
        }
        // A full text is closed when the next program with an image comes up, not at once. With a
        // limit of two and exactly four programs, all placed, the second text is left to the final
        // close.
        if (functionsPerFile != 0 && text.count == functionsPerFile) closeVu1SourceFile(text, sources);
        if (!result.error.empty()) {
            logLine(log, "Skipping " + name + ": " + result.error);
            continue;
        }
        // vu1Footprint reads the front and back of this list, so an empty one must stop here.
        if (result.reachablePcs.empty()) throwRuntimeError("no reachable pairs recorded for " + name);
        ++text.count;
        const Vu1Footprint footprint = vu1Footprint(program, result.reachablePcs);
        checkFootprintInImage(footprint, image->second);
        const std::uint64_t hash =
            vu1FootprintStep(kVu1FootprintOffsetBasis, image->second, footprint.start, footprint.length);
        logLine(log, formatString("Translating %s (PC=0x%04x, len=%zuB)...", name.c_str(), program.entryPc,
                                  footprint.length));
        const auto written = images.written.find(program.imageKey);
        checkExtracted(program, written == images.written.end() ? kNothingWritten : written->second,
                       result.reachablePcs);
        text.parts.push_back(std::move(result.code));
        // The start is written only when it lies below the entry; in a row without it the range
        // begins at the entry pc.
        text.registrations.push_back(registrationHead(hash, program) + formatString(", %zuu", footprint.length) +
                                     (footprint.startBelowEntry ? formatString(", 0x%04xu", footprint.start) : "") +
                                     " },");
        ++text.rows;
        // The range row covers the reachable pairs only when they fill it; otherwise the row of
        // runs makes unreachable bytes inside the range irrelevant to the match.
        if (footprint.runs == std::vector<Vu1Run>{{footprint.start, static_cast<std::uint32_t>(footprint.length)}})
            continue;
        // This hash starts afresh from the offset basis and covers the reachable runs in ascending
        // order. Each adds its start and length to the array, as in 0x0100u, 16u, 0x0130u, 8u.
        std::uint64_t runsHash = kVu1FootprintOffsetBasis;
        std::vector<std::string> entries;
        for (const Vu1Run& run : footprint.runs) {
            runsHash = vu1FootprintStep(runsHash, image->second, run.start, run.length);
            entries.push_back(formatString("0x%04xu, %uu", run.start, run.length));
        }
        text.parts.push_back("static const uint32_t kRuns_" + name + "[] = { " + joinStrings(entries, ", ") + " };");
        // The last field counts runs, not array elements: two runs give 2u although the array
        // holds four numbers.
        text.registrations.push_back(registrationHead(runsHash, program) + ", 0u, ~0u, false, kRuns_" + name +
                                     formatString(", %zuu },", footprint.runs.size()));
        ++text.rows;
    }
    closeVu1SourceFile(text, sources);
}

}  // namespace korvo::vu1
