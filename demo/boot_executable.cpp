#include "demo/boot_executable.h"

#include "base/sha256.h"
#include "demo/seeded_bytes.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

namespace korvo::demo {

namespace {

// Like the retail table: 256 rows over 81 image keys of 1 to 4 rows; 66 keys named by a
// number (213 rows) and 15 by their first eight digits (43 rows); pieces of 16 to 2,048
// bytes, 1 to 6 a row, inside VU addresses 0 to 5,175.
const std::uint32_t kNumberedKeyRows[] = {1, 9, 2, 6, 3, 12, 4, 39};  // (rows, keys) pairs
const std::uint32_t kNamedKeyRows[] = {1, 1, 2, 4, 3, 6, 4, 4};
constexpr std::uint32_t kKeyNumbers = 75;
constexpr std::uint32_t kMaxPiecesPerRow = 6;
constexpr std::uint32_t kMaxPieceLength = 2048;
constexpr std::uint32_t kSharedKeys = 8;

struct Piece {
    std::uint32_t vuAddress;
    std::uint32_t length;
    std::uint32_t fileOffset = 0;
};

struct KeyPlan {
    bool named = false;   // "lift_<first 8 digits>_" rather than "lift_s<number>_"
    std::uint32_t number = 0;
    std::string key;
    std::vector<DemoVu1Kind> kinds;
    std::vector<std::uint32_t> variants;  // per row, see writeDemoVu1Key
    DemoVu1Key code;
};

struct Row {
    std::size_t keyIndex;
    std::size_t program;
    std::vector<Piece> pieces;
};

std::vector<KeyPlan> planKeys(DemoRng& rng) {
    std::vector<std::uint32_t> numbered, named;
    for (std::size_t i = 0; i < std::size(kNumberedKeyRows); i += 2)
        numbered.insert(numbered.end(), kNumberedKeyRows[i + 1], kNumberedKeyRows[i]);
    for (std::size_t i = 0; i < std::size(kNamedKeyRows); i += 2)
        named.insert(named.end(), kNamedKeyRows[i + 1], kNamedKeyRows[i]);
    rng.shuffle(numbered);
    rng.shuffle(named);

    // The numbered keys use all numbers below 75 but nine, ascending in table order.
    std::vector<std::uint32_t> numbers(kKeyNumbers);
    for (std::uint32_t n = 0; n < kKeyNumbers; ++n) numbers[n] = n;
    rng.shuffle(numbers);
    numbers.resize(numbered.size());
    std::sort(numbers.begin(), numbers.end());

    std::vector<char> isNamed(numbered.size() + named.size(), 0);
    std::fill(isNamed.begin(), isNamed.begin() + static_cast<std::ptrdiff_t>(named.size()), 1);
    rng.shuffle(isNamed);

    std::vector<KeyPlan> keys;
    std::set<std::string> seen;
    std::size_t nextNumbered = 0, nextNamed = 0;
    for (const bool n : isNamed) {
        KeyPlan plan;
        plan.named = n;
        const std::uint32_t rows = n ? named[nextNamed++] : numbered[nextNumbered];
        if (!n) plan.number = numbers[nextNumbered++];
        do {
            char text[32];
            std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(rng.next()));
            plan.key = text;
        } while (!seen.insert(plan.key.substr(0, 8)).second);
        plan.kinds.resize(rows);
        keys.push_back(std::move(plan));
    }
    return keys;
}

// Which program each row holds: every refused kind once (a kind with several refused
// operations once for each), the callers of a shared subroutine in a few keys, the long
// programs alone in keys of one row, a mix of the rest, and plain programs to fill up. Then
// each row's variant: how many rows of its kind come before it.
void assignKinds(std::vector<KeyPlan>& keys, DemoRng& rng) {
    const std::pair<DemoVu1Kind, std::uint32_t> counts[] = {
        {DemoVu1Kind::forwardSkips, 14},  {DemoVu1Kind::countedLoop, 10},   {DemoVu1Kind::nestedLoop, 8},
        {DemoVu1Kind::belowEntry, 8},     {DemoVu1Kind::divWaitQ, 8},       {DemoVu1Kind::xgkick, 8},
        {DemoVu1Kind::flags, 10},         {DemoVu1Kind::iBitImmediates, 8}, {DemoVu1Kind::vectorLoop, 8},
        {DemoVu1Kind::twoEnds, 6},        {DemoVu1Kind::branchIntoDelaySlot, 4}, {DemoVu1Kind::callOnce, 8},
        {DemoVu1Kind::callMany, 8},       {DemoVu1Kind::nestedCalls, 6},    {DemoVu1Kind::jumpTable, 8},
        {DemoVu1Kind::oldViBypass, 6},    {DemoVu1Kind::newViAfterPair, 4}, {DemoVu1Kind::viCombine, 6},
        {DemoVu1Kind::hazards, 6},        {DemoVu1Kind::viWrap, 5},         {DemoVu1Kind::specialValues, 6},
        {DemoVu1Kind::flagCommits, 6},
        // one program a refused operation
        {DemoVu1Kind::efuOp, 13},         {DemoVu1Kind::unknownUpper, 4},   {DemoVu1Kind::unknownLower, 12},
        {DemoVu1Kind::viField, 5},
    };
    const DemoVu1Kind refused[] = {
        DemoVu1Kind::unprovenLoadedJr, DemoVu1Kind::twoUnprovenJrs,     DemoVu1Kind::jalr,
        DemoVu1Kind::jalrInDelaySlot,  DemoVu1Kind::branchWithEBit,     DemoVu1Kind::independentDelaySlot,
        DemoVu1Kind::noncanonicalVi,   DemoVu1Kind::reservedInCallGraph, DemoVu1Kind::linkThroughMemory,
        DemoVu1Kind::waitP,            DemoVu1Kind::reservedUpper,      DemoVu1Kind::reservedLower,
        DemoVu1Kind::sqrt,             DemoVu1Kind::ftoi12,
    };
    // Programs of 3.5 to 5 KiB: a key of one row has room for one.
    const DemoVu1Kind long_[] = {DemoVu1Kind::upperForms, DemoVu1Kind::upperForms, DemoVu1Kind::retailSized,
                                 DemoVu1Kind::retailSized, DemoVu1Kind::retailSized};

    std::vector<std::size_t> multiRow, oneRow;
    for (std::size_t k = 0; k < keys.size(); ++k) (keys[k].kinds.size() >= 2 ? multiRow : oneRow).push_back(k);
    rng.shuffle(multiRow);
    rng.shuffle(oneRow);
    std::set<std::size_t> shared(multiRow.begin(), multiRow.begin() + kSharedKeys);
    std::set<std::size_t> alone(oneRow.begin(), oneRow.begin() + std::size(long_));

    std::size_t open = 0, nextLong = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (shared.count(k))
            std::fill(keys[k].kinds.begin(), keys[k].kinds.end(), DemoVu1Kind::sharedCaller);
        else if (alone.count(k))
            keys[k].kinds[0] = long_[nextLong++];
        else
            open += keys[k].kinds.size();
    }
    std::vector<DemoVu1Kind> pool(std::begin(refused), std::end(refused));
    for (const auto& [kind, count] : counts) pool.insert(pool.end(), count, kind);
    if (pool.size() > open) throw std::logic_error("demo VU1 programs: too many kinds for the table");
    pool.resize(open, DemoVu1Kind::straight);
    rng.shuffle(pool);
    std::size_t next = 0;
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (!shared.count(k) && !alone.count(k))
            for (DemoVu1Kind& kind : keys[k].kinds) kind = pool[next++];

