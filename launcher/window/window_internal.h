#pragma once
// What the Dear ImGui bridge and the event replay need of the window beyond the public calls.

#include <string>

struct GLFWwindow;

namespace korvo::window::detail {

GLFWwindow* nativeWindow();  // null while no window is open
void addDroppedFile(const std::string& path);
void requestClose();
// Whether a replay acts as the user at the window (it then counts as focused).
bool replayActive();

}  // namespace korvo::window::detail
