/*
 * Runs the launcher's single GLFW window with its OpenGL 3.3 context: creation, frame pacing,
 * input state, dropped files and screen captures. All functions share one WindowData, and most do
 * nothing or return an empty result while no window exists. Log level, flags, exit key and frame
 * rate are kept apart from the window's life, but the flags count only when initWindow reads them.
 * A frame runs from beginDrawing to endDrawing, which presents it, waits out the frame time and
 * then polls for events. Captures work only between those two calls.
 */
#include "launcher/window/window.h"

#include "launcher/window/window_internal.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace korvo::window {
namespace {

using Clock = std::chrono::steady_clock;

struct WindowData {
    LogLevel logLevel = LogLevel::all;
    unsigned flags = 0;
    GLFWwindow* window = nullptr;
    bool glfwStarted = false;
    // 0 means that no key closes the window.
    int exitKey = 0;
    // 0 means no limit on the frame rate.
    double targetFrameSeconds = 0;
    FilePathList dropped;
    bool drawing = false;
    Clock::time_point frameStart{};
    Clock::time_point lastPresent{};
    double workSeconds = 0;
};

WindowData& data() {
    static WindowData d;
    return d;
}

void logLine(LogLevel level, const char* text) {
    if (level < data().logLevel || data().logLevel == LogLevel::none) return;
    std::fprintf(stderr, "%s: %s\n", level == LogLevel::error ? "ERROR" : level == LogLevel::warning ? "WARNING" : "INFO",
                 text);
}

void onGlfwError(int code, const char* description) {
    char line[512];
    std::snprintf(line, sizeof line, "GLFW error %d: %s", code, description ? description : "");
    logLine(LogLevel::warning, line);
}

void onDrop(GLFWwindow*, int count, const char** paths) {
    // Added to what is already there, so drops made before the list is unloaded pile up.
    for (int i = 0; i < count; ++i)
        if (paths[i]) data().dropped.emplace_back(paths[i]);
}

std::string lowerExtension(const std::string& file) {
    const auto dot = file.find_last_of('.');
    const auto slash = file.find_last_of('/');
    // A dot before the last slash belongs to a folder: "shots.v2/frame" has no extension, while
    // "out/Frame.PNG" gives "png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = file.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace

namespace detail {

GLFWwindow* nativeWindow() { return data().window; }
void addDroppedFile(const std::string& path) { data().dropped.push_back(path); }
void requestClose() {
    if (data().window) glfwSetWindowShouldClose(data().window, GLFW_TRUE);
}

}  // namespace detail

void setTraceLogLevel(LogLevel level) { data().logLevel = level; }
void setConfigFlags(unsigned flags) { data().flags = flags; }

// Reports no failure itself: the window stays null, which isWindowReady shows. A second call with
// a window open changes nothing.
void initWindow(int width, int height, const char* title) {
    WindowData& d = data();
    if (d.window) return;
    glfwSetErrorCallback(onGlfwError);
    if (!d.glfwStarted) {
        if (!glfwInit()) return;
        d.glfwStarted = true;
    }
    // Hints outlast a window in GLFW, so they are reset before being set.
    glfwDefaultWindowHints();
    // Version 3.3 core matches the "#version 330 core" shaders that the Dear ImGui bridge asks
    // for.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, (d.flags & kFlagWindowResizable) ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, (d.flags & kFlagWindowHidden) ? GLFW_FALSE : GLFW_TRUE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, (d.flags & kFlagWindowHighDpi) ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    d.window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (!d.window) {
        // GLFW is ended as well, so that a later call starts it afresh.
        glfwTerminate();
        d.glfwStarted = false;
        return;
    }
    glfwMakeContextCurrent(d.window);
    // The swap interval belongs to the current context, so this must follow
    // glfwMakeContextCurrent.
    glfwSwapInterval((d.flags & kFlagVsyncHint) ? 1 : 0);
    glfwSetDropCallback(d.window, onDrop);
    d.dropped.clear();
    d.lastPresent = Clock::now();
}

bool isWindowReady() { return data().window != nullptr; }

// The Dear ImGui backends must be shut down before this, while their window and context still
// exist.
void closeWindow() {
    WindowData& d = data();
    if (d.window) glfwDestroyWindow(d.window);
    d.window = nullptr;
    d.drawing = false;
    d.dropped.clear();
    if (d.glfwStarted) glfwTerminate();
    d.glfwStarted = false;
}

void setWindowMinSize(int width, int height) {
    if (data().window) glfwSetWindowSizeLimits(data().window, width, height, GLFW_DONT_CARE, GLFW_DONT_CARE);
}

void setExitKey(int key) { data().exitKey = key; }

// 50 gives 0.02 seconds a frame; zero or less lifts the limit.
void setTargetFps(int fps) { data().targetFrameSeconds = fps > 0 ? 1.0 / fps : 0; }

bool windowShouldClose() {
    WindowData& d = data();
    // No window counts as closed, so a loop on this ends even when initWindow failed.
    if (!d.window) return true;
    if (d.exitKey != 0 && glfwGetKey(d.window, d.exitKey) == GLFW_PRESS) return true;
    return glfwWindowShouldClose(d.window) != 0;
}

bool isWindowFocused() {
    if (!data().window) return false;
    // A replay counts as focused because a test window may be hidden or behind others.
    return detail::replayActive() || glfwGetWindowAttrib(data().window, GLFW_FOCUSED) != 0;
}

// In screen coordinates, which on a scaled display can differ from the framebuffer pixels used for
// the viewport and captures.
int getScreenWidth() {
    int width = 0, height = 0;
    if (data().window) glfwGetWindowSize(data().window, &width, &height);
    return width;
}

int getScreenHeight() {
    int width = 0, height = 0;
    if (data().window) glfwGetWindowSize(data().window, &width, &height);
    return height;
}

bool isFileDropped() { return !data().dropped.empty(); }

// Hands out a copy and keeps the list, so isFileDropped stays true until unloadDroppedFiles.
FilePathList loadDroppedFiles() { return data().dropped; }

void unloadDroppedFiles(FilePathList& files) {
    files.clear();
    data().dropped.clear();
}

void beginDrawing() {
    WindowData& d = data();
    if (!d.window) return;
    d.drawing = true;
    d.frameStart = Clock::now();
    int width = 0, height = 0;
    glfwGetFramebufferSize(d.window, &width, &height);
    glViewport(0, 0, width, height);
}

void clearBackground(Color color) {
    glClearColor(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void endDrawing() {
    WindowData& d = data();
    if (!d.window || !d.drawing) return;
    d.drawing = false;
    // Measured before the swap and the sleep, so that waiting does not count as work.
    d.workSeconds = std::chrono::duration<double>(Clock::now() - d.frameStart).count();
    glfwSwapBuffers(d.window);
    if (d.targetFrameSeconds > 0) {
        // At 50 frames a second and a last present at 100 ms, the frame is due at 120. Ready at
        // 110, it sleeps and 120 is stored; ready at 135, 135 is stored and the next is due at
        // 155.
        const auto due = d.lastPresent + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(d.targetFrameSeconds));
        const auto now = Clock::now();
        // A frame that ran late starts the count afresh instead of hurrying the next ones.
        if (now < due) std::this_thread::sleep_until(due);
        d.lastPresent = now < due ? due : now;
    }
    // Polled last, so that keys, drops and close requests are in place when the caller begins its
    // next frame.
    glfwPollEvents();
}

double lastFrameWorkTime() { return data().workSeconds; }

Image loadImageFromScreen() {
    Image image;
    WindowData& d = data();
    // Outside a frame the back buffer's content is undefined after a swap, so the image stays
    // empty.
    if (!d.window || !d.drawing) return image;
    int width = 0, height = 0;
    glfwGetFramebufferSize(d.window, &width, &height);
    if (width <= 0 || height <= 0) return image;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::vector<unsigned char> bottomUp(row * height);
    glFinish();
    glReadBuffer(GL_BACK);
    // Rows are packed without padding, as the buffer size and the row copies assume.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    if (glGetError() != GL_NO_ERROR) return image;
    image.pixels.resize(bottomUp.size());
    // OpenGL's first row is the bottom one, image files start at the top: with a height of 3, row
    // 0 is copied from row 2.
    for (int y = 0; y < height; ++y)
        std::memcpy(&image.pixels[static_cast<std::size_t>(y) * row],
                    &bottomUp[static_cast<std::size_t>(height - 1 - y) * row], row);
    // The window shows no transparency; the read alpha is whatever the clear left.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    image.width = width;
    image.height = height;
    return image;
}

bool exportImage(const Image& image, const std::string& file) {
    // The writers read width * height * 4 bytes unchecked, so the buffer must match exactly: 2 by
    // 2 pixels need 16 bytes.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return false;
    const std::string ext = lowerExtension(file);
    const void* pixels = image.pixels.data();
    if (ext == "png") return stbi_write_png(file.c_str(), image.width, image.height, 4, pixels, image.width * 4) != 0;
    if (ext == "bmp") return stbi_write_bmp(file.c_str(), image.width, image.height, 4, pixels) != 0;
    if (ext == "tga") return stbi_write_tga(file.c_str(), image.width, image.height, 4, pixels) != 0;
    if (ext == "jpg" || ext == "jpeg") return stbi_write_jpg(file.c_str(), image.width, image.height, 4, pixels, 90) != 0;
    // An extension outside this list, or none, writes no file.
    return false;
}

void unloadImage(Image& image) {
    image.pixels.clear();
    image.pixels.shrink_to_fit();
    // Zero sizes make exportImage refuse the image from here on.
    image.width = image.height = 0;
}

}  // namespace korvo::window
