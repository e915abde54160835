/*
 * Plays a list of scripted events into Dear ImGui and the window, at most one step a frame, from a
 * single shared state. Before a frame, play advances the current event and the pointer is written
 * over the real one; while the frame is drawn, markItem collects widget positions. After the frame
 * those marks become the ones that clicks and hovers search, so a target is where the frame before
 * drew it. A failure ends the script and keeps its reason.
 */
#include "launcher/window/replay.h"

#include "launcher/window/window.h"
#include "launcher/window/window_internal.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <utility>

namespace korvo::window {
namespace {

// A widget may need a few frames to appear (a page change, a job ending); ten seconds at
// 60 frames a second is far beyond any of that.
constexpr int kItemWaitFrames = 600;

struct KeyName {
    const char* name;
    int key;
    bool ctrl;
};
constexpr KeyName kKeys[] = {
    {"enter", GLFW_KEY_ENTER, false},         {"tab", GLFW_KEY_TAB, false},
    {"backspace", GLFW_KEY_BACKSPACE, false}, {"delete", GLFW_KEY_DELETE, false},
    {"escape", GLFW_KEY_ESCAPE, false},       {"ctrl+a", GLFW_KEY_A, true},
};

// next is the event being played, phase the step within it, and frames counts either the waiting
// for a widget or the frames spent on a hover or wait. installed stays true after the last event,
// so the script keeps hold of the pointer until stopReplay.
struct ReplayData {
    bool installed = false;
    std::vector<ReplayEvent> events;
    std::size_t next = 0;
    int phase = 0;
    int frames = 0;
    std::string error;
    // Dear ImGui's own value for a mouse that is nowhere, so no widget is hovered before the first
    // click or hover.
    ImVec2 mouse{-FLT_MAX, -FLT_MAX};
    bool mouseDown = false;
    int heldKey = -1;
    std::string captureFile;  // taken once the frame being drawn is complete
    std::vector<MarkedItem> drawing;  // marks of the frame being drawn
    std::vector<MarkedItem> drawn;    // marks of the last finished frame
};

ReplayData& replay() {
    static ReplayData r;
    return r;
}

void advance(ReplayData& r) {
    ++r.next;
    r.phase = 0;
    r.frames = 0;
}

// Jumping past the last event skips the rest of the script and makes replayDone true.
void fail(ReplayData& r, std::string error) {
    r.error = std::move(error);
    r.next = r.events.size();
}

// Moves the pointer onto the widget; false while it has not been drawn yet.
bool pointAt(ReplayData& r, const ReplayEvent& event) {
    const MarkedItem* item = findMarkedItem(event.text, event.occurrence);
    if (!item) {
        // Counts the misses in a row: 600 are borne, and the 601st ends the script.
        if (++r.frames > kItemWaitFrames) fail(r, "no widget named \"" + event.text + "\" was drawn");
        return false;
    }
    r.mouse = ImVec2((item->minX + item->maxX) / 2, (item->minY + item->maxY) / 2);
    // Cleared so that a hover counts its own frames, without those spent waiting for the widget.
    r.frames = 0;
    return true;
}

void play(ReplayData& r, ImGuiIO& io) {
    if (r.next >= r.events.size()) return;
    const ReplayEvent& event = r.events[r.next];
    switch (event.kind) {
    case ReplayEvent::Kind::click:
        // Hover, press, release: one frame each, as a hand would.
        if (r.phase == 0) {
            // With the widget found in frame 10, the pointer arrives in 10, the button goes down
            // in 11 and up in 12, and the next event starts in 13.
            if (pointAt(r, event)) r.phase = 1;
        } else if (r.phase == 1) {
            r.mouseDown = true;
            r.phase = 2;
        } else {
            r.mouseDown = false;
            advance(r);
        }
        break;
    case ReplayEvent::Kind::hover:
        if (r.phase == 0) {
            // For frames = 3 and a widget found in frame 10, the count runs through 11, 12 and 13,
            // and the next event starts in 14.
            if (pointAt(r, event)) r.phase = 1;
        } else if (++r.frames >= event.frames) {
            advance(r);
        }
        break;
    case ReplayEvent::Kind::type:
        io.AddInputCharactersUTF8(event.text.c_str());
        advance(r);
        break;
    case ReplayEvent::Kind::key:
        if (r.phase == 0) {
            const KeyName* found = nullptr;
            for (const KeyName& k : kKeys)
                if (event.text == k.name) found = &k;
            if (!found) {
                fail(r, "unknown key \"" + event.text + "\"");
                break;
            }
            // Remembered because the release comes a frame later; Dear ImGui must see the key up
            // before it can count a new press.
            r.heldKey = found->key;
            io.KeysDown[found->key] = true;
            io.KeyCtrl = found->ctrl;
            r.phase = 1;
        } else {
            io.KeysDown[r.heldKey] = false;
            io.KeyCtrl = false;
            r.heldKey = -1;
            advance(r);
        }
        break;
    case ReplayEvent::Kind::drop:
        detail::addDroppedFile(event.text);
        advance(r);
        break;
    case ReplayEvent::Kind::close:
        detail::requestClose();
        advance(r);
        break;
    case ReplayEvent::Kind::wait:
        // A wait of 0 or 1 still takes one frame.
        if (++r.frames >= event.frames) advance(r);
        break;
    case ReplayEvent::Kind::capture:
        // Only noted here, since nothing of this frame is drawn yet; replayAfterFrame takes the
        // picture.
        r.captureFile = event.text;
        advance(r);
        break;
    }
}

}  // namespace

ReplayEvent clickAt(std::string name, int occurrence) {
    return {ReplayEvent::Kind::click, std::move(name), occurrence, 0};
}
ReplayEvent hoverOver(std::string name, int frames, int occurrence) {
    return {ReplayEvent::Kind::hover, std::move(name), occurrence, frames};
}
ReplayEvent typeText(std::string text) { return {ReplayEvent::Kind::type, std::move(text), 0, 0}; }
ReplayEvent pressKey(std::string key) { return {ReplayEvent::Kind::key, std::move(key), 0, 0}; }
ReplayEvent dropFile(std::string path) { return {ReplayEvent::Kind::drop, std::move(path), 0, 0}; }
ReplayEvent pressClose() { return {ReplayEvent::Kind::close, {}, 0, 0}; }
ReplayEvent waitFrames(int frames) { return {ReplayEvent::Kind::wait, {}, 0, frames}; }
ReplayEvent captureScreen(std::string file) { return {ReplayEvent::Kind::capture, std::move(file), 0, 0}; }

void startReplay(std::vector<ReplayEvent> events) {
    ReplayData& r = replay();
    r = ReplayData{};
    r.installed = true;
    r.events = std::move(events);
}

void stopReplay() { replay() = ReplayData{}; }

// Also true when no script is installed, as an empty list has nothing left to play.
bool replayDone() { return replay().next >= replay().events.size(); }

const std::string& replayError() { return replay().error; }

void markItem(std::string_view name) {
    ReplayData& r = replay();
    if (!r.installed || !ImGui::GetCurrentContext()) return;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const bool enabled = (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0;
    r.drawing.push_back({std::string(name), min.x, min.y, max.x, max.y, enabled});
}

// Occurrence counts down over the matches, so 1 passes the first widget of that name and returns
// the second. The pointer holds only until the next frame ends or a replay is started or stopped.
const MarkedItem* findMarkedItem(std::string_view name, int occurrence) {
    for (const MarkedItem& item : replay().drawn)
        if (item.name == name && occurrence-- == 0) return &item;
    return nullptr;
}

namespace detail {

bool replayActive() { return replay().installed; }

void replayBeforeFrame() {
    ReplayData& r = replay();
    if (!r.installed) return;
    ImGuiIO& io = ImGui::GetIO();
    play(r, io);
    io.MousePos = r.mouse;
    // Every button is cleared first, so a real mouse in use during the test cannot press anything.
    for (bool& down : io.MouseDown) down = false;
    io.MouseDown[0] = r.mouseDown;
}

void replayAfterFrame() {
    ReplayData& r = replay();
    if (!r.installed) return;
    r.drawn = std::move(r.drawing);
    r.drawing.clear();
    // The frame is complete in the back buffer but not yet presented. An empty image from a failed
    // read is refused by exportImage, so that too ends as a replay error.
    if (!r.captureFile.empty()) {
        Image image = loadImageFromScreen();
        if (!exportImage(image, r.captureFile)) fail(r, "cannot capture the frame to " + r.captureFile);
        unloadImage(image);
        r.captureFile.clear();
    }
}

}  // namespace detail

}  // namespace korvo::window
