// The setup wizard under a virtual X server: every page captured and judged by its pixels,
// the management job's failures, and a whole setup driven from the first page by scripted
// input, with the close control used during a run.

#include "engine/process_run.h"
#include "launcher/setup_wizard.h"
#include "launcher/startup.h"
#include "launcher/window/replay.h"
#include "launcher/window/window.h"
#include "launcher/wizard_style.h"
#include "tests/engine/setup_run_fixture.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/setup/disc_images.h"
#include "tests/setup/file_tree.h"
#include "tests/support/child_process.h"
#include "tests/wizard/pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>
#include <system_error>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;
using namespace korvo::window;
using namespace std::string_literals;

namespace {

// A colour drawn at Dear ImGui's disabled alpha over the window background.
Rgb disabledOf(const ImVec4& c) {
    const ImVec4 bg{0.10f, 0.11f, 0.13f, 1};
    return rgbOf(ImVec4(c.x * 0.6f + bg.x * 0.4f, c.y * 0.6f + bg.y * 0.4f, c.z * 0.6f + bg.z * 0.4f, 1));
}
const Rgb kWindowBg = rgbOf(ImVec4(0.10f, 0.11f, 0.13f, 1));
const Rgb kPlainButton = rgbOf(ImVec4(0.19f, 0.22f, 0.27f, 1));
const Rgb kPlainButtonHovered = rgbOf(ImVec4(0.25f, 0.30f, 0.37f, 1));

// Inside the bottom-right button of the button row, left of its centred label.
constexpr int kRowButtonX = 680 - 20 - 180 + 6;
constexpr int kRowButtonY = 440 - 14 - 18;

enum class Bottom { primary, disabledPrimary, destructive, plain };

struct Look {
    Bottom bottom = Bottom::primary;
    bool success = false;  // the green of a recognised disc image
    bool failure = false;  // the red of a refused one
    bool folderBox = false;
};

void expectLook(const Png& png, const Look& look, const std::string& page) {
    SCOPED_TRACE(page);
    ASSERT_EQ(png.width, 680);
    ASSERT_EQ(png.height, 440);
    EXPECT_GT(png.distinctColours(3), 4u) << "one flat colour";
    EXPECT_TRUE(near(png.at(8, 220), kWindowBg));
    const Rgb bottom = png.at(kRowButtonX, kRowButtonY);
    switch (look.bottom) {
    // The replay may leave the pointer on the button: then it shows its hovered colour.
    case Bottom::primary:
        EXPECT_TRUE(near(bottom, rgbOf(kPrimaryButton)) || near(bottom, rgbOf(kPrimaryButtonHovered)));
        break;
    case Bottom::disabledPrimary: EXPECT_TRUE(near(bottom, disabledOf(kPrimaryButton))); break;
    case Bottom::destructive: EXPECT_TRUE(near(bottom, rgbOf(kDestructiveButton))); break;
    case Bottom::plain: EXPECT_TRUE(near(bottom, kPlainButton) || near(bottom, kPlainButtonHovered)); break;
    }
    const int destructive = png.count(rgbOf(kDestructiveButton)) + png.count(disabledOf(kDestructiveButton));
    // Elsewhere only the odd edge pixel of red text comes near it.
    if (look.bottom == Bottom::destructive)
        EXPECT_GT(destructive, 1000);
    else
        EXPECT_LT(destructive, 50);
    // Text is anti-aliased; its solid stems carry the exact colour.
    EXPECT_EQ(png.count(rgbOf(kSuccessText)) > 15, look.success);
    EXPECT_EQ(png.count(rgbOf(kFailureText)) > 15, look.failure);
    if (look.folderBox) {
        EXPECT_GT(png.count(rgbOf(kFolderBoxBackground)), 5000);
    }
}

// The throw that std::thread raises when the system has no thread left to give.
std::thread noThread(std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); }

class WizardTest : public ReleaseUser {
protected:
    fs::path iso;
    fs::path installed = temp / "games/KORVO-Recomp/korvo-data";

    void SetUp() override {
        ReleaseUser::SetUp();
        iso = makeDemoImage(temp.path);
        setEnv("KORVO_WIZARD_SHOT", nullptr);
        setEnv("KORVO_WIZARD_PAGE", nullptr);
    }
    void TearDown() override { stopReplay(); }