    std::map<DemoVu1Kind, std::uint32_t> seen;
    for (KeyPlan& key : keys)
        for (DemoVu1Kind kind : key.kinds) key.variants.push_back(seen[kind]++);
}

// Contiguous stretches of the pairs a program wrote, as byte ranges. Stretches it never
// reaches may be left out, so that the row has a gap the image does not fill.
std::vector<Piece> ownPieces(const std::vector<std::pair<std::uint32_t, bool>>& written, DemoRng& rng, bool dropDead) {
    std::vector<std::pair<std::uint32_t, bool>> pairs = written;
    std::sort(pairs.begin(), pairs.end());
    // Runs of equal liveness between address gaps.
    struct Stretch {
        std::uint32_t start, count;
        bool live, contiguousWithPrevious;
    };
    std::vector<Stretch> stretches;
    for (const auto& [pc, live] : pairs) {
        if (!stretches.empty()) {
            Stretch& last = stretches.back();
            const bool adjacent = last.start + 8 * last.count == pc;
            if (adjacent && last.live == live) {
                ++last.count;
                continue;
            }
            stretches.push_back({pc, 1, live, adjacent});
        } else {
            stretches.push_back({pc, 1, live, false});
        }
    }
    std::vector<Piece> pieces;
    bool extend = false;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const Stretch& s = stretches[i];
        const bool neighboursHold = (i == 0 || stretches[i - 1].count >= 2) &&
                                    (i + 1 == stretches.size() || stretches[i + 1].count >= 2);
        if (!s.live && dropDead && neighboursHold && rng.chance(50)) {
            extend = false;
            continue;
        }
        if (extend && s.contiguousWithPrevious)
            pieces.back().length += 8 * s.count;
        else
            pieces.push_back({s.start, 8 * s.count});
        extend = true;
    }
    return pieces;
}

