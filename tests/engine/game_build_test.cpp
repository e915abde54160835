#include "demo/vu1_digests.h"
#include "engine/game_build.h"
#include "engine/process_run.h"
#include "engine/release_root.h"
#include "engine/std_regex.h"
#include "engine/translator_driver.h"
#include "lift/iop/iop_lift.h"
#include "lift/iop/iop_module_source.h"
#include "lift/iop/iop_registry_source.h"
#include "engine/lifted_output.h"
#include "lift/vu1/asm/vu_asm.h"
#include "lift/vu1/vu1_lift.h"
#include "runtime/ps2_vu1_lift.h"
#include "setup/install_layout.h"
#include "setup/paths.h"
#include "tests/engine/demo_installation.h"
#include "tests/support/hang_guard.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::readFile;
using korvo::test::ScopedEnv;
using korvo::test::TempDir;
using korvo::test::writeFile;

namespace {

// The demo release and an installation whose translated code is in place, built into one
// build folder with the release's own tools.
struct DemoBuild {
    korvo::test::DemoInstallation demo;
    const TempDir& dir = demo.dir;
    fs::path& release = demo.release;
    const fs::path& data = demo.data;
    fs::path build = dir / "build";
    fs::path log = dir / "logs/build.log";
    std::vector<BuildProgress> progress;
    fs::path game;

    DemoBuild() {
        EXPECT_TRUE(demo.written);
        std::string error;
        EXPECT_TRUE(generateCode(release, release / "tools/tess_era", demo.logs, {}, error, data, nullptr, 0, {}))
            << error;
    }

    // The disc's IOP modules lifted into recomp/iop, as the setup's lift leaves them.
    void liftIopTexts() {
        std::map<std::string, std::string> files;
        std::string error;
        EXPECT_TRUE(korvo::iop::liftIopModules(gameFolder(data) / "MODULES", files, error, {})) << error;
        for (const auto& [name, text] : files) writeFile(data / "recomp/iop" / name, text);
    }

    // The boot executable's VU1 programs lifted into recomp/vu1, as the setup's lift leaves them.
    void liftVu1Texts() {
        std::vector<std::string> texts;
        std::string error;
        EXPECT_TRUE(korvo::vu1::liftVu1Programs(gameFolder(data) / "KRVO_104.58", texts, error, {}, {}, 24, {}))
            << error;
        for (std::size_t i = 0; i < texts.size(); ++i) writeFile(data / "recomp/vu1" / vu1TextName(i), texts[i]);
    }

    bool run(std::string& error, tessera::timing::Session* session = nullptr) {
        ToolSet tools;
        if (!resolveToolchain(release, tools, error)) return false;
        progress.clear();
        game.clear();
        return buildGame(release, build, tools.toolchain, log, [this](const BuildProgress& p) { progress.push_back(p); },
                         game, error, nullptr, data / "recomp", session, 0);
    }

    // The game as the launcher starts it.
    ProcessResult play(const fs::path& output) { return korvo::test::playDemoGame(build / "korvo", data, output); }
};

}  // namespace

