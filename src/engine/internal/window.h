// SPDX-License-Identifier: GPL-3.0-or-later
// The column window that a pass reads for a rectangle, shared by the region
// pass and the source area.
#ifndef PRISEL_INTERNAL_WINDOW_H
#define PRISEL_INTERNAL_WINDOW_H

#include "prisel/geometry.h"

namespace prisel {

// The classic window from the rectangle's two ends (x1 .. x2 - 1) with both
// channels' largest scale and their larger and smaller x shift, widened by
// one column each way for linear and two for cubic (none for nearest),
// within the image.
void classic_window (const Geometry &g, int mode, int x1, int x2, int *col_lo, int *col_hi);

// Indices lo .. hi, inclusive.
struct Span
{
  int lo = 0, hi = -1;
};

// With a curve: the columns and the rows, within the image, that a channel
// of this scale and these amounts samples for the destination rectangle
// x1 <= x < x2, y1 <= y < y2 in `mode` (0 to 2), every tap included.  From
// bounds of the curve's factor over up to parts x parts parts of the
// rectangle, so a span may hold a little more than is sampled, never less;
// the whole axis when the amounts give no finite bound.  (One part bounds
// the rows of a single destination row as closely as more.)
void curve_spans (const Frame &fr, double scale, const ChannelAmounts &a, int mode, int x1, int x2, int y1,
                  int y2, Span *cols, Span *rows, int parts = 8);

} // namespace prisel

#endif
