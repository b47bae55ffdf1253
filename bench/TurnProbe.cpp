// turn-probe: how long a viewer takes to show a turn, seen from outside as a
// user sees it. It waits for a top-level window whose name contains NAME to
// show a settled picture, holds the left button down at the window's centre,
// moves the pointer STEP pixels to the right MOVES times, and for each move
// times how long the screen takes to change in a band of 16 rows across the
// window's middle (the screen is read every 2 ms). Between moves it waits
// for the picture to settle again. With KEY (alt+1 to alt+9), it first
// presses that key in the window once the first picture has settled and
// waits for the picture to settle again. Prints one line:
//   first-picture-ms median-ms worst-ms move1-ms move2-ms ...
// or, with MOVES 0, the first picture's time alone. TURN_PROBE_QUIET_MS
// sets how long a picture must stay the same to count as settled (6000).
// Needs an X display with the XTEST extension (Xvfb has it).
//
//   turn-probe NAME [MOVES [STEP [KEY]]]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct TRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
    Window Id = 0;
};

// The largest viewable window whose name holds `name`, in root coordinates.
bool findWindow(Display* dpy, const std::string& name, TRect& found) {
    const Window root = DefaultRootWindow(dpy);
    Window rootReturn, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, root, &rootReturn, &parent, &children, &count))
        return false;
    bool any = false;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        char* title = nullptr;
        if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable ||
            !XFetchName(dpy, children[i], &title) || title == nullptr)
            continue;
        const bool match = std::strstr(title, name.c_str()) != nullptr;
        XFree(title);
        if (match && a.width >= 100 && a.height >= 100 &&
            a.width * a.height > found.Width * found.Height) {
            Window child;
            XTranslateCoordinates(dpy, children[i], root, 0, 0, &found.X, &found.Y, &child);
            found.Width = a.width;
            found.Height = a.height;
            found.Id = children[i];
            any = true;
        }
    }
    if (children != nullptr)
        XFree(children);
    return any;
}

// The band's pixels as bytes.
std::vector<char> band(Display* dpy, const TRect& r) {
    const int rows = 16;
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), r.X, r.Y + r.Height / 2 - rows / 2,
                              unsigned(r.Width), rows, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    std::vector<char> bytes(image->data, image->data + image->bytes_per_line * image->height);
    XDestroyImage(image);
    return bytes;
}

// Waits until the band has not changed for `quietMs`; returns when it last
// changed, measured from `start`, or -1 after `timeoutMs`.
double settle(Display* dpy, const TRect& r, Clock::time_point start, int quietMs, int timeoutMs) {
    std::vector<char> last = band(dpy, r);
    double lastChange = msSince(start);
    auto quietSince = Clock::now();
    while (msSince(start) < timeoutMs) {
        sleepMs(10);
        std::vector<char> now = band(dpy, r);
        if (now != last) {
            last = std::move(now);
            lastChange = msSince(start);
            quietSince = Clock::now();
        } else if (msSince(quietSince) >= quietMs) {
            return lastChange;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: turn-probe NAME [MOVES [STEP]]\n");
        return 2;
    }
    const std::string name = argv[1];
    const int moves = argc > 2 ? std::atoi(argv[2]) : 9;
    const int step = argc > 3 ? std::atoi(argv[3]) : 15;
    const std::string key = argc > 4 ? argv[4] : "";
    if (!key.empty() &&
        (key.size() != 5 || key.rfind("alt+", 0) != 0 || key[4] < '1' || key[4] > '9')) {
        std::fprintf(stderr, "turn-probe: KEY is alt+1 to alt+9\n");
        return 2;
    }
    const auto start = Clock::now();

    // Windows come and go while the viewers start; a query about one that
    // has just gone is no error of ours.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* dpy = XOpenDisplay(nullptr);
    int event, error, major, minor;
    if (dpy == nullptr || !XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "turn-probe: needs an X display with XTEST\n");
        return 1;
    }
    TRect window;
    while (!findWindow(dpy, name, window)) {
        if (msSince(start) > 120000) {
            std::fprintf(stderr, "turn-probe: no window named like \"%s\"\n", name.c_str());
            return 1;
        }
        sleepMs(20);
    }
    // The first picture: the last change before the picture stays the same
    // for six seconds (long enough that a viewer still busy with a large
    // model does not pass for settled), or TURN_PROBE_QUIET_MS for a viewer
    // that reads longer than that with its window unchanged.
    const char* quiet = std::getenv("TURN_PROBE_QUIET_MS");
    const double firstPicture =
        settle(dpy, window, start, quiet != nullptr ? std::atoi(quiet) : 6000, 300000);
    if (moves == 0) { // the first picture alone
        XCloseDisplay(dpy);
        std::printf("%.0f\n", firstPicture);
        return 0;
    }

    int x = window.X + window.Width / 2, y = window.Y + window.Height / 2;
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    if (!key.empty()) {
        // No window manager gives the window the focus: the key goes to it.
        XSetInputFocus(dpy, window.Id, RevertToParent, CurrentTime);
        XSync(dpy, False);
        sleepMs(200);
        const KeyCode alt = XKeysymToKeycode(dpy, XK_Alt_L);
        const KeyCode digit = XKeysymToKeycode(dpy, XK_0 + (key[4] - '0'));
        XTestFakeKeyEvent(dpy, alt, True, CurrentTime);
        XTestFakeKeyEvent(dpy, digit, True, CurrentTime);
        XTestFakeKeyEvent(dpy, digit, False, CurrentTime);
        XTestFakeKeyEvent(dpy, alt, False, CurrentTime);
        XSync(dpy, False);
        settle(dpy, window, Clock::now(), 2000, 120000);
    }
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XSync(dpy, False);
    sleepMs(300);

    std::vector<double> times;
    for (int i = 0; i < moves; ++i) {
        const std::vector<char> before = band(dpy, window);
        x += step;
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        XSync(dpy, False);
        const auto moved = Clock::now();
        double seen = -1;
        while (msSince(moved) < 30000) {
            if (band(dpy, window) != before) {
                seen = msSince(moved);
                break;
            }
            sleepMs(2);
        }
        times.push_back(seen);
        settle(dpy, window, Clock::now(), std::max(300, int(seen)), 60000);
    }
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    XCloseDisplay(dpy);

    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%.0f %.1f %.1f", firstPicture, sorted[sorted.size() / 2], sorted.back());
    for (const double t : times)
        std::printf(" %.1f", t);
    std::printf("\n");
    return 0;
}