    // What main fills for this release, with the installation root given.
    WizardState releaseState(const fs::path& root) {
        WizardState state;
        state.options.projectRoot = release;
        state.options.dataDirectory = root;
        state.options.releaseId = kDemoReleaseId;
        state.options.builderSync = true;
        state.options.reuseGeneratedOutput = true;
        state.launcherDirectory = temp / "appimage";
        state.buildId = kDemoReleaseId;
        return state;
    }

    // The tenth frame of the hidden window, opened on the page named (or the start page).
    Png shot(WizardState state, const std::string& name, const char* page = nullptr) {
        const fs::path file = temp / (name + ".png");
        ScopedEnv shotEnv("KORVO_WIZARD_SHOT", file.string());
        ScopedEnv pageEnv("KORVO_WIZARD_PAGE", page ? std::optional<std::string>(page) : std::nullopt);
        EXPECT_FALSE(runSetupWizard(state, fakeSteps()));
        keepShot(file);
        return readPng(file);
    }

    // Plays the script, captures the frame where it ends, then closes the window.
    Png scripted(WizardState& state, const std::string& name, std::vector<ReplayEvent> script, bool& finished,
                 const char* page = nullptr, const JobThreadStarter& starter = startJobThread) {
        const fs::path file = temp / (name + ".png");
        ScopedEnv pageEnv("KORVO_WIZARD_PAGE", page ? std::optional<std::string>(page) : std::nullopt);
        script.push_back(captureScreen(file.string()));
        script.push_back(pressClose());
        startReplay(std::move(script));
        finished = runSetupWizard(state, fakeSteps(), starter);
        EXPECT_TRUE(replayDone());
        EXPECT_EQ(replayError(), "");
        stopReplay();
        keepShot(file);
        return readPng(file);
    }
};

TEST_F(WizardTest, EveryPageWithoutAJobHasItsColours) {
    writeFile(temp / "foreign.iso", isoImageOf({{"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\r\n"}, {"DATA.BIN", "x"}}));
    makeInstalled(installed);
    const fs::path fresh = defaultRoot;

    WizardState demo = releaseState(fresh);
    demo.discImage = iso;
    expectLook(shot(demo, "iso-demo"), {Bottom::primary, true, false}, "installFromIso, demo image");
    WizardState foreign = releaseState(fresh);
    foreign.discImage = temp / "foreign.iso";
    expectLook(shot(foreign, "iso-foreign"), {Bottom::disabledPrimary, false, true}, "installFromIso, foreign image");

    expectLook(shot(releaseState(fresh), "saves", "saves"), {Bottom::primary}, "copyInstallation");
    expectLook(shot(releaseState(installed), "found"), {Bottom::primary, false, false, true}, "foundInstallation");
    expectLook(shot(releaseState(fresh), "folder", "folder"), {Bottom::primary}, "chooseFolder, new folder");
    expectLook(shot(releaseState(fresh), "installed", "installed"), {Bottom::disabledPrimary}, "chooseFolder, find");
    WizardState manage = releaseState(installed);
    manage.manage = true;
    expectLook(shot(manage, "manage"), {Bottom::disabledPrimary}, "manage");
    expectLook(shot(releaseState(installed), "uninstall", "uninstall"), {Bottom::destructive}, "confirmUninstall");
}

// The found page asks whether the game is ready to label its button, holding no lock on the
// folder. A stale stamp is written anew, unless the page shows a pending problem: the text of
// another launcher's uninstall that holds the folder while it removes it, for one.
TEST_F(WizardTest, TheFoundPageRewritesAStaleStampOnlyWithoutAPendingProblem) {
    makeReady(installed);
    const struct {
        const char* what;
        std::string message;
        Bottom bottom;
    } cases[] = {
        {"no problem", "", Bottom::primary},
        {"held by another action",
         "Another installation action is active; close the game or manager: " + installed.string(),
         Bottom::disabledPrimary},
    };
    for (const auto& c : cases) {
        writeFile(installed / "build/ready.stamp", "stale\n");
        WizardState state = releaseState(installed);
        state.message = c.message;
        expectLook(shot(state, "found-stale-stamp"), {c.bottom, false, false, true}, c.what);
        EXPECT_EQ(readFile(installed / "build/ready.stamp") == "stale\n", !c.message.empty()) << c.what;
    }
}

