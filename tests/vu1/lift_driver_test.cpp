// The VU1 lift driver with small tables: workers, progress, cancellation through callbacks,
// and the texts and registration rows it assembles. Footprint hashes are checked against the
// stand-in runtime's own hashing, which decides at run time whether a lifted function matches.

#include "lift/vu1/lift_driver.h"
#include "runtime/ps2_vu1_lift.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace korvo::vu1 {
namespace {

using Report = std::pair<std::size_t, std::size_t>;

// One row of the fake table together with what lifting it should produce. The addresses are those
// of pairs, so endPc names the last pair and not the byte after it.
struct FakeProgram {
    std::string name;
    std::uint32_t entryPc = 0;
    std::uint32_t endPc = 0;
    std::vector<std::uint32_t> reachable;  // empty: every pair of [entryPc, endPc]
    std::string error;                      // the lift throws this
    std::string imageKey = "k0";
};

// A body that compiles to nothing but starts with "void " and the name, which is what the tests
// count and search for.
std::string functionText(const std::string& name) { return "void " + name + "(vl::Run &c)\n{\n    (void)c;\n}"; }

// Waits up to ten seconds for a flag another thread raises; a hang fails instead of blocking.
bool waitFor(const std::atomic<bool>& flag) {
    // The flag is read once more after the loop, so one raised during the last sleep still counts.
    for (int n = 0; n < 10000 && !flag.load(); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

// A table, one image whose bytes are all written, and a lift that records what it was given.
struct LiftWorld {
    // The table rows keep pointers into the strings held here. A deque does not move its elements
    // when it grows at the end, whereas a vector would, and a short name stored inside the string
    // object would move with it.
    std::deque<FakeProgram> fakes;
    // Row n belongs to fakes[n]; the fake lift finds its data by this position, so both lists must
    // keep the same order.
    std::vector<Vu1Program> programs;
    Vu1ImageSet images;
    // The callbacks append to log and reports without taking the mutex, so calls to them must not
    // overlap. The mutex guards the selected map, which the lifts write from several workers.
    std::vector<std::string> log;
    std::vector<Report> reports;
    std::mutex mutex;
    std::map<std::string, bool> selected;
    // Raised on entry to a lift and lowered before it may throw, so a value other than 0 after the
    // driver returned means a worker is still busy.
    std::atomic<int> active{0};
    // Counts lifts that got through their pause, including those that then throw their error.
    std::atomic<int> lifted{0};
    std::atomic<bool> firstReport{false};
    // Makes the lift of the first row wait until a progress report has arrived, so a test can rely
    // on a report made before that row is done.
    bool holdFirstUntilReported = false;
    // Stretches each lift, so that a stop from outside arrives while there is still work left.
    int pauseMs = 0;
    Vu1LiftOptions options;

    explicit LiftWorld(std::vector<FakeProgram> table) {
        std::vector<std::uint8_t> image(kVu1ImageSize);
        // The n / 251 term breaks the 256-byte period of n * 37: byte 0 is 0, but byte 256 is 1.
        // Hashes over different ranges therefore see different bytes.
        for (std::size_t n = 0; n < image.size(); ++n) image[n] = static_cast<std::uint8_t>(n * 37 + n / 251);
        images.images["k0"] = image;
        images.written["k0"] = std::vector<std::uint8_t>(kVu1ImageSize, 1);
        for (FakeProgram& fake : table) {
            // Fills in a fully reachable range, last pair included: 0x10 to 0x18 becomes the two
            // addresses 0x10 and 0x18.
            if (fake.reachable.empty())
                for (std::uint32_t pc = fake.entryPc; pc <= fake.endPc; pc += 8) fake.reachable.push_back(pc);
            fakes.push_back(fake);
        }
        // The names are taken from the stored copies, not from the parameter, whose strings die
        // with the constructor.
        for (const FakeProgram& fake : fakes)
            programs.push_back({fake.imageKey.c_str(), fake.entryPc, fake.endPc, fake.name.c_str()});
        options.programs = programs;
        // Reads the member when the driver calls it, so a test may still change the written mask
        // after building the world. The path is ignored.
        options.load = [this](const std::filesystem::path&) { return images; };
        options.hardwareThreads = 4;
        options.lift = [this](const std::vector<std::uint8_t>& image, const Vu1Program& program, bool isSelected,
                              Vu1LiftResult& slot) {
            ++active;
            // The subtraction needs the driver to pass the rows of this very vector; a reference
            // to a copied row would give a meaningless index.
            const FakeProgram& fake = fakes[static_cast<std::size_t>(&program - programs.data())];
            EXPECT_EQ(image, images.images.at("k0"));
            {
                // The lock covers the map alone. Holding it through the wait or the pause below
                // would make the workers run one after another.
                const std::lock_guard<std::mutex> lock(mutex);
                selected[fake.name] = isSelected;
            }
            // The wait has a time limit, so a driver that makes no report fails the expectation
            // instead of hanging.
            if (holdFirstUntilReported && &program == &programs.front()) {
                EXPECT_TRUE(waitFor(firstReport));
            }
            if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            ++lifted;
            // Lowered before the throw, otherwise a refused program would look like a worker that
            // is still lifting.
            --active;
            if (!fake.error.empty()) throw std::runtime_error(fake.error);
            // Reached when no error is set; a failing lift leaves the slot as it was given.
            slot.code = functionText(fake.name);
            slot.reachablePcs = fake.reachable;
        };
    }

    LiftLogCallback logger() {
        return [this](const std::string& line) { log.push_back(line); };
    }
    Vu1ProgressCallback reporter() {
        return [this](std::size_t done, std::size_t total) {
            reports.emplace_back(done, total);
            // Set after the report is stored, and this is what releases a lift held back by
            // holdFirstUntilReported.
            firstReport = true;
        };
    }

    // The path names no real file, which does no harm as long as options.load is the fake one. Log
    // and progress go into this world.
    bool run(std::vector<std::string>& sources, std::string& error, std::size_t perFile,
             const Vu1ProgramFilter& filter = {}) {
        return liftVu1Programs("/nowhere/KRVO_104.58", sources, error, logger(), filter, perFile, reporter(), options);
    }
};

// n programs of four pairs each, one after another.
std::vector<FakeProgram> programsOfFourPairs(std::size_t n) {
    std::vector<FakeProgram> table;
    // Program k starts at 32 * k and its last pair is 24 bytes further on: p1 runs from 32 to 56,
    // with pairs at 32, 40, 48 and 56.
    for (std::uint32_t k = 0; k < n; ++k)
        table.push_back({"p" + std::to_string(k), 32 * k, 32 * k + 24, {}, "", "k0"});
    return table;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t found = 0;
    // The search resumes one character after a match, so overlapping matches would count too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

// The hash the runtime computes for a row over the image.
std::uint64_t runtimeHash(const std::vector<std::uint8_t>& image, vl::Registration row) {
    std::uint64_t hash = 0;
    // A false result is reported here, before the hash goes into an expected row.
    EXPECT_TRUE(vl::footprintHash(row, image.data(), hash));
    return hash;
}

// Together with the constants below this spells out the generated text literally, so a change of a
// space or a name in the output has to be repeated here.
const char* const kTableHead = "static const vl::Registration s_battle_registrations[] = {\n";
const char* const kRegistrar =
    "static vl::Registrar s_battle_registrar(s_battle_registrations, sizeof(s_battle_registrations) / "
    "sizeof(s_battle_registrations[0]));\n";
// Expected in the first text alone, even though no rows follow it there.
const char* const kPreserved = "    // Preserved observed full-image registrations (metadata only):\n";
const char* const kFootprints = "    // Subroutine-level footprint registrations (matches across all dynamic images):\n";

TEST(Vu1LiftDriver, StartsMinOfHardwareThreadsAndEightWorkers) {
    // The standard allows the hardware count to be 0 when it is unknown, and that must still give
    // one worker. At the other end 32 is cut to 8.
    for (const auto& [hardware, workers] : std::vector<std::pair<unsigned, std::size_t>>{
             {0, 1}, {1, 1}, {4, 4}, {8, 8}, {32, 8}}) {
        SCOPED_TRACE(hardware);
        EXPECT_EQ(vu1WorkerCount(hardware), workers);
        LiftWorld world(programsOfFourPairs(20));
        world.options.hardwareThreads = hardware;
        std::size_t started = 0;
        // The hook starts real threads and merely counts them, so the count shows what the driver
        // did and not just what vu1WorkerCount computes.
        world.options.startThread = [&started](std::function<void()> work) {
            ++started;
            return std::thread(std::move(work));
        };
        std::vector<std::string> sources;
        std::string error;
        ASSERT_TRUE(world.run(sources, error, 24)) << error;
        EXPECT_EQ(started, workers);
        EXPECT_EQ(world.lifted.load(), 20);
        // 20 functions stay below the 24 allowed per text, so they are all in the first one.
        EXPECT_EQ(count(sources.at(0), "void p"), 20u);
    }
}

TEST(Vu1LiftDriver, OnlyFinalReportWhenWorkersFinishBeforePolling) {
    LiftWorld world(programsOfFourPairs(30));
    world.options.hardwareThreads = 1;
    // The one worker does all its work before the thread handle even exists.
    world.options.startThread = [](std::function<void()> work) {
        // The work runs on the calling thread, and the handle returned is empty. The driver has to
        // cope with a thread that is not joinable, since joining one throws.
        work();
        return std::thread();
    };
    std::vector<std::string> sources;
    std::string error;
    ASSERT_TRUE(world.run(sources, error, 24)) << error;
    // Everything was done before the first poll, so no (0, 30) and no repeated (30, 30) may
    // appear.
    EXPECT_EQ(world.reports, (std::vector<Report>{{30, 30}}));
}

TEST(Vu1LiftDriver, PollingReportsChangesThenTheTotalAfterTheJoin) {
    LiftWorld world(programsOfFourPairs(30));
    world.options.hardwareThreads = 1;
    // With one worker, held in its first lift until a report arrives, the first report has to be 0
    // of 30.
    world.holdFirstUntilReported = true;
    std::vector<std::string> sources;
    std::string error;
    ASSERT_TRUE(world.run(sources, error, 24)) << error;
    const std::vector<Report>& reports = world.reports;
    // The three are the 0 at the start, the 30 seen by a poll and the 30 after the join; how many
    // values in between get reported depends on timing.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), Report(0, 30));
    EXPECT_EQ(reports[reports.size() - 2], Report(30, 30));  // the poll that saw the end
    EXPECT_EQ(reports.back(), Report(30, 30));               // and once more after the join
    // The bound leaves out the last report, which repeats the total; before it, a report is due
    // only when the count has grown.
    for (std::size_t n = 1; n + 1 < reports.size(); ++n) EXPECT_LT(reports[n - 1].first, reports[n].first);
    // rfind from position 0 can match at the very start alone, so this tests the prefix.
    for (const std::string& line : world.log) EXPECT_EQ(line.rfind("Translating ", 0), 0u);
}

// Every way the call can be stopped from outside the workers: it fails with the exception's
// text, and by the time it returns no worker is lifting and none is left unjoined.
TEST(Vu1LiftDriver, StopsAndJoinsWorkersWhenSomethingThrows) {
    // Each case replaces one callback or option through arrange, then states what must be left of
    // the caller's texts and whether lifting may have begun.
    struct Case {
        const char* what;
        std::function<void(LiftWorld&, LiftLogCallback&, Vu1ProgramFilter&, Vu1ProgressCallback&)> arrange;
        std::string error;
        std::size_t textsLeft;  // ~0: the caller's list untouched
        bool workersStarted;
    };
    const std::size_t untouched = ~std::size_t{0};
    const std::vector<Case> cases = {
        {"progress", [](LiftWorld&, LiftLogCallback&, Vu1ProgramFilter&, Vu1ProgressCallback& progress) {
             progress = [](std::size_t, std::size_t) { throw std::runtime_error("cancelled"); };
         }, "cancelled", untouched, true},
        {"first log line", [](LiftWorld&, LiftLogCallback& log, Vu1ProgramFilter&, Vu1ProgressCallback&) {
             log = [](const std::string&) { throw std::runtime_error("cancelled"); };
         }, "cancelled", 0, true},
        {"log line of the 25th function", [](LiftWorld&, LiftLogCallback& log, Vu1ProgramFilter&, Vu1ProgressCallback&) {
             log = [lines = 0](const std::string&) mutable {
                 if (++lines == 25) throw std::runtime_error("cancelled");
             };
         }, "cancelled", 1, true},
        {"filter", [](LiftWorld&, LiftLogCallback&, Vu1ProgramFilter& filter, Vu1ProgressCallback&) {
             filter = [](const std::string& name) -> bool {
                 if (name == "p7") throw std::runtime_error("bad name");
                 return true;
             };
         }, "bad name", untouched, false},
        {"third worker start", [](LiftWorld& world, LiftLogCallback&, Vu1ProgramFilter&, Vu1ProgressCallback&) {
             world.options.startThread = [started = 0](std::function<void()> work) mutable {
                 if (++started == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
                 return std::thread(std::move(work));
             };
         }, std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread").what(),
         untouched, true},
        {"loading", [](LiftWorld& world, LiftLogCallback&, Vu1ProgramFilter&, Vu1ProgressCallback&) {
             world.options.load = {};  // the built-in tables, on a file that does not exist
         }, "cannot read /nowhere/KRVO_104.58", untouched, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 200 lifts of at least 1 ms on four workers take some 50 ms or more, enough for a stop to
        // land in the middle.
        LiftWorld world(programsOfFourPairs(200));
        world.pauseMs = 1;
        // Named variables rather than temporaries, because arrange takes them by reference and may
        // replace them.
        LiftLogCallback log = world.logger();
        Vu1ProgramFilter filter;
        Vu1ProgressCallback progress = world.reporter();
        c.arrange(world, log, filter, progress);
        std::vector<std::string> sources = {"the caller's"};
        // Must be overwritten by the failure's own text, not kept or added to.
        std::string error = "old text";
        EXPECT_FALSE(liftVu1Programs("/nowhere/KRVO_104.58", sources, error, log, filter, 24, progress, world.options));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(world.active.load(), 0);
        if (c.textsLeft == untouched)
            EXPECT_EQ(sources, std::vector<std::string>{"the caller's"});
        else
            EXPECT_EQ(sources.size(), c.textsLeft);
        // A throwing filter or loader ends the call before any lift runs, so the count is exactly
        // 0 and not merely small.
        if (!c.workersStarted) {
            EXPECT_EQ(world.lifted.load(), 0);
        }
        if (std::string(c.what) == "progress") {
            EXPECT_LT(world.lifted.load(), 200);  // the workers stopped early
        }
    }
}

TEST(Vu1LiftDriver, ExceptionThatIsNotStandardLeavesAfterTheWorkersStop) {
    LiftWorld world(programsOfFourPairs(200));
    world.pauseMs = 1;
    std::vector<std::string> sources;
    std::string error;
    // An int does not derive from std::exception and has no text to put into error, so it passes
    // through to the caller instead of becoming a false result. The empty log and filter are
    // accepted.
    EXPECT_THROW(liftVu1Programs("/nowhere/KRVO_104.58", sources, error, {}, {}, 24,
                                 [](std::size_t, std::size_t) { throw 7; }, world.options),
                 int);
    // Checked after the exception has left the call: the workers must be stopped on this path as
    // well.
    EXPECT_EQ(world.active.load(), 0);
    EXPECT_LT(world.lifted.load(), 200);
}

TEST(Vu1LiftDriver, ProgramsThatCannotBeLiftedAreSkippedAndLogged) {
    // A lift that throws and a row whose image key is not in the set are both skipped, and the
    // rows after them still go through.
    LiftWorld world({{"first", 0x00, 0x18, {}, "", "k0"},
                     {"refused", 0x20, 0x38, {}, "unproven JR at 0028", "k0"},
                     {"lost", 0x40, 0x58, {}, "", "kmissing"},
                     {"last", 0x60, 0x68, {}, "", "k0"}});
    std::vector<std::string> sources = {"the caller's"};
    std::string error;
    ASSERT_TRUE(world.run(sources, error, 24)) << error;
    // The lines come in table order, whatever order the workers finish in. The length counts the
    // last pair: 0x18 + 8 - 0x00 = 32 and 0x68 + 8 - 0x60 = 16.
    EXPECT_EQ(world.log, (std::vector<std::string>{"Translating first (PC=0x0000, len=32B)...",
                                                   "Skipping refused: unproven JR at 0028",
                                                   "Skipping lost: no captured microcode for kmissing",
                                                   "Translating last (PC=0x0060, len=16B)..."}));
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(count(sources[0], "void "), 2u);
    EXPECT_EQ(count(sources[0], "refused"), 0u);
    EXPECT_EQ(count(sources[0], "lost"), 0u);
    // One row for each of the two functions, since both cover their range without a gap.
    EXPECT_EQ(count(sources[0], "    { 0x"), 2u);
    EXPECT_EQ(world.selected.count("lost"), 0u);  // a program without an image is not lifted at all
}

TEST(Vu1LiftDriver, FilterOnlyDecidesWhatIsSelected) {
    LiftWorld world(programsOfFourPairs(12));
    std::vector<std::string> sources;
    std::string error;
    // The names of two characters are p0 to p9, so ten programs are selected and p10 and p11 are
    // not, yet the text must hold all twelve.
    ASSERT_TRUE(world.run(sources, error, 24, [](const std::string& name) { return name.size() == 2; }));
    ASSERT_EQ(world.selected.size(), 12u);
    for (const auto& [name, isSelected] : world.selected) EXPECT_EQ(isSelected, name.size() == 2) << name;
    EXPECT_EQ(count(sources.at(0), "void p"), 12u);

    LiftWorld unfiltered(programsOfFourPairs(12));
    // An empty filter selects everything.
    ASSERT_TRUE(unfiltered.run(sources, error, 24));
    for (const auto& [name, isSelected] : unfiltered.selected) EXPECT_TRUE(isSelected) << name;
}

TEST(Vu1LiftDriver, TextsHoldAtMostFunctionsPerFileInTableOrder) {
    // The failing entries are positions in the table, while functions lists how many functions
    // each text should hold.
    struct Case {
        std::size_t programs;
        std::set<std::size_t> failing;
        std::size_t perFile;
        std::vector<std::size_t> functions;  // per text
    };
    // A perFile of 0 sets no limit. A full text is closed when the next row arrives, so 4 programs
    // at 2 per text give two texts and no empty third. 256 at 24 give ten full texts, 240
    // functions, and one of 16.
    const std::vector<Case> cases = {
        {5, {}, 0, {5}},
        {5, {}, 2, {2, 2, 1}},
        {4, {}, 2, {2, 2}},
        {5, {1}, 2, {2, 2}},
        {5, {4}, 2, {2, 2, 0}},  // a failing row after a full text still closes it
        {3, {0, 1, 2}, 2, {0}},
        {256, {}, 24, {24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 16}},
    };
    for (const Case& c : cases) {
        std::vector<FakeProgram> table = programsOfFourPairs(c.programs);
        for (const std::size_t n : c.failing) table[n].error = "refused";
        LiftWorld world(table);
        std::vector<std::string> sources;
        std::string error;
        ASSERT_TRUE(world.run(sources, error, c.perFile)) << error;
        ASSERT_EQ(sources.size(), c.functions.size()) << c.programs << " / " << c.perFile;
        // Position in the table of the next function expected, carried across the texts. With row
        // 1 failing and 2 per text, the first text must hold p0 and p2, the second p3 and p4.
        std::size_t next = 0;
        for (std::size_t t = 0; t < sources.size(); ++t) {
            const std::string& text = sources[t];
            ASSERT_EQ(text.rfind(vu1TextPrologue(), 0), 0u);
            EXPECT_EQ(count(text, "void p"), c.functions[t]);
            EXPECT_EQ(count(text, "    { 0x"), c.functions[t]);
            for (std::size_t f = 0; f < c.functions[t]; ++f, ++next) {
                while (c.failing.count(next)) ++next;
                EXPECT_NE(text.find("void p" + std::to_string(next) + "("), std::string::npos);
            }
            if (c.functions[t] == 0) {
                EXPECT_EQ(text, vu1TextPrologue());  // no empty table, no registrar of nothing
                continue;
            }
            // The line about preserved registrations belongs to the first text; the later ones go
            // straight to the footprint heading.
            const std::string head = kTableHead + std::string(t == 0 ? std::string(kPreserved) + "\n" : "") + kFootprints;
            EXPECT_NE(text.find(head), std::string::npos);
            // The distance from the last registrar to the end equals its own length, so nothing
            // follows it.
            EXPECT_EQ(text.size() - text.rfind(kRegistrar), std::string(kRegistrar).size());
        }
    }
}

// Two programs whose text can be written out: one covering its range exactly, one entered
// above its lowest pair with a gap, so it names its start and carries a run row.
TEST(Vu1LiftDriver, WholeTextWithRangeAndRunRows) {
    // vu1_b covers 0x38 up to 0x58 + 8 = 0x60, which is 40 bytes. Pairs 0x48 and 0x58 are not
    // reachable, leaving a run of 16 bytes at 0x38 and one of 8 at 0x50.
    LiftWorld world({{"vu1_a", 0x10, 0x18, {}, "", "k0"}, {"vu1_b", 0x40, 0x58, {0x38, 0x40, 0x50}, "", "k0"}});
    std::vector<std::string> sources;
    std::string error;
    ASSERT_TRUE(world.run(sources, error, 24)) << error;
    const std::vector<std::uint8_t>& image = world.images.images["k0"];
    // Start and length alternate, so these four words are two runs, and the count in the row is 2.
    static const std::uint32_t runs[] = {0x38, 16, 0x50, 8};
    const std::uint64_t hashA = runtimeHash(image, {0, 0x10, nullptr, 16});
    const std::uint64_t hashB = runtimeHash(image, {0, 0x40, nullptr, 40, 0x38});
    // In a run row the length is 0 and the start ~0u; the bytes to hash come from the run list.
    const std::uint64_t hashRuns = runtimeHash(image, {0, 0x40, nullptr, 0, ~0u, false, runs, 2});
    char rows[512];
    std::snprintf(rows, sizeof rows,
                  "    { 0x%016llxull, 0x0010, vu1_a, 16u },\n"
                  "    { 0x%016llxull, 0x0040, vu1_b, 40u, 0x0038u },\n"
                  "    { 0x%016llxull, 0x0040, vu1_b, 0u, ~0u, false, kRuns_vu1_b, 2u },\n",
                  static_cast<unsigned long long>(hashA), static_cast<unsigned long long>(hashB),
                  static_cast<unsigned long long>(hashRuns));
    // The order matters for C++: the functions and the run array have to be declared before the
    // table that names them, and the table before its registrar.
    const std::string expected = vu1TextPrologue() + "\n\n" + functionText("vu1_a") + "\n\n" + functionText("vu1_b") +
                                 "\n\nstatic const uint32_t kRuns_vu1_b[] = { 0x0038u, 16u, 0x0050u, 8u };\n\n" +
                                 kTableHead + kPreserved + "\n" + kFootprints + rows + "};\n" + kRegistrar;
    ASSERT_EQ(sources, std::vector<std::string>{expected});
    // The PC is the entry, but the length is that of the whole footprint: 40 for vu1_b, although
    // 0x40 to 0x58 alone would be 32.
    EXPECT_EQ(world.log, (std::vector<std::string>{"Translating vu1_a (PC=0x0010, len=16B)...",
                                                   "Translating vu1_b (PC=0x0040, len=40B)..."}));
}

TEST(Vu1Footprint, RangeAndRuns) {
    struct Case {
        const char* what;
        std::uint32_t entryPc, endPc;
        std::vector<std::uint32_t> reachable;
        std::uint32_t start;
        std::size_t length;
        std::vector<Vu1Run> runs;
        bool runRow;
    };
    // The range goes from the lower of entry and lowest reachable pair to the end of the higher of
    // endPc and last reachable pair. In the last case the runs add up to 24 + 8 = 32, the same as
    // the table's own range, and it takes the footprint's 40 to show the gap.
    const std::vector<Case> cases = {
        {"exactly the range", 0x20, 0x38, {0x20, 0x28, 0x30, 0x38}, 0x20, 32, {{0x20, 32}}, false},
        {"a gap", 0x20, 0x38, {0x20, 0x30, 0x38}, 0x20, 32, {{0x20, 8}, {0x30, 16}}, true},
        {"unreachable tail", 0x20, 0x38, {0x20, 0x28}, 0x20, 32, {{0x20, 16}}, true},
        {"lowest below entry", 0x30, 0x38, {0x20, 0x28, 0x30, 0x38}, 0x20, 32, {{0x20, 32}}, false},
        // Reachable code past the last pair of the table counts in the range.
        {"reachable past the end", 0x20, 0x28, {0x20, 0x28, 0x30}, 0x20, 24, {{0x20, 24}}, false},
        // A gap as long as the code past the end: the runs still differ from the range.
        {"gap and code past the end", 0x00, 0x18, {0x00, 0x08, 0x10, 0x20}, 0x00, 40, {{0x00, 24}, {0x20, 8}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Vu1Footprint footprint = vu1Footprint({"k0", c.entryPc, c.endPc, "f"}, c.reachable);
        EXPECT_EQ(footprint.start, c.start);
        EXPECT_EQ(footprint.length, c.length);
        EXPECT_EQ(footprint.startBelowEntry, c.start < c.entryPc);
        EXPECT_EQ(footprint.runs, c.runs);

        // The same shape goes through the whole driver, to tie the computed footprint to the rows
        // that get written.
        LiftWorld world({{"f", c.entryPc, c.endPc, c.reachable, "", "k0"}});
        std::vector<std::string> sources;
        std::string error;
        ASSERT_TRUE(world.run(sources, error, 24)) << error;
        // The name appears twice when there is a run row: once where the array is defined and once
        // in the row that uses it.
        EXPECT_EQ(count(sources.at(0), "kRuns_f"), c.runRow ? 2u : 0u);
        EXPECT_EQ(count(sources.at(0), "    { 0x"), c.runRow ? 2u : 1u);
    }
}

TEST(Vu1LiftDriver, UnextractedReachablePairsFailTheCall) {
    struct Case {
        std::vector<std::uint32_t> unwritten;  // mask bytes cleared
        std::string list;
    };
    // One cleared byte spoils its whole pair, and the message lists pair addresses in decimal:
    // 0x4B lies in pair 0x48 = 72. 0x57 and 0x51 share pair 80, which is listed once, and the list
    // is sorted whatever order the bytes are given in.
    for (const Case& c : std::vector<Case>{{{0x4B}, "[72]"},
                                           {{0x47, 0x57, 0x51}, "[64, 80]"},
                                           {{0x5F, 0x40}, "[64, 88]"}}) {
        SCOPED_TRACE(c.list);
        LiftWorld world({{"before", 0x00, 0x38, {}, "", "k0"}, {"vu1_f", 0x40, 0x60, {0x40, 0x48, 0x50, 0x58}, "", "k0"}});
        for (const std::uint32_t at : c.unwritten) world.images.written["k0"][at] = 0;
        world.images.written["k0"][0x60] = 0;  // inside the range but not reachable: no matter
        std::vector<std::string> sources;
        std::string error;
        // One function per text here. Unlike a refused lift, which is skipped, an unwritten
        // reachable pair fails the whole call.
        EXPECT_FALSE(world.run(sources, error, 1));
        EXPECT_EQ(error, "Unextracted reachable instructions in vu1_f: " + c.list);
        EXPECT_EQ(sources.size(), 1u);  // the text of "before", closed when vu1_f arrived
        // The line is logged before the failure, and its length still includes the unreachable
        // pair at 0x60: 0x68 - 0x40 = 40.
        EXPECT_EQ(world.log.back(), "Translating vu1_f (PC=0x0040, len=40B)...");
    }
}

}  // namespace
}  // namespace korvo::vu1