std::vector<Piece> rowPieces(const KeyPlan& plan, std::size_t program, DemoRng& rng, bool& sharedTaken) {
    const DemoVu1Key& code = plan.code;
    std::vector<Piece> pieces = ownPieces(code.written[program], rng, true);
    if (!code.shared.empty() && plan.kinds[program] == DemoVu1Kind::sharedCaller) {
        // Callers that do not carry the subroutine rely on a sibling row that does.
        const bool last = program + 1 == plan.kinds.size();
        if (rng.chance(60) || (last && !sharedTaken)) {
            const std::vector<Piece> shared = ownPieces(code.shared, rng, false);
            pieces.insert(pieces.end(), shared.begin(), shared.end());
            sharedTaken = true;
        }
    }
    if (plan.kinds.size() > 1 && rng.chance(30)) {
        // The start of a sibling program as well: overlapping pieces that agree.
        std::size_t sibling = rng.below(static_cast<std::uint32_t>(plan.kinds.size() - 1));
        if (sibling >= program) ++sibling;
        const std::vector<Piece> theirs = ownPieces(code.written[sibling], rng, false);
        pieces.push_back({theirs.front().vuAddress, 8 * std::min<std::uint32_t>(theirs.front().length / 8, rng.between(2, 8))});
    }
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.vuAddress < b.vuAddress; });
    // Split long pieces, and some others, while the row has room.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::uint32_t pairs = pieces[i].length / 8;
        const bool tooLong = pieces[i].length > kMaxPieceLength;
        if (tooLong || (pairs >= 4 && pieces.size() < kMaxPiecesPerRow && rng.chance(35))) {
            const std::uint32_t head = tooLong ? kMaxPieceLength / 8 : rng.between(2, pairs - 2);
            const Piece tail{pieces[i].vuAddress + 8 * head, pieces[i].length - 8 * head};
            pieces[i].length = 8 * head;
            pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
        }
    }
    for (const Piece& piece : pieces)
        if (piece.length < 16 || piece.length > kMaxPieceLength || piece.vuAddress + piece.length > kDemoVu1CodeTop)
            throw std::logic_error("demo VU1 programs: a piece breaks the table's shape");
    if (pieces.empty() || pieces.size() > kMaxPiecesPerRow)
        throw std::logic_error("demo VU1 programs: a row has " + std::to_string(pieces.size()) + " pieces");
    return pieces;
}

std::string functionName(const KeyPlan& plan, std::uint32_t entryPc) {
    char text[64];
    if (plan.named)
        std::snprintf(text, sizeof text, "lift_%.8s_%04x", plan.key.c_str(), entryPc);
    else
        std::snprintf(text, sizeof text, "lift_s%03u_%04x", plan.number, entryPc);
    return text;
}

}  // namespace

