// The window layer under a virtual X server: a hidden 680 by 440 window with Dear ImGui,
// captured to PNG before the swap and judged by its pixels, and driven by the event replay.

#include "launcher/window/imgui_bridge.h"
#include "launcher/window/imgui_extras.h"
#include "launcher/window/replay.h"
#include "launcher/window/window.h"

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/wizard/pixels.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <functional>
#include <set>

namespace fs = std::filesystem;
using namespace korvo::window;
using korvo::test::TempDir;
using namespace korvo::test;

namespace {

// Nearly the same colour as kWindowBackground, whose 0.10, 0.11 and 0.13 scale to about 26, 28 and
// 33, so near() accepts one for the other.
constexpr Color kClear{25, 28, 33, 255};
const ImVec4 kWindowBackground{0.10f, 0.11f, 0.13f, 1.00f};
const ImVec4 kPrimary{0.22f, 0.43f, 0.66f, 1.00f};

// Gives each test its own real window and Dear ImGui context. If an assertion in SetUp fails,
// GoogleTest skips the test body but still runs TearDown, so the shutdown calls must also cope
// with a window that never opened; NoDisplay below makes those same calls.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        setTraceLogLevel(LogLevel::warning);
        setConfigFlags(kFlagWindowResizable | kFlagVsyncHint | kFlagWindowHighDpi | kFlagWindowHidden);
        initWindow(680, 440, "Korvoria - Setup");
        ASSERT_TRUE(isWindowReady()) << "no display: run under xvfb-run";
        setWindowMinSize(360, 280);
        setExitKey(0);
        setTargetFps(60);
        imguiBeginInit();
        ImGui::StyleColorsDark();
        ASSERT_TRUE(imguiEndInit());
        // Without this Dear ImGui would write its layout file into the working folder, and one run
        // could influence the next.
        ImGui::GetIO().IniFilename = nullptr;
        // Has to come after StyleColorsDark, which fills in the whole palette and would overwrite
        // it.
        ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = kWindowBackground;
    }
    void TearDown() override {
        stopReplay();
        imguiShutdown();
        closeWindow();
    }

    // One frame with a full-window panel; `body` draws inside it, `capture` (when given) is
    // taken after the widgets are drawn and before the frame is presented.
    void frame(const std::function<void()>& body, Image* capture = nullptr) {
        beginDrawing();
        clearBackground(kClear);
        imguiBeginFrame();
        // Position and size are set anew in each frame so that the panel covers the whole window;
        // the pixel positions the tests sample count on that.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(static_cast<float>(getScreenWidth()), static_cast<float>(getScreenHeight())));
        ImGui::Begin("SetupWindow", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
        imguiEndFrame();
        if (capture) *capture = loadImageFromScreen();
        endDrawing();
    }

    // Frames until the replay has played everything (bounded, so a stuck replay fails the test).
    void playOut(const std::function<void()>& body) {
        // At the 60 frames per second set in SetUp, the bound is reached after roughly 33 seconds.
        for (int i = 0; i < 2000 && !replayDone(); ++i) frame(body);
        EXPECT_TRUE(replayDone());
        // A replay that gives up also counts as done, so the error text has to be checked as well.
        EXPECT_EQ(replayError(), "");
    }

    TempDir dir;
};

// A primary button at the bottom right, as the wizard's button row puts it.
void primaryButton(bool& clicked) {
    const ImVec2 size(180, 36);
    // In the 680 by 440 window the button starts at 680 - 180 - 20 = 480 and 440 - 36 - 14 = 390,
    // so it covers x 480 to 660 and y 390 to 426. The capture test repeats these numbers.
    ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - size.x - 20, ImGui::GetWindowHeight() - size.y - 14));
    ImGui::PushStyleColor(ImGuiCol_Button, kPrimary);
    // The hovered colour equals the normal one, so the pixel check doesn't depend on where the
    // pointer is.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kPrimary);
    // The flag is only ever raised, so a click in one frame is still visible after all later
    // frames.
    if (ImGui::Button("Install & Play", size)) clicked = true;
    // The replay and findMarkedItem look widgets up by this name; it must match the one in the
    // script.
    markItem("Install & Play");
    ImGui::PopStyleColor(2);
}