TEST(GameBuild, DemoGameBuildsRunsAndChecksItself) {
    DemoBuild b;
    b.liftIopTexts();
    b.liftVu1Texts();
    std::ostringstream timing;
    tessera::timing::Session session;
    session.out = &timing;
    session.run = "run-7";
    session.clockUs = [] { return std::int64_t{0}; };
    std::string error;
    ASSERT_TRUE(b.run(error, &session)) << error << "\n" << readFile(b.log);
    EXPECT_EQ(b.game, b.build / "korvo");
    // Progress: configuring first, then Ninja's counts up to the link.
    ASSERT_FALSE(b.progress.empty());
    EXPECT_EQ(b.progress.front().phase, "configure");
    EXPECT_EQ(b.progress.back().phase, "link");
    EXPECT_EQ(b.progress.back().done, b.progress.back().total);
    const std::string log = readFile(b.log);
    EXPECT_NE(log.find("-- Configuring done"), std::string::npos);
    EXPECT_NE(log.find("Linking CXX executable korvo"), std::string::npos);
    EXPECT_TRUE(fs::exists(b.dir / "logs/ninja-run-7.tsv"));
    EXPECT_NE(timing.str().find("\"stage\":\"ninja_log_snapshot\",\"event\":\"end\""), std::string::npos);
    // A release with a compiler root records the compiler's identity after the configure.
    EXPECT_EQ(readFile(b.build / "setup-toolchain.record").size(), 65u);

    const ProcessResult played = b.play(b.dir / "game.log");
    const std::string report = readFile(b.dir / "game.log");
    EXPECT_TRUE(played.started);
    EXPECT_EQ(played.exitCode, 0) << report;
    EXPECT_NE(report.find("translated functions run: 96\n"), std::string::npos) << report;
    EXPECT_NE(report.find("IOP modules run: 12\n"), std::string::npos) << report;
    // Every program korvo-make-demo recorded is lifted, registered and run.
    const std::string recorded = readFile(b.release / "app/game/lift_digests.inc");
    std::size_t vu1Programs = 0;
    for (std::size_t at = recorded.find("{\"vu1\", "); at != std::string::npos; at = recorded.find("{\"vu1\", ", at + 1))
        ++vu1Programs;
    EXPECT_GT(vu1Programs, 200u);
    EXPECT_NE(report.find("VU1 programs run: " + std::to_string(vu1Programs) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("mismatches: 0\n"), std::string::npos) << report;
    EXPECT_NE(readFile(portableUserDataFolder(b.data) / "mc0/KORVO-DEMO/korvo.sav").find("plays=1\n"), std::string::npos);
    EXPECT_EQ(readFile(portableUserDataFolder(b.data) / "korvo.ini"), "video_mode=60\n");

    // One changed constant in the translated code: the game notices and says so.
    const fs::path text = b.data / "recomp/output/tess_functions_001.cpp";
    std::string source = readFile(text);
    const std::size_t constant = source.find("tess::step(c, 0x");
    ASSERT_NE(constant, std::string::npos);
    source[constant + 16] = source[constant + 16] == '0' ? '1' : '0';
    writeFile(text, source);
    // And one in a lifted IOP module: the first constant its run from the module's base loads.
    const fs::path module = b.data / "recomp/iop/iop_SIO2MAN.cpp";
    std::string lifted = readFile(module);
    std::smatch load;
    const auto code = lifted.cbegin() + static_cast<std::ptrdiff_t>(lifted.find("\nL_"));
    ASSERT_TRUE(std::regex_search(code, lifted.cend(), load, std::regex("R\\[[0-9]+\\] = 0x[0-9A-F]{6}([0-9A-F])[0-9A-F]u;")));
    char& digit = lifted[static_cast<std::size_t>(load.position(1) + (code - lifted.cbegin()))];
    digit = digit == '0' ? '1' : '0';
    writeFile(module, lifted);
    // And one in a lifted VU1 program: the continuation PC of a function with a single E-bit
    // end, which every run of it stores.
    const fs::path vu1Text = b.data / "recomp/vu1" / vu1TextName(0);
    std::string vu1 = readFile(vu1Text);
    std::string vu1Function;
    for (std::size_t start = vu1.find("\nvoid lift_"); start != std::string::npos && vu1Function.empty();) {
        const std::size_t next = vu1.find("\nvoid lift_", start + 1);
        const std::string body = vu1.substr(start, next == std::string::npos ? std::string::npos : next - start);
        const std::size_t end = body.find("    c.st.pc = 0x");
        if (end != std::string::npos && body.find("    c.st.pc = 0x", end + 1) == std::string::npos) {
            vu1Function = body.substr(6, body.find('(') - 6);
            char& pcDigit = vu1[start + end + 19];
            pcDigit = pcDigit == '0' ? '8' : '0';
        }
        start = next;
    }
    ASSERT_FALSE(vu1Function.empty());
    writeFile(vu1Text, vu1);
    ASSERT_TRUE(b.run(error)) << error;
    const ProcessResult corrupted = b.play(b.dir / "game.log");
    const std::string corruptedReport = readFile(b.dir / "game.log");
    EXPECT_EQ(corrupted.exitCode, 1);
    EXPECT_NE(corruptedReport.find("mismatch: translated functions: digest"), std::string::npos) << corruptedReport;
    EXPECT_NE(corruptedReport.find("mismatch: iop SIO2MAN: digest"), std::string::npos) << corruptedReport;
    EXPECT_NE(corruptedReport.find("mismatch: vu1 " + vu1Function + " (entry 0x" +
                                   vu1Function.substr(vu1Function.size() - 4) + "): digest"),
              std::string::npos)
        << corruptedReport;
    EXPECT_NE(corruptedReport.find("mismatches: 3\n"), std::string::npos) << corruptedReport;
}

TEST(GameBuild, LiftedModuleIsCheckedAgainstItsRecordedDigest) {
    DemoBuild b;
    // A module as the IOP lifter writes it: $v0 = 5, stored at 0x100, then a return to 0.
    korvo::iop::LiftedIopModule module{"TESTMOD", 0x1000, {0x24020005u, 0xAC020100u, 0x03E00008u, 0}, {}};
    const auto writeModule = [&] {
        writeFile(b.data / "recomp/iop/iop_TESTMOD.cpp", korvo::iop::writeIopModuleSource(module, nullptr));
        writeFile(b.data / "recomp/iop/iop_registry.cpp", korvo::iop::writeIopRegistry({module}));
    };
    writeModule();
    std::string error;
    ASSERT_TRUE(b.run(error)) << error << "\n" << readFile(b.log);
    EXPECT_EQ(b.play(b.dir / "game.log").exitCode, 1);
    std::string report = readFile(b.dir / "game.log");
    EXPECT_NE(report.find("IOP modules run: 1\n"), std::string::npos) << report;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(report, found,
                                  std::regex("mismatch: iop TESTMOD: no recorded digest \\(its run came to (0x[0-9a-f]{16})\\)")))
        << report;
    // The match points into report, which is read anew below.
    const std::string recorded = found[1].str();

    // Recorded as korvo-make-demo records it, the same run holds.
    writeFile(b.release / "app/game/lift_digests.inc", "{\"iop\", \"TESTMOD\", " + recorded + "ull, nullptr, 0, 0},\n");
    ASSERT_TRUE(b.run(error)) << error;
    EXPECT_EQ(b.play(b.dir / "game.log").exitCode, 0) << readFile(b.dir / "game.log");

    // One changed constant in the lifted text: $v0 = 6.
    module.codeWords[0] = 0x24020006u;
    writeModule();
    ASSERT_TRUE(b.run(error)) << error;
    EXPECT_EQ(b.play(b.dir / "game.log").exitCode, 1);
    report = readFile(b.dir / "game.log");
    EXPECT_NE(report.find("mismatch: iop TESTMOD: digest "), std::string::npos) << report;
    EXPECT_NE(report.find(", recorded " + recorded), std::string::npos) << report;
}

