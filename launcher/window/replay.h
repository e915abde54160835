#pragma once
// A scripted user for tests: clicks at named widgets, typed text, keys, dropped files and the
// close control, and captures of the drawn frame, played one event after another, one or a few frames each, through the same
// paths as real input (Dear ImGui's input record, the window's drop list and close flag).
//
// Widgets are found by name: the drawing code calls markItem after a widget it wants
// reachable, and the replay clicks at the centre of where that widget was drawn in the
// frame before. Marks cost nothing while no replay is installed.

#include <string>
#include <string_view>
#include <vector>

namespace korvo::window {

struct ReplayEvent {
    enum class Kind { click, hover, type, key, drop, close, wait, capture };
    Kind kind = Kind::wait;
    // click, hover: the widget's name; type: the text; key: the key; drop: the path;
    // capture: the image file
    std::string text;
    int occurrence = 0;  // click, hover: which widget of that name (0 = the first drawn)
    int frames = 0;      // hover, wait: how many frames
};

ReplayEvent clickAt(std::string name, int occurrence = 0);
ReplayEvent hoverOver(std::string name, int frames, int occurrence = 0);
ReplayEvent typeText(std::string text);
// "enter", "tab", "backspace", "delete", "escape", "ctrl+a".
ReplayEvent pressKey(std::string key);
ReplayEvent dropFile(std::string path);
ReplayEvent pressClose();
ReplayEvent waitFrames(int frames);
// The next drawn frame, read before it is presented, as an image file (by its extension).
ReplayEvent captureScreen(std::string file);

// Installs the script; while one is installed the window counts as focused.
void startReplay(std::vector<ReplayEvent> events);
void stopReplay();
// Every event has been played, or one failed (a widget that did not appear in time, an
// unknown key); replayError then says which.
bool replayDone();
const std::string& replayError();

struct MarkedItem {
    std::string name;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool enabled = true;
};

// Marks Dear ImGui's last item under a name for the replay.
void markItem(std::string_view name);
// The widget of that name as the last finished frame drew it; null when it was not drawn.
const MarkedItem* findMarkedItem(std::string_view name, int occurrence = 0);

namespace detail {
// Called by the bridge between the backends' frame start and Dear ImGui's, and after drawing.
void replayBeforeFrame();
void replayAfterFrame();
}  // namespace detail

}  // namespace korvo::window
