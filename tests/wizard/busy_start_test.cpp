// korvo_setup of a demo release, started under the virtual display on an installation whose
// lock another process holds, as the launcher of a running game does. A start that opens the
// window opens it and shows the lock's text there, where a line on standard error would reach
// no one who started it from a desktop.

#include "launcher/wizard_style.h"
#include "setup/installation_lock.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/setup/file_tree.h"
#include "tests/support/child_process.h"
#include "tests/support/hang_guard.h"
#include "tests/wizard/pixels.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>


namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

// A start that takes longer than this under load is taken for a hang; it never measures speed.
constexpr std::chrono::seconds kStartBound{120};

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// The process id a window's owner gave it, or -1.
long windowPid(Display* display, Window window, Atom pidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    const int got =
        XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data);
    if (got == Success && data && format == 32 && count == 1) pid = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return pid;
}

// Whether the display shows a window of the process with that title.
bool showsWindow(pid_t pid, const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // A window may go while it is looked at; its errors only mean it is not the one.
    const auto previous = XSetErrorHandler(ignoreXErrors);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    bool found = false;
    std::vector<Window> pending{DefaultRootWindow(display)};
    while (!pending.empty() && !found) {
        const Window window = pending.back();
        pending.pop_back();
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
            pending.insert(pending.end(), children, children + count);
            XFree(children);
        }
        char* name = nullptr;
        const bool named = XFetchName(display, window, &name) && name && title == name;
        if (name) XFree(name);
        XWindowAttributes attributes{};
        found = named && windowPid(display, window, pidAtom) == pid &&
                XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return found;
}

class BusyStart : public ReleaseUser {
protected:
    fs::path launcher = release / "usr/bin/korvo_setup";
    fs::path errors = temp / "korvo_setup.err";

    void SetUp() override {
        ReleaseUser::SetUp();
        setEnv("KORVO_WIZARD_SHOT", nullptr);
        setEnv("KORVO_WIZARD_PAGE", nullptr);
        ASSERT_TRUE(fs::is_regular_file(launcher));
        makeReady(defaultRoot);
    }

    // korvo_setup in a process group of its own, with the environment of this process (the
    // virtual display among it), its standard error in a file.
    pid_t startSetup(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{launcher.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return spawnWithOutput(all, {}, errors);
    }
};

TEST_F(BusyStart, ManageOnAHeldInstallationOpensTheWindow) {
    InstallationLock game;
    ASSERT_TRUE(game.acquire(defaultRoot, error)) << error;
    const FileTree before = fileTree(defaultRoot);

    const pid_t pid = startSetup({"--manage"});
    ASSERT_GT(pid, 0);
    const auto until = std::chrono::steady_clock::now() + kStartBound;
    bool shown = false;
    while (!shown && stillRunning(pid) && std::chrono::steady_clock::now() < until) {
        shown = showsWindow(pid, "Korvoria - Setup");
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool running = stillRunning(pid);
    stop(pid);
    EXPECT_TRUE(shown) << readFile(errors);
    EXPECT_TRUE(running) << readFile(errors);
    EXPECT_EQ(fileTree(defaultRoot), before);
}

// The hidden window's tenth frame (the wizard's screenshot hook): the manage page with a red
// line while the folder is held, and none when the same start finds the folder free.
TEST_F(BusyStart, TheManagePageShowsTheTextAsARedLine) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "free");
        InstallationLock game;
        if (held) {
            ASSERT_TRUE(game.acquire(defaultRoot, error)) << error;
        }
        const fs::path shot = temp / (held ? "busy-manage-held.png" : "busy-manage-free.png");
        const ScopedEnv shotEnv("KORVO_WIZARD_SHOT", shot.string());
        const int status = waitWithin(startSetup({"--manage"}), kStartBound);
        ASSERT_NE(status, -1) << "no end within the bound";
        // The hook leaves after the shot with nothing finished.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << readFile(errors);
        keepShot(shot);
        const Png png = readPng(shot);
        ASSERT_EQ(png.width, 680) << readFile(errors);
        if (held) {
            EXPECT_GT(png.count(rgbOf(kErrorText)), 15);
        } else {
            EXPECT_LT(png.count(rgbOf(kErrorText)), 5);
        }
    }
}

}  // namespace
