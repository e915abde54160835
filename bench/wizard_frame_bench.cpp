// Frame times of each setup wizard page in a hidden window under Xvfb with Mesa's software
// renderer, against the 16.7 ms of a 60 Hz frame. The release is the demo release with
// --files more files in its trees, and the found installation's build is out of date, so
// one readiness check of it reads every file of the release: the pages must not pay that
// per frame. Target: the median frame of every page below 16.7 ms.
//
//   korvo-bench-wizard-frame [--frames 300] [--files 20000] [--dir D] [--keep yes]
//
// Without a DISPLAY it starts itself again under xvfb-run.

#include "bench/bench_support.h"
#include "engine/readiness.h"
#include "engine/release_identity.h"
#include "launcher/console_setup.h"
#include "launcher/game_ready.h"
#include "launcher/window/window.h"
#include "launcher/wizard_session.h"
#include "setup/install_state.h"
#include "setup/paths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace korvo::setup;

namespace {

constexpr double kFrameBudgetMs = 1000.0 / 60;

fs::path siblingProgram(const char* name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The disc files at their sizes (sparse) and the install marker: an installed copy.
void makeInstalled(const fs::path& root) {
    const DiscSpec& disc = kSupportedDiscs[0];
    for (std::size_t i = 0; i < disc.fileCount; ++i) {
        const fs::path file = discFolder(root, disc) / disc.files[i].path;
        writeText(file, "");
        fs::resize_file(file, disc.files[i].size);
    }
    std::string error;
    if (!writeInstallMarker(root, disc, error)) throw std::runtime_error(error);
}

// A build of an earlier release: the game is there, its record names another identity.
void makeOutdatedBuild(const fs::path& release, const fs::path& root) {
    const fs::path build = root / "build";
    writeText(build / "korvo", "#!/bin/sh\n");
    std::ifstream in(release / "BUILD_ID");
    std::string id;
    std::getline(in, id);
    writeText(build / "built-from.txt", id + "\n");
    writeText(build / "ready.record", std::string(64, '0') + "\n");
    writeText(build / "ready.stamp", std::string(64, '0') + "\n");
}

struct PageCase {
    const char* name;
    fs::path root;  // the installation root of the state
    std::function<void(WizardState&)> prepareState;
    std::function<void(Wizard&)> preparePage;
};

struct Figures {
    double median = 0, p99 = 0, first = 0;
};

Figures measure(const PageCase& c, const WizardState& base, int frames) {
    WizardState state = base;
    state.options.dataDirectory = c.root;
    if (c.prepareState) c.prepareState(state);
    Wizard w(state, SetupSteps{}, startJobThread);
    w.selection = initialSelection(state);
    if (!openWizard(w, true, "")) throw std::runtime_error("no window: is there a display?");
    if (c.preparePage) c.preparePage(w);
    korvo::window::setTargetFps(0);  // the frame's own cost, not the wait for the next one
    std::vector<double> ms;
    int shotFrames = 0;
    for (int i = 0; i < frames; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const bool goOn = wizardFrame(w, "", shotFrames);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!goOn) break;
    }
    leaveWizard(w);
    Figures f;
    f.first = ms.front();
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    f.p99 = ms[std::min(ms.size() - 1, static_cast<std::size_t>(ms.size() * 0.99))];
    return f;
}

}  // namespace

