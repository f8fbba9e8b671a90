// Test helper for the desktop program under a virtual X server: waits for a top-level window
// whose title starts with a text, asks a window to close the way a window manager's close
// button does (WM_DELETE_WINDOW), lists the images of a window's icon, and, for the desktop
// bench, watches the pixels of a window's top strip until the toolbar is drawn, counts the
// pixels of given colours, and sends input through the XTEST extension.
//
//   x11_window wait-title <prefix>[|<prefix>...] <timeout ms>   prints the window id
//   x11_window close <window id>
//   x11_window icon-sizes <window id>   prints "32x32 128x128 ..." from _NET_WM_ICON; an image
//                                       with no visible pixel is marked "(blank)"
//   x11_window wait-toolbar <prefix> <timeout ms>   prints the CLOCK_MONOTONIC time (ns) of
//                                                   the first poll that saw the toolbar drawn
//   x11_window click <prefix> <x> <y>               a left click at a point of that window
//   x11_window keys <keysym>...                     presses and releases each key in turn
//   x11_window colour-count <prefix> <rrggbb>[,<rrggbb>...] <tolerance>
//                                   prints, for each colour, how many pixels of the window are
//                                   within the tolerance of it in every channel

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Windows come and go between listing and reading them (the splash, GTK's helper windows):
// Xlib's default handler would end this helper on the first BadWindow.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

std::string title_of(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    std::string t(reinterpret_cast<char*>(data), n);
    XFree(data);
    return t;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    std::string t(name);
    XFree(name);
    return t;
  }
  return "";
}

Window find(Display* d, const std::string& prefix) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count))
    return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
      continue;
    std::string title = title_of(d, children[i]);
    // Alternatives separated by '|'.
    size_t start = 0;
    while (!found && start <= prefix.size()) {
      size_t bar = prefix.find('|', start);
      std::string one =
          prefix.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      if (!one.empty() && title.rfind(one, 0) == 0)
        found = children[i];
      if (bar == std::string::npos)
        break;
      start = bar + 1;
    }
  }
  if (children)
    XFree(children);
  return found;
}

// _NET_WM_ICON is a row of images, each its width, its height and then that many ARGB pixels;
// Xlib hands 32-bit items over as longs.
std::string icon_sizes(Display* d, Window w) {
  Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, icon, 0, 1L << 24, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) != Success ||
      !data)
    return "";
  const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
  std::string out;
  unsigned long i = 0;
  while (format == 32 && i + 2 <= n) {
    const unsigned long width = items[i] & 0xffffffffUL, height = items[i + 1] & 0xffffffffUL;
    i += 2;
    if (width == 0 || height == 0 || width * height > n - i)
      break;
    bool visible = false;
    for (unsigned long k = 0; k < width * height && !visible; ++k)
      visible = ((items[i + k] >> 24) & 0xff) != 0;
    i += width * height;
    if (!out.empty())
      out += ' ';
    out += std::to_string(width) + "x" + std::to_string(height) + (visible ? "" : "(blank)");
  }
  XFree(data);
  return out;
}

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The toolbar is a dark strip with text and buttons on it: most of the strip's pixels share one
// dark colour and some differ from it. An unpainted web view is one flat colour (white, or the
// page's dark ground before its views are drawn), so neither passes.
bool toolbar_drawn(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width < 200 ||
      a.height < 40)
    return false;
  const int h = 36;  // the toolbar's height at its default padding, at least
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), h, AllPlanes, ZPixmap);
  if (!img)
    return false;
  auto channels = [](unsigned long p) {
    return std::array<int, 3>{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                              static_cast<int>(p & 0xff)};
  };
  // The strip's commonest colour, from its middle row.
  std::map<unsigned long, int> counts;
  for (int x = 0; x < a.width; ++x)
    ++counts[XGetPixel(img, x, h / 2) & 0xffffff];
  unsigned long ground = 0;
  int most = 0;
  for (auto [pixel, n] : counts)
    if (n > most)
      most = n, ground = pixel;
  const auto g = channels(ground);
  const bool dark = g[0] < 0x40 && g[1] < 0x40 && g[2] < 0x40;
  long differing = 0;
  for (int y = 0; y < h && dark; ++y)
    for (int x = 0; x < a.width; ++x) {
      const auto c = channels(XGetPixel(img, x, y));
      if (std::abs(c[0] - g[0]) > 6 || std::abs(c[1] - g[1]) > 6 || std::abs(c[2] - g[2]) > 6)
        ++differing;
    }
  XDestroyImage(img);
  const long total = static_cast<long>(a.width) * h;
  return dark && most * 2 > a.width && differing * 200 > total;
}

// "33ff77" -> 0x33ff77; false on anything else.
bool parse_colour(const std::string& text, unsigned long& out) {
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  out = std::strtoul(text.c_str(), nullptr, 16);
  return true;
}