TEST_F(Window, CapturesTheDrawnFrameBeforeItIsPresented) {
    EXPECT_EQ(getScreenWidth(), 680);
    EXPECT_EQ(getScreenHeight(), 440);
    bool clicked = false;
    Image shot;
    // A few frames first, as the wizard takes its shot at the tenth.
    for (int i = 0; i < 10; ++i) frame([&] { primaryButton(clicked); }, i == 9 ? &shot : nullptr);
    ASSERT_EQ(shot.width, 680);
    ASSERT_EQ(shot.height, 440);
    const fs::path file = dir / "shot.png";
    ASSERT_TRUE(exportImage(shot, file.string()));
    unloadImage(shot);
    EXPECT_TRUE(shot.pixels.empty());

    const Png png = readPng(file);
    ASSERT_EQ(png.width, 680);
    ASSERT_EQ(png.height, 440);
    EXPECT_GT(png.distinctColours(4), 2u) << "one flat colour";
    EXPECT_TRUE(near(png.at(100, 100), rgbOf(kWindowBackground)));
    // Inside the button, left of its centred label: the primary colour, bottom right.
    EXPECT_TRUE(near(png.at(680 - 20 - 180 + 6, 440 - 14 - 18), rgbOf(kPrimary)));
    // Its label is drawn: light pixels near the button's centre.
    int light = 0;
    // Covers x 520 to 619 and y 398 to 417, around the button's centre at (570, 408). The button's
    // own red is about 56, far below 200, so only the label's pixels count.
    for (int y = 440 - 14 - 28; y < 440 - 14 - 8; ++y)
        for (int x = 680 - 20 - 140; x < 680 - 20 - 40; ++x) light += png.at(x, y)[0] > 200;
    EXPECT_GT(light, 20);
    EXPECT_FALSE(clicked);

    // After the swap the back buffer holds nothing defined: there is no frame to read.
    EXPECT_TRUE(loadImageFromScreen().pixels.empty());
}

TEST_F(Window, ExportFollowsTheExtension) {
    Image shot;
    bool clicked = false;
    frame([&] { primaryButton(clicked); }, &shot);
    // The upper-case name checks that the case of the extension doesn't matter.
    for (const char* name : {"a.PNG", "a.bmp", "a.tga", "a.jpg"}) {
        EXPECT_TRUE(exportImage(shot, (dir / name).string())) << name;
        EXPECT_GT(fs::file_size(dir / name), 0u) << name;
    }
    // Failures are reported by the return value: an extension it doesn't write, a folder that
    // doesn't exist, and an image without pixels.
    EXPECT_FALSE(exportImage(shot, (dir / "a.gif").string()));
    EXPECT_FALSE(exportImage(shot, (dir / "no-such-folder/a.png").string()));
    EXPECT_FALSE(exportImage(Image{}, (dir / "empty.png").string()));
}