// The game's settings file is the player's: a folder there aborted the game, a link to
// /dev/zero grew it to gigabytes before the abort, a FIFO hung it. Each is now a plain error
// in the report, at once, and is left as it is; so is a save that is no regular file.
TEST(GameBuild, SettingsOrSaveThatIsNoRegularFileIsReportedAtOnce) {
    DemoBuild b;
    std::string error;
    ASSERT_TRUE(b.run(error)) << error << "\n" << readFile(b.log);
    const fs::path userData = portableUserDataFolder(b.data);
    const fs::path settings = userData / "korvo.ini";
    const fs::path save = userData / "mc0/KORVO-DEMO/korvo.sav";
    const fs::path report = b.dir / "game.log";
    // As the launcher starts it, in a process group of its own so that the guard ends it whole.
    const auto play = [&] {
        std::fflush(nullptr);
        const pid_t game = ::fork();
        if (game == 0) {
            ::setpgid(0, 0);
            ::setenv("QARN_MC_ROOT", (userData / "mc0").c_str(), 1);
            ::setenv("QARN_SETTINGS_FILE", settings.c_str(), 1);
            ::setenv("QARN_VIDEO_MODE_DEFAULT", "60", 1);
            if (::chdir(gameFolder(b.data).c_str()) != 0 || !std::freopen(report.c_str(), "w", stdout)) ::_exit(126);
            ::execl((b.build / "korvo").c_str(), "korvo", "./KRVO_104.58", nullptr);
            ::_exit(127);
        }
        return korvo::test::waitWithin(game);
    };
    struct Case {
        const fs::path* path;
        const char* what;
        korvo::test::NotAFile kind;
    };
    std::vector<Case> cases;
    for (const korvo::test::NotAFile kind : korvo::test::kNotAFile) cases.push_back({&settings, "the settings file", kind});
    cases.push_back({&save, "the save", korvo::test::NotAFile::fifo});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " is " + korvo::test::notAFileName(c.kind));
        fs::remove_all(userData);
        ASSERT_TRUE(korvo::test::makeNotAFile(c.kind, *c.path));
        const int status = play();
        if (status == -1) {
            ADD_FAILURE() << "no answer within the bound";
            continue;
        }
        const std::string text = readFile(report);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << text;
        EXPECT_NE(text.find("error: cannot read " + std::string(c.what) + " " + c.path->string() + ": " +
                            korvo::test::notAFileReason(c.kind) + "\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("save written"), std::string::npos) << text;
        EXPECT_FALSE(fs::is_regular_file(*c.path));
    }
    // A missing settings file is a first start: the default is taken and written.
    fs::remove_all(userData);
    EXPECT_EQ(play(), 0) << readFile(report);
    EXPECT_EQ(readFile(settings), "video_mode=60\n");
}

