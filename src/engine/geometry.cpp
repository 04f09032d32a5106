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

// The factor f = scale - (c2 * r + c3 * r * r) over r_lo <= r <= r_hi: its
// extremes lie at the ends or at the vertex of the parabola.  Widened by far
// more than the rounding of any evaluation (a few units in the last place of
// the terms); false when not finite.
bool
factor_bounds (double scale, const Curve &c, double r_lo, double r_hi, double *lo, double *hi)
{
  auto f = [&] (double r) { return scale - (c.c2 * r + c.c3 * (r * r)); };
  double l = std::min (f (r_lo), f (r_hi)), h = std::max (f (r_lo), f (r_hi));
  if (c.c3 != 0.0)
    {
      const double v = -c.c2 / (2 * c.c3);
      if (v > r_lo && v < r_hi)
        {
          l = std::min (l, f (v));
          h = std::max (h, f (v));
        }
    }
  const double size = std::fabs (scale) + std::fabs (c.c2) * r_hi + 2 * std::fabs (c.c3) * r_hi * r_hi;
  *lo = l - 1e-12 * size;
  *hi = h + 1e-12 * size;
  return std::isfinite (*lo) && std::isfinite (*hi);
}

// Bounds of u * f + c - shift over u1 <= u <= u2, f_lo <= f <= f_hi, widened
// as above; false when not finite.
bool
coord_bounds (double u1, double u2, double f_lo, double f_hi, int c, double shift, double *lo, double *hi)
{
  const double p[] = { u1 * f_lo, u1 * f_hi, u2 * f_lo, u2 * f_hi };
  const double l = std::min ({ p[0], p[1], p[2], p[3] }), h = std::max ({ p[0], p[1], p[2], p[3] });
  const double size = std::max (std::fabs (u1), std::fabs (u2)) * std::max (std::fabs (f_lo), std::fabs (f_hi))
                      + std::abs (c) + std::fabs (shift);
  *lo = ((l + c) - shift) - 1e-12 * size;
  *hi = ((h + c) - shift) + 1e-12 * size;
  return std::isfinite (*lo) && std::isfinite (*hi);
}

// The taps, within 0 .. n - 1, of coordinates lo .. hi in `mode`: the pass's
// clamps and floors keep the order of the coordinates.
Span
taps_of (double lo, double hi, int n, int mode, bool finite)
{
  if (!finite)
    return { 0, n - 1 };
  if (mode == PRISEL_INTERP_NONE)
    return { round_clamp (lo + 0.5, n), round_clamp (hi + 0.5, n) };
  const int q_lo = static_cast<int> (clamp_coord (lo, n)), q_hi = static_cast<int> (clamp_coord (hi, n));
  if (mode == PRISEL_INTERP_CUBIC)
    return { std::max (q_lo - 1, 0), std::min (q_hi + 2, n - 1) };
  return { q_lo, std::min (q_hi + 1, n - 1) };
}

// Smallest and largest distance from 0 of the integers u1 .. u2.
void
distance_range (double u1, double u2, double *lo, double *hi)
{
  *lo = u1 <= 0 && u2 >= 0 ? 0.0 : std::min (std::fabs (u1), std::fabs (u2));
  *hi = std::max (std::fabs (u1), std::fabs (u2));
}

} // namespace

void
curve_spans (const Frame &fr, double scale, const ChannelAmounts &a, int mode, int x1, int x2, int y1, int y2,
             Span *cols, Span *rows, int parts)
{
  // The rectangle in up to parts x parts parts, each bounded on its own, so
  // that the bounds follow the curve closely.  In each part about the
  // centre, every pixel's sqrt (dx * dx + dy * dy) lies between those of the
  // nearest and the farthest pixel, as the square root keeps the order of the
  // exact squares.
  const Curve curve = curve_of (fr, a);
  const int nx = std::min (parts, x2 - x1), ny = std::min (parts, y2 - y1);
  double x_lo = HUGE_VAL, x_hi = -HUGE_VAL, y_lo = HUGE_VAL, y_hi = -HUGE_VAL;
  bool finite = true;
  for (int i = 0; i < nx && finite; i++)
    for (int j = 0; j < ny && finite; j++)
      {
        const int px1 = x1 + (x2 - x1) * i / nx, px2 = x1 + (x2 - x1) * (i + 1) / nx;
        const int py1 = y1 + (y2 - y1) * j / ny, py2 = y1 + (y2 - y1) * (j + 1) / ny;
        const double u1 = px1 - fr.cx, u2 = (px2 - 1) - fr.cx, v1 = py1 - fr.cy, v2 = (py2 - 1) - fr.cy;
        double a_lo, a_hi, b_lo, b_hi;
        distance_range (u1, u2, &a_lo, &a_hi);
        distance_range (v1, v2, &b_lo, &b_hi);
        const double r_lo = std::sqrt (a_lo * a_lo + b_lo * b_lo);
        const double r_hi = std::sqrt (a_hi * a_hi + b_hi * b_hi);
        double f_lo, f_hi, l = 0, h = 0;
        finite = factor_bounds (scale, curve, r_lo, r_hi, &f_lo, &f_hi);
        finite = finite && coord_bounds (u1, u2, f_lo, f_hi, fr.cx, a.x, &l, &h);
        x_lo = std::min (x_lo, l);
        x_hi = std::max (x_hi, h);
        finite = finite && coord_bounds (v1, v2, f_lo, f_hi, fr.cy, a.y, &l, &h);
        y_lo = std::min (y_lo, l);
        y_hi = std::max (y_hi, h);
      }
  *cols = taps_of (x_lo, x_hi, fr.W, mode, finite);
  *rows = taps_of (y_lo, y_hi, fr.H, mode, finite);
}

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

  // A curve in one of the modes: the rectangle and each channel's spans,
  // as the pass reads them.
  if (has_curve (c) && mode >= PRISEL_INTERP_NONE && mode <= PRISEL_INTERP_CUBIC)
    {
      int col_lo = x1, col_hi = x2 - 1, row_lo = y1, row_hi = y2 - 1;
      for (Channel ch : { Channel::red, Channel::blue })
        {
          Span cols, rows;
          curve_spans (g, g.scale (ch), amounts (c, ch), mode, x1, x2, y1, y2, &cols, &rows);
          col_lo = std::min (col_lo, cols.lo);
          col_hi = std::max (col_hi, cols.hi);
          row_lo = std::min (row_lo, rows.lo);
          row_hi = std::max (row_hi, rows.hi);
        }
      return { col_lo, row_lo, col_hi - col_lo + 1, row_hi - row_lo + 1 };
    }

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
