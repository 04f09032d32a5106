// SPDX-License-Identifier: GPL-3.0-or-later
#include "prisel_area.h"

#include <algorithm>
#include <cmath>

#include "prisel_coords.h"
#include "prisel_engine.h"

namespace prisel {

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
prisel_source_area (int W, int H, const PriselParams &params, int x1, int x2,
                    int y1, int y2)
{
  x1 = std::max (x1, 0);
  y1 = std::max (y1, 0);
  x2 = std::min (x2, W);
  y2 = std::min (y2, H);
  if (x2 <= x1 || y2 <= y1)
    return {};

  const double amounts[] = { params.blue, params.red, params.x_blue,
                             params.x_red, params.y_blue, params.y_red };
  for (double a : amounts)
    if (!std::isfinite (a))
      return { 0, 0, W, H };

  const Geometry g = prisel_geometry (W, H, params);
  const int mode = params.interpolation;

  // Columns: the rectangle's own, the window the engine reads for both
  // channels together (widened for every mode), and each channel's taps.
  int col_lo = x1, col_hi = x2 - 1;
  const int A = round_clamp (source_coord (x1, g.cx, g.scale_max, g.x_max) + 0.5, W);
  const int B = round_clamp (source_coord (x2 - 1, g.cx, g.scale_max, g.x_min) + 0.5, W);
  col_lo = std::max (std::min (col_lo, A) - 2, 0);
  col_hi = std::min (std::max (col_hi, B) + 2, W - 1);

  // Rows: the rectangle's own (green and alpha) and each channel's taps.
  int row_lo = y1, row_hi = y2 - 1;
  if (mode >= PRISEL_INTERP_NONE && mode <= PRISEL_INTERP_CUBIC)
    {
      channel_span (W, g.cx, g.scale_red, params.x_red, mode, x1, x2, &col_lo, &col_hi);
      channel_span (W, g.cx, g.scale_blue, params.x_blue, mode, x1, x2, &col_lo, &col_hi);
      channel_span (H, g.cy, g.scale_red, params.y_red, mode, y1, y2, &row_lo, &row_hi);
      channel_span (H, g.cy, g.scale_blue, params.y_blue, mode, y1, y2, &row_lo, &row_hi);
    }
  return { col_lo, row_lo, col_hi - col_lo + 1, row_hi - row_lo + 1 };
}

} // namespace prisel
