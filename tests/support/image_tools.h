// SPDX-License-Identifier: GPL-3.0-or-later
// What the image tools of the plug-in tests (testimg, auto_chart, and
// testraw for GIMP 3) share: settings read from their arguments, the
// pattern's hash, the search for an image in a screenshot, and main.
#ifndef PRISEL_IMAGE_TOOLS_H
#define PRISEL_IMAGE_TOOLS_H

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "prisel/correction.h"
#include "prisel/image.h"

namespace prisel::tools {

using Args = std::vector<std::string>;

// The correction and the preview's saturation boost.
struct Settings
{
  Correction correction{};
  double saturation = 0.0;
};

// The settings from a[i] on: BLUE RED INTERP [SAT] X_BLUE X_RED Y_BLUE Y_RED.
inline Settings
params_from (const Args &a, std::size_t i, bool with_saturation)
{
  Settings s;
  Correction &c = s.correction;
  c.blue.lateral = std::stod (a[i++]);
  c.red.lateral = std::stod (a[i++]);
  c.interpolation = std::stoi (a[i++]);
  if (with_saturation)
    s.saturation = std::stod (a[i++]);
  c.blue.x = std::stod (a[i++]);
  c.red.x = std::stod (a[i++]);
  c.blue.y = std::stod (a[i++]);
  c.red.y = std::stod (a[i++]);
  return s;
}

// The six amounts from a[i] on: BLUE RED X_BLUE X_RED Y_BLUE Y_RED; linear.
inline Correction
amounts_from (const Args &a, std::size_t i)
{
  Correction c = { {}, {}, PRISEL_INTERP_LINEAR };
  c.blue.lateral = std::stod (a[i++]);
  c.red.lateral = std::stod (a[i++]);
  c.blue.x = std::stod (a[i++]);
  c.red.x = std::stod (a[i++]);
  c.blue.y = std::stod (a[i++]);
  c.red.y = std::stod (a[i++]);
  return c;
}

// A rectangle X1 X2 Y1 Y2 (x1 <= x < x2, y1 <= y < y2).
struct Rect
{
  int x1, x2, y1, y2;
};

// The rectangle from a[i] on when the arguments reach that far, else all of
// a width x height image.
inline Rect
rect_from (const Args &a, std::size_t i, int width, int height)
{
  if (a.size () < i + 4)
    return { 0, width, 0, height };
  return { std::stoi (a[i]), std::stoi (a[i + 1]), std::stoi (a[i + 2]), std::stoi (a[i + 3]) };
}

// The patterns' noise.
inline std::uint32_t
hash (std::uint32_t x)
{
  x ^= x >> 16; x *= 0x7feb352dU;
  x ^= x >> 15; x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Prints "X Y", the first place where needle's RGB bytes appear exactly in
// img, and returns 0; or prints "none" and returns 1.
inline int
print_find (const Image &img, const Image &needle)
{
  auto matches = [&] (int x0, int y0) {
    for (int y = 0; y < needle.height; ++y)
      for (int x = 0; x < needle.width; ++x)
        for (int k = 0; k < 3; ++k)
          if (img.at (x0 + x, y0 + y)[k] != needle.at (x, y)[k])
            return false;
    return true;
  };
  for (int y0 = 0; y0 + needle.height <= img.height; ++y0)
    for (int x0 = 0; x0 + needle.width <= img.width; ++x0)
      if (matches (x0, y0))
        {
          std::printf ("%d %d\n", x0, y0);
          return 0;
        }
  std::printf ("none\n");
  return 1;
}

// main for a tool: run on the arguments after the program's name; an
// exception is reported as "name: what" and gives status `failed`.
template <typename Run>
int
tool_main (const char *name, int argc, char **argv, Run run, int failed)
{
  try
    {
      return run (Args (argv + 1, argv + argc));
    }
  catch (const std::exception &e)
    {
      std::fprintf (stderr, "%s: %s\n", name, e.what ());
      return failed;
    }
}

} // namespace prisel::tools

#endif
