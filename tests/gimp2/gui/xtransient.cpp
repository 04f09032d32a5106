// SPDX-License-Identifier: GPL-3.0-or-later
// xtransient WINDOW: prints the window that WINDOW is transient for
// (its WM_TRANSIENT_FOR, in decimal as xdotool prints ids), or 0.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int
main (int argc, char **argv)
{
  if (argc != 2)
    {
      std::fprintf (stderr, "usage: xtransient WINDOW-ID\n");
      return 2;
    }
  Display *dpy = XOpenDisplay (nullptr);
  if (! dpy)
    {
      std::fprintf (stderr, "xtransient: cannot open the display\n");
      return 1;
    }
  Window parent = 0;
  if (! XGetTransientForHint (dpy, static_cast<Window> (std::strtoul (argv[1], nullptr, 0)), &parent))
    parent = 0;
  std::printf ("%lu\n", static_cast<unsigned long> (parent));
  XCloseDisplay (dpy);
  return 0;
}