TEST_F(WizardTest, PagesAfterAJobAndTheirResults) {
    makeInstalled(installed);
    bool finished = false;

    // Save location switched on the manage page: the notice page, the wizard finished.
    WizardState manage = releaseState(installed);
    manage.manage = true;
    Png png = scripted(manage, "location-updated",
                       {clickAt("With the game (portable)"), clickAt("Save change"), hoverOver("Done", 1)}, finished);
    expectLook(png, {Bottom::primary}, "locationUpdated");
    EXPECT_TRUE(finished);
    Installation installation;
    std::string error;
    ASSERT_TRUE(loadInstallation(installed, installation, error)) << error;
    EXPECT_EQ(installation.saveMode, SaveMode::portable);

    // The copy beside the launcher: the offer, the save location, the copy.
    WizardState copy = releaseState(installed);
    copy.manage = true;
    png = scripted(copy, "copied",
                   {clickAt("Copy installation beside this AppImage"), clickAt("Continue"),
                    clickAt("Copy installation"), hoverOver("Done", 1)},
                   finished);
    expectLook(png, {Bottom::primary}, "copied");
    EXPECT_TRUE(finished);
    EXPECT_EQ(installState(temp / "appimage/korvo-data", kSupportedDiscs[0], nullptr), kInstalled);

    // The uninstall is handed over; the page says where a failure would be told.
    WizardState uninstall = releaseState(installed);
    png = scripted(uninstall, "ready-to-uninstall", {clickAt("Uninstall"), hoverOver("Close", 1)}, finished,
                   "uninstall");
    expectLook(png, {Bottom::primary}, "readyToUninstall");
    EXPECT_TRUE(finished);
    EXPECT_TRUE(uninstall.manage);

    // Closing while a job works: the body is inert, the window waits for the job and then
    // closes without an error page.
    const JobThreadStarter slowStart = [](std::function<void()> body) {
        return std::thread([body = std::move(body)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            body();
        });
    };
    WizardState closing = releaseState(installed);
    closing.manage = true;
    png = scripted(closing, "closing",
                   {clickAt("On this PC (recommended)"), clickAt("Save change"), pressClose(), waitFrames(2)}, finished,
                   nullptr, slowStart);
    expectLook(png, {Bottom::disabledPrimary}, "manage, closing during a job");
    EXPECT_FALSE(finished);
    ASSERT_TRUE(loadInstallation(installed, installation, error)) << error;
    EXPECT_EQ(installation.saveMode, SaveMode::normal);

    // No thread for the job: a failed action on the error page, never a job that runs forever.
    // Its record goes into the installation's logs folder.
    WizardState found = releaseState(installed);
    fs::create_directories(installed / "logs");
    ::testing::internal::CaptureStderr();
    png = scripted(found, "error", {clickAt("Update & Play"), hoverOver("Back", 1)}, finished, nullptr, noThread);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    expectLook(png, {Bottom::plain}, "error");
    EXPECT_GT(png.count(rgbOf(kErrorText)), 15);
    EXPECT_FALSE(finished);
    EXPECT_NE(errors.find("Setup: Cannot start the installation task: "), std::string::npos) << errors;
    const std::string record = readFile(installed / "logs/installation-management.log");
    EXPECT_TRUE(record.starts_with("Cannot start the installation task: ") && record.ends_with("\n")) << record;
}

TEST_F(WizardTest, SetupFromTheFirstPageEndsInTheGame) {
    // Slow enough for the progress view to show each phase; the build leaves a game behind.
    FakeStep slow;
    slow.also = [](StepContext&) { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };
    SetupSteps steps = fakeSteps(slow, slow);
    steps.build = [slow](const SetupOptions& options, StepContext& context, fs::path& program, std::string& error) {
        program = buildDirectory(options) / "korvo";
        if (!runFake("build", slow, context, error)) return false;
        writeFile(program, kFakeGame);
        fs::permissions(program, fs::perms::owner_all);
        return true;
    };

    const std::vector<ReplayEvent> script = {
        dropFile(iso.string()),
        clickAt("Continue"),
        clickAt("Install & Play"),
        hoverOver("Phase: Translate the game code", 1),
        hoverOver("Phase: Translate the VU1 code", 1),
        hoverOver("Phase: Compile the game", 1),
        captureScreen((temp / "progress.png").string()),
    };
    startReplay(script);
    const SetupRoads roads{[](const SetupOptions&) { return 1; },
                           [&](WizardState& state) { return runSetupWizard(state, steps); }};
    ::testing::internal::CaptureStdout();
    const int code = runLauncher({"korvo_setup", "--root", release.string()}, roads);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(replayError(), "");
    EXPECT_TRUE(replayDone());
    EXPECT_EQ(code, 0) << out;
    keepShot(temp / "progress.png");
    const Png progress = readPng(temp / "progress.png");
    ASSERT_EQ(progress.width, 680);
    // The bar's filled part, past the three phases before the build.
    EXPECT_GT(progress.count(rgbOf(ImVec4(0.25f, 0.65f, 0.45f, 1))), 500);
    EXPECT_TRUE(near(progress.at(kRowButtonX, kRowButtonY), kPlainButton));  // Cancel
    // The suggested folder of the folder page, and the game started there.
    const fs::path root = home / "Games/KORVO-Recomp/korvo-data";
    EXPECT_EQ(installState(root, kSupportedDiscs[0], nullptr), kInstalled);
    EXPECT_TRUE(fs::exists(root / "build/seen"));
}