TEST_F(Window, ReplayClicksTypesDropsAndCloses) {
    bool clicked = false;
    bool disabledClicked = false;
    bool tooltipShown = false;
    bool tooltipDrawn = false;
    char field[64] = "old";
    const auto page = [&] {
        ImGui::SetNextItemWidth(300);
        ImGui::InputText("##IsoPath", field, sizeof field);
        markItem("##IsoPath");
        ImGui::BeginDisabled();
        if (ImGui::Button("Continue")) disabledClicked = true;
        // Marked inside the disabled block, so that the item is recorded as not enabled; the test
        // reads that back later.
        markItem("Continue");
        ImGui::EndDisabled();
        ImGui::Button("##Browse", ImVec2(36, 36));
        markItem("##Browse");
        // Asks about the last item drawn, so it must stay right behind the Browse button, with no
        // other widget in between.
        if (isItemHoveredFor(kHoverDelayNormal)) tooltipShown = true;
        setItemTooltip("Browse for a folder");
        // Looks for Dear ImGui's own tooltip window by its internal name. This proves that the
        // tooltip was really drawn, where the flag above only proves that the hover lasted long
        // enough.
        if (ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00"); tip && tip->Active) tooltipDrawn = true;
        primaryButton(clicked);
    };
    // Select all and backspace clear the initial "old", so the field ends up with exactly the
    // typed path. The click on Continue must find the widget and still have no effect.
    startReplay({clickAt("##IsoPath"), pressKey("ctrl+a"), pressKey("backspace"), typeText("/discs/it's.iso"),
                 pressKey("enter"), clickAt("Continue"), hoverOver("##Browse", 40), clickAt("Install & Play"),
                 dropFile("/dropped/it's \"one\".iso"), dropFile("/dropped/two.iso")});
    EXPECT_TRUE(isWindowFocused());
    playOut(page);
    EXPECT_STREQ(field, "/discs/it's.iso");
    EXPECT_FALSE(disabledClicked);
    ASSERT_NE(findMarkedItem("Continue"), nullptr);
    EXPECT_FALSE(findMarkedItem("Continue")->enabled);
    EXPECT_TRUE(findMarkedItem("Install & Play")->enabled);
    EXPECT_TRUE(tooltipShown);
    EXPECT_TRUE(tooltipDrawn);
    EXPECT_TRUE(clicked);

    ASSERT_TRUE(isFileDropped());
    FilePathList dropped = loadDroppedFiles();
    // Two separate drops add up to one list, in the order they were played, until it is unloaded.
    EXPECT_EQ(dropped, (FilePathList{"/dropped/it's \"one\".iso", "/dropped/two.iso"}));
    unloadDroppedFiles(dropped);
    EXPECT_FALSE(isFileDropped());

    // Copy and paste go through Dear ImGui to the window's clipboard.
    ImGui::SetClipboardText("/discs/it's \"two\".iso");
    EXPECT_STREQ(ImGui::GetClipboardText(), "/discs/it's \"two\".iso");

    EXPECT_FALSE(windowShouldClose());
    startReplay({pressClose()});
    playOut(page);
    EXPECT_TRUE(windowShouldClose());
}

TEST_F(Window, ChildFlagsGiveBordersAndPadding) {
    ImGui::GetStyle().WindowPadding = ImVec2(20, 14);
    struct Case {
        int flags;
        ImVec2 padding;
        bool border;
    };
    const Case cases[] = {
        {0, ImVec2(0, 0), false},
        {kChildAlwaysUseWindowPadding, ImVec2(20, 14), false},
        {kChildBorders, ImVec2(20, 14), true},
        {kChildBorders | kChildAlwaysUseWindowPadding, ImVec2(20, 14), true},
    };
    for (const Case& c : cases) {
        ImVec2 offset;
        float border = -1;
        frame([&] {
            beginChild("DetectedFolder", ImVec2(0, 80), c.flags);
            // Read before anything is drawn in the child, so the distance from its corner to the
            // cursor is exactly the padding: (20, 14) when applied, otherwise (0, 0).
            offset = ImVec2(ImGui::GetCursorScreenPos().x - ImGui::GetWindowPos().x,
                            ImGui::GetCursorScreenPos().y - ImGui::GetWindowPos().y);
            border = ImGui::GetCurrentWindow()->WindowBorderSize;
            ImGui::EndChild();
        });
        EXPECT_EQ(offset.x, c.padding.x) << c.flags;
        EXPECT_EQ(offset.y, c.padding.y) << c.flags;
        EXPECT_EQ(border > 0, c.border) << c.flags;
    }
}

TEST_F(Window, ReplayReportsAWidgetThatNeverAppears) {
    // With no frame limit the loop below runs through its frames quickly; at 60 per second, 700
    // would take almost 12 seconds.
    setTargetFps(0);  // the replay's wait for a widget is counted in frames
    startReplay({clickAt("Nowhere")});
    for (int i = 0; i < 700 && !replayDone(); ++i) frame([] {});
    EXPECT_TRUE(replayDone());
    EXPECT_EQ(replayError(), "no widget named \"Nowhere\" was drawn");
}

// Doesn't use the Window fixture, whose SetUp requires a window that is ready.
TEST(NoDisplay, TheWindowIsNotReadyAndNothingIsDrawn) {
    korvo::test::ScopedEnv display("DISPLAY", std::nullopt);
    setTraceLogLevel(LogLevel::none);
    initWindow(680, 440, "Korvoria - Setup");
    EXPECT_FALSE(isWindowReady());
    // Without a window the answer is true, so a loop that runs until the window should close ends
    // at once.
    EXPECT_TRUE(windowShouldClose());
    beginDrawing();
    EXPECT_TRUE(loadImageFromScreen().pixels.empty());
    endDrawing();
    imguiBeginInit();
    EXPECT_FALSE(imguiEndInit());
    imguiShutdown();
    closeWindow();
}

}  // namespace
