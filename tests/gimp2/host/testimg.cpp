// SPDX-License-Identifier: GPL-3.0-or-later
// Images for the plug-in tests and the bundled sample, and the comparisons
// the tests make on what GIMP saved.
//
//   testimg pattern W H BPP SEED OUT.png      varied colour, edges, noise;
//                                             with BPP 4 also transparent
//                                             pixels that keep a colour
//   testimg chart OUT.png                     the sample chart with known fringes
// IN, OUT, A, B, IMG: PNG files or pixel dumps (see image_io.h).
//
//   testimg engine IN OUT BLUE RED INTERP X_BLUE X_RED Y_BLUE Y_RED [X1 X2 Y1 Y2]
//                                             OUT == the engine's final pass
//                                             over IN (rectangle default: all)
//   testimg engine-raw IN.raw OUT.raw FORMAT BLUE RED INTERP X_BLUE X_RED Y_BLUE Y_RED [X1 X2 Y1 Y2]
//                                             the same for raw dumps (see
//                                             image_io.h) in the babl FORMAT:
//                                             the engine at the plug-in's depth
//                                             for it (u8, u16; float for half
//                                             and float; double for u32 and
//                                             double, widened and narrowed as
//                                             prisel_samples.h does); OUT must
//                                             hold the same bytes
//   testimg preview IN BLUE RED INTERP SAT X_BLUE X_RED Y_BLUE Y_RED OUT.png [SX SY SW SH]
//                                             the engine's preview pass (final
//                                             cleared: saturation boost) over
//                                             all of IN; with a selection
//                                             rectangle, only inside it and IN
//                                             outside, cropped to what GIMP's
//                                             preview shows of a selection: its
//                                             bounds grown by 8, within IN
//   testimg find IMG NEEDLE                   "X Y" where NEEDLE's RGB bytes
//                                             appear exactly in IMG, or "none"
//                                             (exit 1)
//   testimg near IMG NEEDLE TOL               "X Y MAXDIFF" where NEEDLE's RGB
//                                             bytes appear in IMG with no
//                                             channel off by more than TOL (the
//                                             least MAXDIFF there), or "none"
//                                             (exit 1)
//   testimg same A B                          A and B hold the same pixels
//   testimg colourful IMG X Y W H             number of pixels in the rectangle
//                                             whose channels differ
//   testimg fringe IMG                        mean of |R - G| + |B - G| over the
//                                             image: colour off the grey axis
//   testimg box IMG                           bounding box "X Y W H" of the
//                                             pixels whose channels differ by
//                                             more than 24
//
// Exit status 0 when a comparison holds, 1 when it does not, 2 on bad use.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "image_io.h"
#include "image_tools.h"
#include "prisel/correction.h"
#include "prisel/image.h"
#include "prisel_samples.h"