// Two VU1 programs that start at 0x0010 in images of their own and differ in one constant:
// IADDIU vi3, vi2, k with the E bit, then its delay slot.
std::vector<std::uint8_t> vu1Image(std::int32_t k) {
    using namespace korvo::vuasm;
    VuAssembler a;
    a.org(0x10);
    a.emit(lower("IADDIU", {.it = 3, .is = 2, .imm = k}), upper("NOP") | kEBit);
    a.emit(lower("NOP"), upper("NOP"));
    return a.image;
}

std::string hex64(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The programs lifted by hand as the lifter writes its texts, with a plain footprint row for
// each, a run row for the second, and a third function at 0x0018 that nothing recorded.
std::string vu1Text(std::int32_t firstConstant, std::uint64_t firstHash, std::uint64_t secondHash) {
    const auto function = [](const std::string& name, std::int32_t k, unsigned end) {
        return "void " + name + "(vl::Run &c)\n{\n    vl::checkReset(c);\n    uint64_t cyc = vl::LiftAccess::cycle(c);\n" +
               "    c.st.vi[3] = static_cast<int16_t>(vl::i16(c.st.vi[2] + " + std::to_string(k) + "));\n" +
               "    vl::LiftAccess::tick(c, cyc);\n    vl::LiftAccess::tick(c, cyc);\n    c.st.pc = " +
               std::to_string(end) + ";\n    vl::LiftAccess::leave(c, cyc, cyc, false, 0, 0);\n}\n\n";
    };
    return "#include \"runtime/ps2_vu1_lift.h\"\n#include <cstdint>\n\n" + function("lift_t000_0010", firstConstant, 0x20) +
           function("lift_t001_0010", 7, 0x20) + function("lift_t002_0018", 9, 0x28) +
           "static const uint32_t kRuns_lift_t001_0010[] = { 0x0010u, 16u };\n\n"
           "static const vl::Registration s_battle_registrations[] = {\n"
           "    { " + hex64(firstHash) + "ull, 0x0010, lift_t000_0010, 16u },\n"
           "    { " + hex64(secondHash) + "ull, 0x0010, lift_t001_0010, 16u },\n"
           "    { " + hex64(secondHash) + "ull, 0x0010, lift_t001_0010, 0u, ~0u, false, kRuns_lift_t001_0010, 1u },\n"
           "    { 0x0000000000000000ull, 0x0018, lift_t002_0018, 16u },\n"
           "};\nstatic vl::Registrar s_battle_registrar(s_battle_registrations, "
           "sizeof(s_battle_registrations) / sizeof(s_battle_registrations[0]));\n";
}

TEST(GameBuild, LiftedVu1ProgramsAreCheckedAgainstTheirRecordedDigests) {
    DemoBuild b;
    // Recorded as korvo-make-demo records the demo programs: by the reference interpreter.
    korvo::demo::DemoBootExecutable exe;
    std::uint64_t hashes[2];
    for (int n = 0; n < 2; ++n) {
        korvo::demo::DemoVu1Program program;
        program.functionName = "lift_t00" + std::to_string(n) + "_0010";
        program.imageKey = "key" + std::to_string(n);
        program.entryPc = 0x10;
        program.endPc = 0x18;
        program.reachable = {0x10, 0x18};
        exe.vu1Programs.push_back(program);
        exe.vu1Images[program.imageKey] = vu1Image(n == 0 ? 5 : 7);
        hashes[n] = vl::footprintStep(vl::kFootprintOffsetBasis, exe.vu1Images[program.imageKey].data() + 0x10, 16);
    }
    std::string rows, error;
    ASSERT_TRUE(korvo::demo::vu1DigestRows(exe, rows, error)) << error;
    writeFile(b.release / "app/game/lift_digests.inc", rows);
    writeFile(b.data / "recomp/vu1/korvo_vu1_lifted_00.cpp", vu1Text(5, hashes[0], hashes[1]));
    ASSERT_TRUE(b.run(error)) << error << "\n" << readFile(b.log);
    EXPECT_EQ(b.play(b.dir / "game.log").exitCode, 1);
    std::string report = readFile(b.dir / "game.log");
    EXPECT_NE(report.find("VU1 programs run: 3\n"), std::string::npos) << report;
    // The two at 0x0010 each found their own row by their microcode; the third has none.
    EXPECT_NE(report.find("mismatch: vu1 (entry 0x0018): no recorded digest (its run came to 0x"), std::string::npos)
        << report;
    EXPECT_NE(report.find("mismatches: 1\n"), std::string::npos) << report;

    // One changed constant in the first: its outcome is no longer the recorded one.
    writeFile(b.data / "recomp/vu1/korvo_vu1_lifted_00.cpp", vu1Text(6, hashes[0], hashes[1]));
    ASSERT_TRUE(b.run(error)) << error;
    EXPECT_EQ(b.play(b.dir / "game.log").exitCode, 1);
    report = readFile(b.dir / "game.log");
    const std::size_t recorded = rows.find("0x", rows.find("\"lift_t000_0010\""));
    ASSERT_NE(recorded, std::string::npos);
    EXPECT_NE(report.find("mismatch: vu1 lift_t000_0010 (entry 0x0010): digest 0x"), std::string::npos) << report;
    EXPECT_NE(report.find(", recorded " + rows.substr(recorded, 18) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("mismatches: 2\n"), std::string::npos) << report;
}

TEST(GameBuild, MovedReleaseResetsTheConfiguration) {
    DemoBuild b;
    std::string error;
    ASSERT_TRUE(b.run(error)) << error;

    // The same build folder for a release that now lies elsewhere.
    const fs::path moved = b.dir / "moved";
    fs::rename(b.release, moved);
    b.release = moved;
    ASSERT_TRUE(b.run(error)) << error << "\n" << readFile(b.log);
    const std::string afterMove = readFile(b.log);
    EXPECT_EQ(afterMove.rfind("-- the release moved to " + pathText(moved) + ": the build configuration was reset\n", 0),
              0u);
    EXPECT_EQ(afterMove.find("-- bundled compiler identity changed"), std::string::npos);

    // Nothing changed since: no reset.
    ASSERT_TRUE(b.run(error)) << error;
    const std::string unchanged = readFile(b.log);
    EXPECT_EQ(unchanged.find("-- the release moved to "), std::string::npos);
    EXPECT_EQ(unchanged.find("-- bundled compiler identity changed"), std::string::npos);
}

TEST(GameBuild, ChangedCompilerResetsTheConfiguration) {
    DemoBuild b;
    std::string error;
    ASSERT_TRUE(b.run(error)) << error;
    // An updated compiler: its wrapper changes, so its identity does.
    const fs::path compiler = b.release / "tools/clang/bin/clang++";
    writeFile(compiler, readFile(compiler) + "# updated\n");
    ASSERT_TRUE(b.run(error)) << error;
    EXPECT_EQ(readFile(b.log).rfind(
                  "-- bundled compiler identity changed: resetting native configuration and objects\n", 0),
              0u);
}

TEST(GameBuild, CompileErrorFailsWithTheLogPath) {
    DemoBuild b;
    writeFile(b.data / "recomp/output/tess_functions_000.cpp", "this is not C++\n");
    std::string error;
    EXPECT_FALSE(b.run(error));
    EXPECT_EQ(error, "compiling the game failed; see " + pathText(b.log));
    EXPECT_FALSE(fs::exists(b.build / "korvo"));
}
