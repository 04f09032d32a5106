// SPDX-License-Identifier: GPL-3.0-or-later
// Where the correction samples: the image's frame, the per-channel scales,
// the source position of a destination pixel and the source area that the
// correction of a rectangle reads.  Every host and the estimator take them
// from here.
#ifndef PRISEL_GEOMETRY_H
#define PRISEL_GEOMETRY_H

#include <cmath>

#include "prisel/correction.h"

namespace prisel {

// A W x H image: its longer side m, its integer centre (cx, cy) and R, half
// the longer side.
struct Frame
{
  int W = 0, H = 0, m = 0, cx = 0, cy = 0;
  double R = 0.0;
};

Frame frame (int W, int H);

// The scale about the centre that a lateral amount gives: m / (m + 2 a).
inline double
lateral_scale (int m, double lateral)
{
  return m / (m + 2 * lateral);
}

// The lateral amount of a scale, lateral_scale's inverse: (m / s - m) / 2.
inline double
scale_lateral (int m, double scale)
{
  return (m / scale - m) / 2.0;
}

// Geometry of one pass over the source's full size.
struct Geometry : Frame
{
  double scale_blue = 1.0, scale_red = 1.0, scale_max = 1.0;
  double x_max = 0.0, x_min = 0.0; // the larger and the smaller x shift

  double scale (Channel ch) const { return ch == Channel::red ? scale_red : scale_blue; }
};

Geometry geometry (int W, int H, const Correction &c);

// The source coordinate, along one axis centred on c, that destination
// coordinate i samples in a channel of this scale and shift without a
// curve: the product, plus the centre, minus the shift.
inline double
source_coord (double i, int c, double scale, double shift)
{
  return ((i - c) * scale + c) - shift;
}

struct Point
{
  double x = 0.0, y = 0.0;
};

// A channel's curve per pixel of distance: with R half the longer side,
// c2 = r2 / (R * R) and c3 = r3 / (R * R * R), so that the curve's factor
// at distance r (r2 = r * r) is curve_factor's s - (c2 * r + c3 * r2).  Zero
// curve amounts give c2 = c3 = 0 and the factor s itself, exactly.
struct Curve
{
  double c2 = 0.0, c3 = 0.0;
};

inline Curve
curve_of (const Frame &fr, const ChannelAmounts &a)
{
  return { a.r2 / (fr.R * fr.R), a.r3 / (fr.R * fr.R * fr.R) };
}

inline double
curve_factor (double scale, const Curve &c, double r, double r2)
{
  return scale - (c.c2 * r + c.c3 * r2);
}

// The source position that a channel with scale `scale`
// (lateral_scale (fr.m, a.lateral)), curve `c` (curve_of (fr, a)) and
// shifts a.x, a.y samples for destination position (x, y) of the frame,
// before any clamping to the image.  About the integer centre, with
// dx = x - cx, dy = y - cy, r2 = dx * dx + dy * dy, r = sqrt (r2) and
// f = curve_factor (scale, c, r, r2), the position is
// (dx * f + cx - shift x, dy * f + cy - shift y), double operations in
// exactly this order.  Without a curve f is the scale itself, and each
// coordinate is source_coord's.
inline Point
channel_position (const Frame &fr, double scale, const Curve &c, const ChannelAmounts &a, double x, double y)
{
  const double dx = x - fr.cx, dy = y - fr.cy;
  double f = scale;
  if (c.c2 != 0.0 || c.c3 != 0.0)
    {
      const double r2 = dx * dx + dy * dy;
      f = curve_factor (scale, c, std::sqrt (r2), r2);
    }
  return { (dx * f + fr.cx) - a.x, (dy * f + fr.cy) - a.y };
}

inline Point
channel_position (const Frame &fr, double scale, const ChannelAmounts &a, double x, double y)
{
  return channel_position (fr, scale, curve_of (fr, a), a, x, y);
}

// The source position that channel ch samples for destination position
// (x, y), before any clamping to the image.
inline Point
source_position (const Geometry &g, const Correction &c, Channel ch, double x, double y)
{
  return channel_position (g, g.scale (ch), amounts (c, ch), x, y);
}

// Columns x .. x + w - 1, rows y .. y + h - 1.
struct Area
{
  int x = 0, y = 0, w = 0, h = 0;
};

// A rectangle holding every pixel that the correction `c` of
// x1 <= x < x2, y1 <= y < y2 of a W x H source reads (the rectangle itself
// included); empty when the rectangle misses the source.  It may hold a
// little more than is read, never less.
Area source_area (int W, int H, const Correction &c, int x1, int x2, int y1, int y2);

} // namespace prisel

#endif