DemoBootExecutable makeDemoBootExecutable(std::uint64_t size) {
    DemoRng rng(seedOf("KRVO_104.58 VU1 programs"));
    std::vector<KeyPlan> keys = planKeys(rng);
    assignKinds(keys, rng);

    DemoBootExecutable exe;
    std::vector<Row> rows;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        KeyPlan& plan = keys[k];
        plan.code = writeDemoVu1Key(plan.kinds, rng, plan.variants);
        if (plan.code.codeEnd > kDemoVu1CodeTop) throw std::logic_error("demo VU1 programs: a key's code is too long");
        bool sharedTaken = false;
        for (std::size_t p = 0; p < plan.kinds.size(); ++p) {
            DemoVu1Program program = plan.code.programs[p];
            program.imageKey = plan.key;
            program.functionName = functionName(plan, program.entryPc);
            // The program's own last pair, or for some rows of shared images the image's
            // last pair, so that the range spans siblings' code its pieces leave out.
            std::uint32_t last = 0;
            for (const auto& [pc, live] : plan.code.written[p]) last = std::max(last, pc);
            program.endPc = plan.kinds.size() > 1 && rng.chance(30) ? plan.code.codeEnd - 8 : last;
            if (program.endPc < program.entryPc + 32) throw std::logic_error("demo VU1 programs: a range is too short");
            rows.push_back({k, p, rowPieces(plan, p, rng, sharedTaken)});
            exe.vu1Programs.push_back(std::move(program));
        }
    }

    // The pieces at their offsets in the file, in table order with seeded gaps between.
    std::uint64_t cursor = 4096;
    for (Row& row : rows)
        for (Piece& piece : row.pieces) {
            cursor += 8 * rng.between(1, 64);
            piece.fileOffset = static_cast<std::uint32_t>(cursor);
            cursor += piece.length;
        }
    const std::uint64_t fileSize = size ? size : kDemoBootExecutableSize;
    if (fileSize < cursor)
        throw std::invalid_argument("the demo boot executable needs at least " + std::to_string(cursor) + " bytes");
    SeededBytes(seedOf("KRVO_104.58")).fill(exe.bytes, fileSize);
    for (const Row& row : rows) {
        const std::vector<std::uint8_t>& image = keys[row.keyIndex].code.image;
        std::vector<std::uint8_t>& loaded = exe.vu1Images[keys[row.keyIndex].key];
        loaded.resize(image.size());
        for (const Piece& piece : row.pieces) {
            std::copy_n(image.begin() + piece.vuAddress, piece.length, exe.bytes.begin() + piece.fileOffset);
            std::copy_n(image.begin() + piece.vuAddress, piece.length, loaded.begin() + piece.vuAddress);
        }
    }
    exe.sha256 = korvo::base::sha256Hex(exe.bytes.data(), exe.bytes.size());

    std::string& text = exe.vu1Tables;
    text = "// Generated by korvo-make-demo: the VU1 program table of the demo boot executable. Do not edit.\n";
    text += "KORVO_VU1_BOOT_EXECUTABLE(\"" + exe.sha256 + "\")\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DemoVu1Program& program = exe.vu1Programs[i];
        const std::vector<std::uint8_t>& image = keys[rows[i].keyIndex].code.image;
        std::vector<std::uint8_t> own(image.size(), 0);
        text += "KORVO_VU1_PIECES(" + program.functionName;
        for (const Piece& piece : rows[i].pieces) {
            std::copy_n(image.begin() + piece.vuAddress, piece.length, own.begin() + piece.vuAddress);
            text += ", {0x" + hex4(piece.vuAddress) + "u, " + std::to_string(piece.fileOffset) + "u, " +
                    std::to_string(piece.length) + "u, nullptr}";
        }
        text += ")\n";
        const std::string range = korvo::base::sha256Hex(own.data() + program.entryPc, program.endPc - program.entryPc + 8);
        text += "KORVO_VU1_ROW(\"" + program.imageKey + "\", 0x" + hex4(program.entryPc) + "u, 0x" +
                hex4(program.endPc) + "u, " + program.functionName + ", \"" + range + "\")\n";
    }
    return exe;
}

}  // namespace korvo::demo