TEST_F(WizardTest, ClosingDuringARunCancelsItAndClosesTheWindowBeforeWaiting) {
    const std::string seconds = "293." + std::to_string(::getpid() % 1000);
    std::atomic<bool> windowGoneWhileStepRan{false};
    FakeStep holding;
    holding.also = [&](StepContext& context) {
        runProcess("sleep", {seconds}, temp.path, temp / "sleep.log", context.cancelFlag());
        // A step that goes on after the cancel, as the IOP lift does: the window must not wait
        // on screen for it.
        windowGoneWhileStepRan = eventually([] { return !isWindowReady(); });
    };
    makeInstalled(installed);
    WizardState state = releaseState(installed);
    startReplay({clickAt("Update & Play"), hoverOver("Phase: Translate the VU1 code", 1), pressClose()});
    EXPECT_FALSE(runSetupWizard(state, fakeSteps({}, holding)));
    EXPECT_EQ(replayError(), "");
    EXPECT_TRUE(windowGoneWhileStepRan);
    EXPECT_TRUE(sleepers(seconds).empty());
}

// Saves in the new folder and in the profile, and no record of which were played last: the
// folder page selects neither place and waits for the player's; the choice touches no save.
TEST_F(WizardTest, SavesInTheFolderAndTheProfileWaitForThePlayersChoice) {
    const fs::path root = home / "Games/KORVO-Recomp/korvo-data";  // the page's suggested folder
    writeFile(root / "user-data/mc0/slot", "folder");
    writeFile(normalUserData() / "mc0/slot", "profile");
    WizardState state = releaseState(defaultRoot);
    state.discImage = iso;
    expectLook(shot(state, "undecided", "folder"), {Bottom::disabledPrimary}, "chooseFolder, saves in both places");

    FakeStep holding;
    holding.waitsForCancel = true;
    const ScopedEnv page("KORVO_WIZARD_PAGE", "folder");
    state.options.discImage = iso;  // as the first page leaves it
    startReplay({clickAt("On this PC (recommended)"), clickAt("Install & Play"),
                 hoverOver("Phase: Translate the game code", 1), pressClose()});
    EXPECT_FALSE(runSetupWizard(state, fakeSteps(holding), startJobThread));
    EXPECT_TRUE(replayDone());
    EXPECT_EQ(replayError(), "");
    Installation installation;
    std::string error;
    ASSERT_TRUE(loadInstallation(root, installation, error)) << error;
    EXPECT_TRUE(installation.recorded);
    EXPECT_EQ(installation.saveMode, SaveMode::normal);
    EXPECT_EQ(readFile(root / "user-data/mc0/slot"), "folder");
    EXPECT_EQ(readFile(normalUserData() / "mc0/slot"), "profile");
}

TEST(WizardFont, OnlyAFontFileOfAUsableSizeReachesTheAtlas) {
    TempDir dir;
    const fs::path font = dir / "app/deps/imgui-src/misc/fonts/Roboto-Medium.ttf";
    const std::string roboto = readFile("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Medium.ttf");
    const struct {
        const char* what;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"empty", "", false},
        {"over 1 MiB", std::string(1048577, 'x'), false},
        {"not a font", std::string(4096, 'x'), false},
        {"the font", roboto, !roboto.empty()},
    };
    for (const auto& c : cases) {
        writeFile(font, c.bytes);
        ImGui::CreateContext();
        EXPECT_EQ(loadWizardFont(dir.path), c.loads) << c.what;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        EXPECT_NE(pixels, nullptr) << c.what;
        ImGui::DestroyContext();
    }
}

TEST_F(WizardTest, WithoutADisplayTheConsoleDoesTheWork) {
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    WizardState state = releaseState(defaultRoot);
    state.setupError = "no tools";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(runSetupWizard(state, fakeSteps()));
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().ends_with(
        "No display available, falling back to console setup.\nSetup error: no tools\n"));
}

}  // namespace