namespace {

using prisel::Image;
using prisel::tools::hash;

Image
pattern (int w, int h, int bpp, std::uint32_t seed)
{
  Image img (w, h, bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      {
        std::uint8_t *p = img.at (x, y);
        const std::uint32_t n = hash (seed * 0x9e3779b9U ^ (y * 65599U + x));
        const bool block = ((x / 5) + (y / 4)) % 3 == 0;
        p[0] = static_cast<std::uint8_t> ((x * 255 / (w > 1 ? w - 1 : 1) + (block ? 90 : 0) + (n & 15)) & 255);
        p[1] = static_cast<std::uint8_t> ((y * 255 / (h > 1 ? h - 1 : 1) + ((n >> 4) & 31)) & 255);
        p[2] = static_cast<std::uint8_t> (((x + y) * 7 + (block ? 0 : 120) + ((n >> 9) & 63)) & 255);
        if (bpp == 4)
          p[3] = (n >> 20) % 8 == 0 ? 0 : static_cast<std::uint8_t> (64 + ((n >> 23) & 191));
      }
  return img;
}

// Ink coverage of the chart at a point (1 inside a mark, 0 outside).
double
chart_ink (double x, double y, int w, int h)
{
  const double cx = w / 2, cy = h / 2;
  const double dx = x - cx, dy = y - cy;
  const double r = std::sqrt (dx * dx + dy * dy);

  // Siemens star with 24 spokes around the centre.
  if (r < 150.0 && r > 6.0)
    {
      const double a = std::atan2 (dy, dx);
      return std::fmod (a + 4.0 * M_PI, M_PI / 12.0) < M_PI / 24.0 ? 1.0 : 0.0;
    }
  if (r < 170.0)
    return 0.0;

  // Squares on a grid of 100 pixels out to the corners, every mark at least
  // 15 pixels inside the frame so that no channel is pushed out of it.
  if (x < 15.0 || y < 15.0 || x >= w - 15.0 || y >= h - 15.0)
    return 0.0;
  const double gx = std::fmod (x + 985.0, 100.0), gy = std::fmod (y + 985.0, 100.0);
  if (gx >= 30.0 && gx < 70.0 && gy >= 30.0 && gy < 70.0)
    return 1.0;
  // Thin lines between the squares.
  if ((gx >= 0.0 && gx < 2.0 && gy >= 30.0 && gy < 70.0) ||
      (gy >= 0.0 && gy < 2.0 && gx >= 30.0 && gx < 70.0))
    return 1.0;
  return 0.0;
}

// A black-on-white chart as an imperfect lens draws it: about the integer
// centre, red is shrunk by 2.0 pixels at the edge of the longer side and blue
// enlarged by 2.5, so the correction red 2.0, blue -2.5 puts both back on
// green.
Image
chart ()
{
  const int w = 1200, h = 800, m = 1200, cx = w / 2, cy = h / 2;
  const double amount[3] = { 2.0, 0.0, -2.5 }; // red, green, blue
  const int ss = 4;
  Image img (w, h, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        {
          const double k = (m + 2.0 * amount[c]) / m;
          double ink = 0.0;
          for (int j = 0; j < ss; ++j)
            for (int i = 0; i < ss; ++i)
              {
                const double px = x - 0.5 + (i + 0.5) / ss;
                const double py = y - 0.5 + (j + 0.5) / ss;
                ink += chart_ink (cx + (px - cx) * k, cy + (py - cy) * k, w, h);
              }
          img.at (x, y)[c] = static_cast<std::uint8_t> (std::lround (245.0 - 225.0 * ink / (ss * ss)));
        }
  return img;
}

bool
same_pixels (const Image &a, const Image &b, const char *what)
{
  if (a.width != b.width || a.height != b.height || a.bpp != b.bpp)
    {
      std::fprintf (stderr, "%s: size %dx%dx%d against %dx%dx%d\n", what,
                    a.width, a.height, a.bpp, b.width, b.height, b.bpp);
      return false;
    }
  int shown = 0;
  long differ = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int k = 0; k < a.bpp; ++k)
        if (a.at (x, y)[k] != b.at (x, y)[k])
          {
            ++differ;
            if (shown++ < 8)
              std::fprintf (stderr, "%s: (%d, %d) byte %d: %d, expected %d\n", what,
                            x, y, k, b.at (x, y)[k], a.at (x, y)[k]);
          }
  if (differ)
    std::fprintf (stderr, "%s: %ld bytes differ\n", what, differ);
  return differ == 0;
}

bool
colourful (const std::uint8_t *p, int tolerance)
{
  const int lo = std::min ({ p[0], p[1], p[2] }), hi = std::max ({ p[0], p[1], p[2] });
  return hi - lo > tolerance;
}

// The plug-in's pass over a raw dump of S samples, with the engine on T
// samples (the same type, or half / u32 widened as the plug-in widens them).
template <typename T, typename S>
std::vector<std::uint8_t>
engine_raw (const prisel::RawDump &in, int samples, const prisel::Correction &p, int x1, int x2,
            int y1, int y2)
{
  const std::size_t n = in.data.size () / sizeof (S);
  std::vector<S> stored (n);
  std::memcpy (stored.data (), in.data.data (), in.data.size ());

  prisel::ImageT<T> src (in.width, in.height, samples);
  for (std::size_t i = 0; i < n; ++i)
    if constexpr (std::is_same_v<T, S>)
      src.pixels[i] = stored[i];
    else if constexpr (std::is_same_v<S, std::uint32_t>)
      src.pixels[i] = prisel::u32_to_double (stored[i]);
    else
      src.pixels[i] = prisel::half_to_float (stored[i]);
  prisel::ImageT<T> dst = src;
  prisel::correct_image (src, dst, p, x1, x2, y1, y2);
  for (std::size_t i = 0; i < n; ++i)
    if constexpr (std::is_same_v<T, S>)
      stored[i] = dst.pixels[i];
    else if constexpr (std::is_same_v<S, std::uint32_t>)
      stored[i] = prisel::double_to_u32 (dst.pixels[i]);
    else
      stored[i] = prisel::float_to_half (dst.pixels[i]);
  std::vector<std::uint8_t> out (in.data.size ());
  std::memcpy (out.data (), stored.data (), out.size ());
  return out;
}

int
usage ()
{
  std::fprintf (stderr, "usage: see the head of testimg.cpp\n");
  return 2;
}

int
run (const std::vector<std::string> &a)
{
  if (a.empty ())
    return usage ();
  const std::string &cmd = a[0];

  if (cmd == "pattern" && a.size () == 6)
    {
      prisel::write_png (a[5], pattern (std::stoi (a[1]), std::stoi (a[2]), std::stoi (a[3]),
                                        static_cast<std::uint32_t> (std::stoul (a[4]))));
      return 0;
    }
  if (cmd == "chart" && a.size () == 2)
    {
      prisel::write_png (a[1], chart ());
      return 0;
    }
  if (cmd == "engine" && (a.size () == 10 || a.size () == 14))
    {
      const Image in = prisel::read_image (a[1]);
      const Image out = prisel::read_image (a[2]);
      const prisel::Correction p = prisel::tools::params_from (a, 3, false).correction;
      const auto [x1, x2, y1, y2] = prisel::tools::rect_from (a, 10, in.width, in.height);
      Image expected = in;
      prisel::correct_image (in, expected, p, x1, x2, y1, y2);
      return same_pixels (expected, out, a[2].c_str ()) ? 0 : 1;
    }
  if (cmd == "engine-raw" && (a.size () == 11 || a.size () == 15))
    {
      const prisel::RawDump in = prisel::read_raw_dump (a[1]);
      const prisel::RawDump out = prisel::read_raw_dump (a[2]);
      // FORMAT: "<model> <type>", the model with A when it has alpha.
      const std::string &format = a[3];
      const std::size_t space = format.rfind (' ');
      const std::string type = space == std::string::npos ? "" : format.substr (space + 1);
      const int samples = format.substr (0, space).back () == 'A' ? 4 : 3;
      const prisel::Correction p = prisel::tools::params_from (a, 4, false).correction;
      const auto [x1, x2, y1, y2] = prisel::tools::rect_from (a, 11, in.width, in.height);
      const int size = type == "u8" ? 1 : type == "u16" || type == "half" ? 2
                       : type == "u32" || type == "float" ? 4 : type == "double" ? 8 : 0;
      if (size == 0 || in.bpp != samples * size || out.width != in.width ||
          out.height != in.height || out.bpp != in.bpp)
        {
          std::fprintf (stderr, "%s: not the size or format of %s\n", a[2].c_str (), a[1].c_str ());
          return 1;
        }
      std::vector<std::uint8_t> expected;
      if (type == "u8")
        expected = engine_raw<std::uint8_t, std::uint8_t> (in, samples, p, x1, x2, y1, y2);
      else if (type == "u16")
        expected = engine_raw<std::uint16_t, std::uint16_t> (in, samples, p, x1, x2, y1, y2);
      else if (type == "u32")
        expected = engine_raw<double, std::uint32_t> (in, samples, p, x1, x2, y1, y2);
      else if (type == "half")
        expected = engine_raw<float, std::uint16_t> (in, samples, p, x1, x2, y1, y2);
      else if (type == "float")
        expected = engine_raw<float, float> (in, samples, p, x1, x2, y1, y2);
      else
        expected = engine_raw<double, double> (in, samples, p, x1, x2, y1, y2);
      long differ = 0;
      for (std::size_t i = 0; i < expected.size (); i += in.bpp)
        if (std::memcmp (&expected[i], &out.data[i], in.bpp) != 0 && differ++ < 8)
          std::fprintf (stderr, "%s: pixel (%zu, %zu) differs\n", a[2].c_str (),
                        (i / in.bpp) % in.width, (i / in.bpp) / in.width);
      if (differ)
        std::fprintf (stderr, "%s: %ld pixels differ\n", a[2].c_str (), differ);
      return differ == 0 ? 0 : 1;
    }
  if (cmd == "preview" && (a.size () == 11 || a.size () == 15))
    {
      const Image in = prisel::read_image (a[1]);
      const prisel::tools::Settings p = prisel::tools::params_from (a, 2, true);
      Image out = in;
      prisel::ImageSource src (in);
      prisel::ImageSink dst (out);
      prisel_region (src, dst, in.bpp, p.correction, 0, in.width, 0, in.height, prisel::Pass::preview,
                     nullptr, { p.saturation });
      if (a.size () == 15)
        {
          const int sx = std::stoi (a[11]), sy = std::stoi (a[12]);
          const int sw = std::stoi (a[13]), sh = std::stoi (a[14]);
          const int cx1 = std::max (sx - 8, 0), cy1 = std::max (sy - 8, 0);
          const int cx2 = std::min (sx + sw + 8, in.width), cy2 = std::min (sy + sh + 8, in.height);
          Image crop (cx2 - cx1, cy2 - cy1, in.bpp);
          for (int y = cy1; y < cy2; ++y)
            for (int x = cx1; x < cx2; ++x)
              {
                const bool inside = x >= sx && x < sx + sw && y >= sy && y < sy + sh;
                std::memcpy (crop.at (x - cx1, y - cy1), (inside ? out : in).at (x, y), in.bpp);
              }
          out = crop;
        }
      prisel::write_png (a[10], out);
      return 0;
    }
  if (cmd == "find" && a.size () == 3)
    {
      const Image img = prisel::read_image (a[1]);
      const Image needle = prisel::read_image (a[2]);
      return prisel::tools::print_find (img, needle);
    }
  if (cmd == "near" && a.size () == 4)
    {
      const Image img = prisel::read_image (a[1]);
      const Image needle = prisel::read_image (a[2]);
      const int tol = std::stoi (a[3]);
      // The largest channel difference at (x0, y0), or tol + 1 once over.
      auto diff = [&] (int x0, int y0) {
        int most = 0;
        for (int y = 0; y < needle.height; ++y)
          for (int x = 0; x < needle.width; ++x)
            for (int k = 0; k < 3; ++k)
              {
                const int d = std::abs (img.at (x0 + x, y0 + y)[k] - needle.at (x, y)[k]);
                if (d > tol)
                  return tol + 1;
                most = std::max (most, d);
              }
        return most;
      };
      int best = tol + 1, bx = 0, by = 0;
      for (int y0 = 0; y0 + needle.height <= img.height; ++y0)
        for (int x0 = 0; x0 + needle.width <= img.width; ++x0)
          {
            const int d = diff (x0, y0);
            if (d < best)
              best = d, bx = x0, by = y0;
          }
      if (best > tol)
        {
          std::printf ("none\n");
          return 1;
        }
      std::printf ("%d %d %d\n", bx, by, best);
      return 0;
    }
  if (cmd == "same" && a.size () == 3)
    return same_pixels (prisel::read_image (a[1]), prisel::read_image (a[2]), a[2].c_str ()) ? 0 : 1;
  if (cmd == "colourful" && a.size () == 6)
    {
      const Image img = prisel::read_image (a[1]);
      const int x0 = std::stoi (a[2]), y0 = std::stoi (a[3]);
      const int w = std::stoi (a[4]), h = std::stoi (a[5]);
      long n = 0;
      for (int y = std::max (y0, 0); y < std::min (y0 + h, img.height); ++y)
        for (int x = std::max (x0, 0); x < std::min (x0 + w, img.width); ++x)
          n += colourful (img.at (x, y), 0);
      std::printf ("%ld\n", n);
      return 0;
    }
  if (cmd == "fringe" && a.size () == 2)
    {
      const Image img = prisel::read_image (a[1]);
      double sum = 0.0;
      for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
          {
            const std::uint8_t *p = img.at (x, y);
            sum += std::abs (p[0] - p[1]) + std::abs (p[2] - p[1]);
          }
      std::printf ("%.3f\n", sum / (static_cast<double> (img.width) * img.height));
      return 0;
    }
  if (cmd == "box" && a.size () == 2)
    {
      const Image img = prisel::read_image (a[1]);
      int x1 = img.width, y1 = img.height, x2 = -1, y2 = -1;
      for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
          if (colourful (img.at (x, y), 24))
            {
              x1 = std::min (x1, x); x2 = std::max (x2, x);
              y1 = std::min (y1, y); y2 = std::max (y2, y);
            }
      if (x2 < 0)
        std::printf ("0 0 0 0\n");
      else
        std::printf ("%d %d %d %d\n", x1, y1, x2 - x1 + 1, y2 - y1 + 1);
      return 0;
    }
  return usage ();
}

} // namespace

int
main (int argc, char **argv)
{
  return prisel::tools::tool_main ("testimg", argc, argv, run, 2);
}
