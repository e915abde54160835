#include "engine/generation_cache.h"
#include "engine/release_root.h"
#include "engine/std_regex.h"
#include "engine/translator_driver.h"
#include "setup/paths.h"
#include "tests/engine/demo_installation.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace korvo::setup;
using korvo::test::readFile;
using korvo::test::ScopedEnv;
using korvo::test::TempDir;
using korvo::test::writeFile;
using Clock = std::chrono::steady_clock;

namespace {

// A demo release and an installation of the demo disc, with what one generateCode call
// reported and recorded.
struct Codegen {
    korvo::test::DemoInstallation demo;
    const TempDir& dir = demo.dir;
    const fs::path& release = demo.release;
    fs::path& data = demo.data;
    const fs::path& logs = demo.logs;
    std::ostringstream timingLog;
    tessera::timing::Session session;
    std::vector<std::string> progress;  // "stage done/total"
    std::atomic<bool> cancel{false};
    CodegenOptions options;

    Codegen() {
        EXPECT_TRUE(demo.written);
        session.out = &timingLog;
        session.run = "run-1";
        session.producer = "korvo_setup";
        std::int64_t clock = 0;
        session.clockUs = [clock]() mutable { return clock += 10; };
        options.reuseGeneratedOutput = true;
        options.cancel = &cancel;
        options.progress = [this](const CodegenProgress& r) {
            progress.push_back(r.stage + " " + std::to_string(r.done) + "/" + std::to_string(r.total));
        };
    }

    bool run(std::string& error) {
        progress.clear();
        timingLog.str("");
        return generateCode(release, release / "tools/tess_era", logs, {}, error, data, &session, 0, options);
    }

    // "stage event[ result]" per timing record, in order.
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        std::istringstream lines(timingLog.str());
        const std::regex item("\"stage\":\"([a-z_]+)\",\"event\":\"([a-z]+)\"(?:.*\"result\":\"([a-z_]+)\")?");
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_search(line, m, item))
                out.push_back(m[1].str() + " " + m[2].str() + (m[3].matched ? " " + m[3].str() : ""));
        }
        return out;
    }
};

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

