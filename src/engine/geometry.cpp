// SPDX-License-Identifier: GPL-3.0-or-later
// The correction's geometry and the source area a rectangle reads.
#include "prisel/geometry.h"

#include <algorithm>
#include <cmath>

#include "internal/coords.h"
#include "internal/window.h"

namespace prisel {

Frame
frame (int W, int H)
{
  Frame f;
  f.W = W;
  f.H = H;
  f.m = std::max (W, H);
  f.cx = W / 2;
  f.cy = H / 2;
  f.R = f.m / 2.0;
  return f;
}

Geometry
geometry (int W, int H, const Correction &c)
{
  Geometry g;
  static_cast<Frame &> (g) = frame (W, H);
  g.scale_blue = lateral_scale (g.m, c.blue.lateral);
  g.scale_red = lateral_scale (g.m, c.red.lateral);
  g.scale_max = g.scale_blue > g.scale_red ? g.scale_blue : g.scale_red;
  g.x_max = c.blue.x > c.red.x ? c.blue.x : c.red.x;
  g.x_min = c.blue.x < c.red.x ? c.blue.x : c.red.x;
  return g;
}

void
classic_window (const Geometry &g, int mode, int x1, int x2, int *col_lo, int *col_hi)
{
  const int A = round_clamp (source_coord (x1, g.cx, g.scale_max, g.x_max) + 0.5, g.W);
  const int B = round_clamp (source_coord (x2 - 1, g.cx, g.scale_max, g.x_min) + 0.5, g.W);
  int lo = std::min (x1, A);
  int hi = std::max (x2 - 1, B);
  const int widen = mode == PRISEL_INTERP_NONE ? 0 : mode == PRISEL_INTERP_CUBIC ? 2 : 1;
  for (int i = 0; i < widen; i++)
    {
      if (lo > 0)
        lo--;
      if (hi < g.W - 1)
        hi++;
    }
  *col_lo = lo;
  *col_hi = hi;
}

namespace {

// Lowest and highest index that destination indices i1 .. i2 - 1 of one
// channel sample along an axis of n pixels centred on c.  The source
// coordinate is monotonic in the index and so is each tap, so the ends (and
// the centre, where an infinite scale gives not-a-number) bound them.
void
channel_span (int n, int c, double scale, double shift, int mode, int i1,
              int i2, int *lo, int *hi)
{
  const int at[] = { i1, i2 - 1, std::clamp (c, i1, i2 - 1) };
  for (int i : at)
    {
      const double s = source_coord (i, c, scale, shift);
      int a, b;
      if (mode == PRISEL_INTERP_NONE)
        a = b = round_clamp (s + 0.5, n);
      else
        {
          const int q = static_cast<int> (clamp_coord (s, n));
          a = mode == PRISEL_INTERP_CUBIC ? q - 1 : q;
          b = mode == PRISEL_INTERP_CUBIC ? q + 2 : q + 1;
        }
      *lo = std::min (*lo, std::max (a, 0));
      *hi = std::max (*hi, std::min (b, n - 1));
    }
}

} // namespace

Area
source_area (int W, int H, const Correction &c, int x1, int x2, int y1, int y2)
{
  x1 = std::max (x1, 0);
  y1 = std::max (y1, 0);
  x2 = std::min (x2, W);
  y2 = std::min (y2, H);
  if (x2 <= x1 || y2 <= y1)
    return {};

  if (!finite_amounts (c))
    return { 0, 0, W, H };

  const Geometry g = geometry (W, H, c);
  const int mode = c.interpolation;

  // Columns: the rectangle's own, the window the engine reads for both
  // channels together (widened as for the widest mode), and each channel's
  // taps.
  int col_lo, col_hi;
  classic_window (g, PRISEL_INTERP_CUBIC, x1, x2, &col_lo, &col_hi);

  // Rows: the rectangle's own (green and alpha) and each channel's taps.
  int row_lo = y1, row_hi = y2 - 1;
  if (mode >= PRISEL_INTERP_NONE && mode <= PRISEL_INTERP_CUBIC)
    {
      channel_span (W, g.cx, g.scale_red, c.red.x, mode, x1, x2, &col_lo, &col_hi);
      channel_span (W, g.cx, g.scale_blue, c.blue.x, mode, x1, x2, &col_lo, &col_hi);
      channel_span (H, g.cy, g.scale_red, c.red.y, mode, y1, y2, &row_lo, &row_hi);
      channel_span (H, g.cy, g.scale_blue, c.blue.y, mode, y1, y2, &row_lo, &row_hi);
    }
  return { col_lo, row_lo, col_hi - col_lo + 1, row_hi - row_lo + 1 };
}

} // namespace prisel
