// SPDX-License-Identifier: GPL-3.0-or-later
// xclose WINDOW: asks a window to close as a window manager's close button
// does (a WM_DELETE_WINDOW client message), for tests under a bare Xvfb.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int
main (int argc, char **argv)
{
  if (argc != 2)
    {
      std::fprintf (stderr, "usage: xclose WINDOW-ID\n");
      return 2;
    }
  Display *dpy = XOpenDisplay (nullptr);
  if (! dpy)
    {
      std::fprintf (stderr, "xclose: cannot open the display\n");
      return 1;
    }
  XEvent ev = {};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = static_cast<Window> (std::strtoul (argv[1], nullptr, 0));
  ev.xclient.message_type = XInternAtom (dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long> (XInternAtom (dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent (dpy, ev.xclient.window, False, NoEventMask, &ev);
  XSync (dpy, False);
  XCloseDisplay (dpy);
  return sent ? 0 : 1;
}
