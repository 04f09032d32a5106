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

} // namespace prisel

#endif
