#pragma once
// The wizard's window: one GLFW window with an OpenGL 3.3 core context, offered as the
// small set of raylib-shaped calls the wizard is written against. There is one window per
// process, as the wizard needs no more.
//
// A frame is beginDrawing ... endDrawing. endDrawing presents the frame (swaps the buffers),
// waits for the target frame rate and takes the window's events. The screen can be read only
// while a frame is being drawn, that is before the swap: after a swap the back buffer's
// content is undefined in OpenGL.

#include <string>
#include <vector>

namespace korvo::window {

enum : unsigned {
    kFlagWindowResizable = 1u << 0,
    kFlagVsyncHint = 1u << 1,
    kFlagWindowHighDpi = 1u << 2,
    kFlagWindowHidden = 1u << 3,
};

// What the layer writes to standard error: everything, warnings and worse, errors only, nothing.
enum class LogLevel { all, warning, error, none };

struct Color {
    unsigned char r = 0, g = 0, b = 0, a = 255;
};

// Eight-bit RGBA pixels, top row first; empty when nothing could be read.
struct Image {
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
};

using FilePathList = std::vector<std::string>;

void setTraceLogLevel(LogLevel level);
// Flags for the next initWindow.
void setConfigFlags(unsigned flags);
// Opens the window; isWindowReady tells whether that worked (it fails without a display).
void initWindow(int width, int height, const char* title);
bool isWindowReady();
void closeWindow();

void setWindowMinSize(int width, int height);
// A GLFW key code that closes the window when pressed; 0 = none, only the close control.
void setExitKey(int key);
void setTargetFps(int fps);
// The close control was used (or the exit key pressed).
bool windowShouldClose();
bool isWindowFocused();
int getScreenWidth();
int getScreenHeight();

// Files dropped on the window since they were last unloaded.
bool isFileDropped();
FilePathList loadDroppedFiles();
void unloadDroppedFiles(FilePathList& files);

void beginDrawing();
void clearBackground(Color color);
void endDrawing();
// The time the last frame spent between beginDrawing and its swap, waits excluded (seconds).
double lastFrameWorkTime();

// The frame being drawn, read from the back buffer before it is presented. Outside
// beginDrawing/endDrawing there is no defined frame to read: the image is empty.
Image loadImageFromScreen();
// PNG, BMP, TGA or JPG, chosen by the file's extension (case-insensitive).
bool exportImage(const Image& image, const std::string& file);
void unloadImage(Image& image);

}  // namespace korvo::window
