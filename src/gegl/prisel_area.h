// SPDX-License-Identifier: GPL-3.0-or-later
// The source area that the correction of a rectangle reads, for GEGL's
// get_required_for_output.  Host-independent, so that its test runs without
// GEGL.
#ifndef PRISEL_AREA_H
#define PRISEL_AREA_H

#include "prisel_params.h"

namespace prisel {

// Columns x .. x + w - 1, rows y .. y + h - 1.
struct Area
{
  int x = 0, y = 0, w = 0, h = 0;
};

// A rectangle holding every pixel that the correction with `params` of
// x1 <= x < x2, y1 <= y < y2 of a W x H source reads (the rectangle itself
// included); empty when the rectangle misses the source.  It may hold a
// little more than is read, never less.
Area prisel_source_area (int W, int H, const PriselParams &params, int x1,
                         int x2, int y1, int y2);

} // namespace prisel

#endif
