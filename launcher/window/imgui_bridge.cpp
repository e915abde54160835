/*
 * Ties one Dear ImGui context to the window's GLFW and OpenGL 3 backends and runs the replay
 * inside each frame. The context is made first and the backends join it once a window exists. From
 * then on backendsReady lets the frame calls through; before that, and after shutdown, they do
 * nothing.
 */
#include "launcher/window/imgui_bridge.h"

#include "launcher/window/replay.h"
#include "launcher/window/window_internal.h"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

namespace korvo::window {
namespace {

bool backendsReady = false;

}  // namespace

void imguiBeginInit() {
    if (!ImGui::GetCurrentContext()) ImGui::CreateContext();
}

bool imguiEndInit() {
    if (backendsReady) return true;
    GLFWwindow* window = detail::nativeWindow();
    if (!window || !ImGui::GetCurrentContext()) return false;
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) return false;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        // Taken back so that a later call can begin again with neither backend started.
        ImGui_ImplGlfw_Shutdown();
        return false;
    }
    backendsReady = true;
    return true;
}

void imguiBeginFrame() {
    if (!backendsReady) return;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // Comes after the GLFW backend has written the real mouse and before NewFrame reads it, so the
    // scripted pointer wins.
    detail::replayBeforeFrame();
    ImGui::NewFrame();
}

void imguiEndFrame() {
    if (!backendsReady) return;
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    detail::replayAfterFrame();
}

void imguiShutdown() {
    if (backendsReady) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        backendsReady = false;
    }
    // Last, because both backends' shutdowns still use the context.
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
}

}  // namespace korvo::window
