#pragma once
// Dear ImGui on the window: its GLFW and OpenGL 3 backends, begun and ended around each
// frame, in the order the wizard calls them (begin initialisation, fonts and colours, end
// initialisation; then a begin and end per frame inside beginDrawing/endDrawing).

namespace korvo::window {

// Makes the Dear ImGui context; the caller may add fonts and set the style before the end.
void imguiBeginInit();
// Connects the context to the window (input, clipboard, drawing). False without a window.
bool imguiEndInit();
void imguiBeginFrame();
// Draws the frame's widgets into the frame being drawn.
void imguiEndFrame();
void imguiShutdown();

}  // namespace korvo::window