// Pixels of the whole window near each colour; empty when the window cannot be read.
std::vector<long> colour_counts(Display* d, Window w, const std::vector<unsigned long>& colours,
                                int tolerance) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable)
    return {};
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!img)
    return {};
  std::vector<long> counts(colours.size(), 0);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      for (std::size_t i = 0; i < colours.size(); ++i) {
        bool near = true;
        for (int shift : {16, 8, 0})
          near = near && std::abs(static_cast<int>((p >> shift) & 0xff) -
                                  static_cast<int>((colours[i] >> shift) & 0xff)) <= tolerance;
        if (near)
          ++counts[i];
      }
    }
  XDestroyImage(img);
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: x11_window wait-title <prefix> <ms> | close <id> | icon-sizes <id> | "
                 "wait-toolbar <prefix> <ms> | click <prefix> <x> <y> | keys <keysym>... | "
                 "colour-count <prefix> <rrggbb>[,<rrggbb>...] <tolerance>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x11_window: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  std::string cmd = argv[1];
  if (cmd == "wait-title" && argc == 4) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(argv[3]));
    while (std::chrono::steady_clock::now() < deadline) {
      if (Window w = find(d, argv[2])) {
        std::printf("%lu\n", static_cast<unsigned long>(w));
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "x11_window: no window titled \"%s...\" appeared\n", argv[2]);
    return 1;
  }
  if (cmd == "close") {
    Window w = static_cast<Window>(std::strtoul(argv[2], nullptr, 10));
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
    return 0;
  }
  if (cmd == "icon-sizes") {
    Window w = static_cast<Window>(std::strtoul(argv[2], nullptr, 10));
    std::printf("%s\n", icon_sizes(d, w).c_str());
    XCloseDisplay(d);
    return 0;
  }
  if (cmd == "wait-toolbar" && argc == 4) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(argv[3]));
    Window w = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!w)
        w = find(d, argv[2]);
      if (w && toolbar_drawn(d, w)) {
        std::printf("%lld\n", static_cast<long long>(monotonic_ns()));
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(w ? 5 : 2));
    }
    std::fprintf(stderr, "x11_window: no toolbar drawn\n");
    return 1;
  }
  if (cmd == "colour-count" && argc == 5) {
    std::vector<unsigned long> colours;
    std::string list = argv[3];
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t comma = list.find(',', start);
      unsigned long c = 0;
      if (!parse_colour(list.substr(start, comma == std::string::npos ? comma : comma - start),
                        c)) {
        std::fprintf(stderr, "x11_window: colours are written rrggbb, separated by commas\n");
        return 2;
      }
      colours.push_back(c);
      if (comma == std::string::npos)
        break;
      start = comma + 1;
    }
    char* end = nullptr;
    const long tolerance = std::strtol(argv[4], &end, 10);
    if (*argv[4] == '\0' || *end != '\0' || tolerance < 0 || tolerance > 255) {
      std::fprintf(stderr, "x11_window: the tolerance is a whole number from 0 to 255\n");
      return 2;
    }
    Window w = find(d, argv[2]);
    auto counts =
        w ? colour_counts(d, w, colours, static_cast<int>(tolerance)) : std::vector<long>();
    if (counts.empty()) {
      std::fprintf(stderr, "x11_window: no window titled \"%s...\" to read\n", argv[2]);
      return 1;
    }
    for (std::size_t i = 0; i < counts.size(); ++i)
      std::printf("%s%ld", i ? " " : "", counts[i]);
    std::printf("\n");
    XCloseDisplay(d);
    return 0;
  }
  int event_base, error_base, major, minor;
  if ((cmd == "click" || cmd == "keys") &&
      !XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "x11_window: the X server has no XTEST\n");
    return 2;
  }
  if (cmd == "click" && argc == 5) {
    Window w = find(d, argv[2]);
    int x = 0, y = 0;
    Window child;
    if (!w || !XTranslateCoordinates(d, w, DefaultRootWindow(d), std::atoi(argv[3]),
                                     std::atoi(argv[4]), &x, &y, &child)) {
      std::fprintf(stderr, "x11_window: no window titled \"%s...\"\n", argv[2]);
      return 1;
    }
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    XCloseDisplay(d);
    return 0;
  }
  if (cmd == "keys") {
    for (int i = 2; i < argc; ++i) {
      KeySym sym = XStringToKeysym(argv[i]);
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
      if (!code) {
        std::fprintf(stderr, "x11_window: no key for \"%s\"\n", argv[i]);
        return 2;
      }
      XTestFakeKeyEvent(d, code, True, CurrentTime);
      XTestFakeKeyEvent(d, code, False, CurrentTime);
      XFlush(d);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(d);
    return 0;
  }
  std::fprintf(stderr, "x11_window: unknown command\n");
  return 2;
}
