// Test helper for the desktop program under a virtual X server: waits for a top-level window
// whose title starts with a text, and asks a window to close the way a window manager's close
// button does (WM_DELETE_WINDOW), and lists the images of a window's icon.
//
//   x11_window wait-title <prefix>[|<prefix>...] <timeout ms>   prints the window id
//   x11_window close <window id>
//   x11_window icon-sizes <window id>   prints "32x32 128x128 ..." from _NET_WM_ICON; an image
//                                       with no visible pixel is marked "(blank)"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: x11_window wait-title <prefix> <ms> | close <id> | icon-sizes <id>\n");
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
  std::fprintf(stderr, "x11_window: unknown command\n");
  return 2;
}