TEST(GenerateCode, TranslatesOnceThenReusesUntilAnInputChanges) {
    Codegen c;
    std::string error;
    ASSERT_TRUE(c.run(error)) << error;
    const fs::path output = c.data / "recomp/output";
    EXPECT_TRUE(fs::exists(output / "tess_manifest.cpp"));
    EXPECT_TRUE(fs::exists(output / "tess_runtime.h"));
    EXPECT_TRUE(fs::exists(c.data / "cache/generation/main.record"));
    EXPECT_FALSE(fs::exists(c.data / "build-setup/codegen/main"));
    EXPECT_EQ(c.stages(), (std::vector<std::string>{
                              "translator_identity begin", "translator_identity end success", "profile begin",
                              "cache_validation begin", "cache_validation end success", "profile_prepare begin",
                              "profile_prepare end success", "translator_child begin", "translator_child end success",
                              "output_sync begin", "output_sync end success", "profile_cleanup begin",
                              "profile_cleanup end success", "cache_publish begin", "cache_publish end success",
                              "profile end success"}));
    // The driver's own stages around the translator's, whose counts rise to their totals.
    ASSERT_GE(c.progress.size(), 4u);
    EXPECT_EQ(c.progress[0], "checking generated output 0/0");
    EXPECT_EQ(c.progress[1].rfind("generating: ", 0), 0u) << c.progress[1];
    EXPECT_TRUE(contains(c.progress, "load_input 0/0"));
    EXPECT_TRUE(contains(c.progress, "recompile 96/96"));
    EXPECT_TRUE(contains(c.progress, "write_output 4/4"));
    const auto recompileDone = std::find(c.progress.begin(), c.progress.end(), "recompile 96/96");
    const auto syncing = std::find_if(c.progress.begin(), c.progress.end(),
                                      [](const std::string& s) { return s.starts_with("synchronizing output"); });
    EXPECT_LT(recompileDone, syncing);
    const std::string firstManifest = readFile(output / "tess_manifest.cpp");

    // Nothing changed: the translator does not run (its log is not written again).
    fs::remove(c.logs / "main.log");
    ASSERT_TRUE(c.run(error)) << error;
    EXPECT_EQ(c.progress, (std::vector<std::string>{"checking generated output 0/0", "verified cached output 1/1"}));
    EXPECT_FALSE(fs::exists(c.logs / "main.log"));
    EXPECT_TRUE(contains(c.stages(), "profile end cache_hit"));

    // Each input of the key makes it translate again: the boot executable, the translator,
    // and a file the translator lists as shaping its output.
    const struct {
        const char* what;
        fs::path file;
    } changes[] = {
        {"one byte of the boot executable", c.data / "game/KRVO_104.58"},
        {"the translator program", c.release / "tools/tess_era"},
        {"the runtime header the translator copies", c.release / "external/Tessera/runtime/tess_runtime.h"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        writeFile(change.file, readFile(change.file) + "\n");
        fs::remove(c.logs / "main.log");
        ASSERT_TRUE(c.run(error)) << error;
        EXPECT_TRUE(fs::exists(c.logs / "main.log"));
        EXPECT_FALSE(contains(c.progress, "verified cached output 1/1"));
        EXPECT_TRUE(contains(c.stages(), "translator_child end success"));
    }
    // The boot executable's end lies in no function: the translated code is the same.
    EXPECT_EQ(readFile(output / "tess_manifest.cpp"), firstManifest);
}

TEST(GenerateCode, FailingTranslatorKeepsItsLog) {
    Codegen c;
    const ScopedEnv fail("TESS_ERA_TEST_EXIT", "2");
    std::string error;
    EXPECT_FALSE(c.run(error));
    EXPECT_EQ(error, "the recompiler failed on main (exit 2); see " + pathText(c.logs / "main.log"));
    EXPECT_TRUE(contains(c.stages(), "translator_child end failed"));
    EXPECT_TRUE(contains(c.stages(), "profile end incomplete"));
    EXPECT_NE(readFile(c.logs / "main.log").find("TESS_ERA_TEST_EXIT"), std::string::npos);
    EXPECT_FALSE(fs::exists(c.data / "cache/generation/main.record"));
}

TEST(GenerateCode, CancelEndsTheTranslatorAndEverythingItStarted) {
    Codegen c;
    const fs::path grandchild = c.dir / "grandchild";
    const ScopedEnv slow("TESS_ERA_TEST_DELAY_MS", "200");
    const ScopedEnv leave("TESS_ERA_TEST_GRANDCHILD", pathText(grandchild));
    std::string error;
    bool ok = true;
    std::thread run([&] { ok = c.run(error); });
    // Cancel once the translator is translating and its grandchild is running.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline &&
           !(fs::exists(grandchild) && readFile(c.logs / "main.log").find("\"recompile\"") != std::string::npos))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(grandchild));
    const pid_t leftover = static_cast<pid_t>(std::stoi(readFile(grandchild)));
    c.cancel = true;
    run.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cancelled");
    // Killed at work: let finish, the slowed translator would have ended with success.
    EXPECT_TRUE(contains(c.stages(), "translator_child end cancelled"));
    // Nothing of the translator's tree is left: no process runs with this run's configuration.
    // Once killed, the grandchild is at most a zombie until its new parent reaps it.
    const auto reaped = Clock::now() + std::chrono::seconds(5);
    while (::kill(leftover, 0) == 0 && Clock::now() < reaped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(::kill(leftover, 0), 0);
    const std::string config = pathText(c.data / "build-setup/codegen/main/config.toml");
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string cmdline = readFile(entry.path() / "cmdline");
        EXPECT_EQ(cmdline.find(config), std::string::npos) << entry.path();
    }
}

TEST(GenerateCode, UnusualPathsReachTheTranslatorIntactAndInvalidOnesAreRefused) {
    Codegen c;
    std::string error;
    // A quote, a backslash, a tab and another control byte in the installation's path.
    const fs::path odd = c.dir / pathFromText("da\"ta\\\t\x01");
    fs::rename(c.data, odd);
    c.data = odd;
    ASSERT_TRUE(c.run(error)) << error << "\n" << readFile(c.logs / "main.log");
    EXPECT_TRUE(fs::exists(odd / "recomp/output/tess_manifest.cpp"));

    // Bytes that are not UTF-8 never reach the translator's configuration.
    const fs::path invalid = c.dir / pathFromText("data-\xff");
    fs::rename(c.data, invalid);
    c.data = invalid;
    c.options.forceRebuild = true;
    fs::remove(c.logs / "main.log");
    EXPECT_FALSE(c.run(error));
    EXPECT_EQ(error, "the recompiler cannot be given a path that is not valid UTF-8 text: " +
                         pathText(invalid / "game/KRVO_104.58"));
    EXPECT_FALSE(fs::exists(c.logs / "main.log"));
}