int main(int argc, char** argv) try {
    if (!std::getenv("DISPLAY")) {
        // -noreset: each page opens its own window, and a window opened while the server resets
        // after the last one closed can be refused.
        std::vector<char*> again{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                 const_cast<char*>("-screen 0 1280x1024x24 -noreset")};
        for (int i = 0; i < argc; ++i) again.push_back(argv[i]);
        again.push_back(nullptr);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        ::execvp("xvfb-run", again.data());
        throw std::runtime_error("no DISPLAY, and xvfb-run cannot be started");
    }
    const int frames = static_cast<int>(std::max(10L, korvo::bench::numberOption(argc, argv, "frames", 300)));
    const long files = std::max(0L, korvo::bench::numberOption(argc, argv, "files", 20000));
    korvo::bench::Scratch scratch(argc, argv, "korvo-bench-wizard");
    const fs::path release = scratch.path / "release";
    const fs::path image = scratch.path / "demo.iso";
    const std::string make = korvo::bench::quoted(siblingProgram("korvo-make-demo"));
    korvo::bench::shell(make + " release " + korvo::bench::quoted(release) + " >/dev/null");
    korvo::bench::shell(make + " iso " + korvo::bench::quoted(image) + " >/dev/null");
    for (long i = 0; i < files; ++i) {
        const long folder = i / 25;
        writeText(release / kReleaseTrees[i % 4] / "bulk" / ("d" + std::to_string(folder % 10)) /
                      ("g" + std::to_string(folder / 10)) / ("file" + std::to_string(i) + ".cpp"),
                  "// " + std::to_string(i) + "\n");
    }
    ::setenv("HOME", (scratch.path / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch.path / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (scratch.path / "data").c_str(), 1);
    ::unsetenv("KORVO_DATA_DIR");
    const fs::path installed = scratch.path / "games/KORVO-Recomp/korvo-data";
    const fs::path fresh = scratch.path / "appimage/KORVO-Recomp/korvo-data";
    makeInstalled(installed);
    makeOutdatedBuild(release, installed);

    WizardState base;
    base.options.projectRoot = release;
    base.options.releaseId = "korvo-demo-1";
    base.options.builderSync = true;
    base.options.reuseGeneratedOutput = true;
    base.launcherDirectory = scratch.path / "appimage";
    base.buildId = "korvo-demo-1";

    // What every frame of the found page would cost if it asked again.
    const double checkMs = korvo::bench::bestSeconds(1, [&] {
                               if (isGameReady(base.options, installed, base.buildId))
                                   throw std::runtime_error("the outdated build counts as ready");
                           }) * 1000;

    SetupOptions failing = base.options;
    failing.dataDirectory = fresh;
    const std::vector<PageCase> pages = {
        {"installFromIso", fresh, [&](WizardState& s) { s.discImage = image; }, nullptr},
        {"copyInstallation", fresh, nullptr, [](Wizard& w) { w.page = WizardPage::copyInstallation; }},
        {"foundInstallation", installed, nullptr, nullptr},
        {"chooseFolder (new)", fresh, nullptr, [](Wizard& w) { openFolderPage(w, true); }},
        {"chooseFolder (find)", fresh, [&](WizardState& s) { s.discoveredInstallations = {installed, installed}; },
         nullptr},
        {"manage", installed, [](WizardState& s) { s.manage = true; }, nullptr},
        {"confirmUninstall", installed, nullptr, [](Wizard& w) { w.page = WizardPage::confirmUninstall; }},
        {"readyToUninstall", installed, nullptr,
         [&](Wizard& w) {
             w.page = WizardPage::readyToUninstall;
             w.uninstallLog = scratch.path / "korvo-uninstall-1/uninstall.log";
         }},
        {"copied", installed, nullptr, [](Wizard& w) { w.page = WizardPage::copied; }},
        {"locationUpdated", installed, nullptr,
         [](Wizard& w) {
             w.page = WizardPage::locationUpdated;
             w.statusText = "Save location updated. Saves and settings now stay with the game.";
         }},
        {"error", installed, nullptr,
         [](Wizard& w) {
             w.page = WizardPage::error;
             w.pageError = "Cannot write installation metadata: " + pathText(w.selection.folder);
         }},
        {"progress (failed run)", fresh, nullptr,
         [&](Wizard& w) {
             w.run = makeSetupRun(failing, SetupSteps{});
             w.run->start();
             w.run->wait();
         }},
    };

    std::printf("wizard frames: %d per page, %ld extra release files, Xvfb + Mesa software renderer\n", frames, files);
    std::printf("  one readiness check of the found installation: %.1f ms\n", checkMs);
    std::printf("  %-22s %9s %9s %9s\n", "page", "median", "p99", "first");
    bool met = true;
    for (const PageCase& page : pages) {
        const Figures f = measure(page, base, frames);
        met = met && f.median < kFrameBudgetMs;
        std::printf("  %-22s %7.2fms %7.2fms %7.2fms  median/16.7 ms = %.3f\n", page.name, f.median, f.p99, f.first,
                    f.median / kFrameBudgetMs);
    }
    std::printf("  target: every median below %.1f ms: %s\n", kFrameBudgetMs, met ? "met" : "NOT met");
    return met ? 0 : 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "korvo-bench-wizard-frame: %s\n", e.what());
    return 2;
}
