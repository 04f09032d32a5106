// SPDX-License-Identifier: GPL-3.0-or-later
// The radial model of one colour channel and where it samples: the lateral
// amount and the shifts of today's correction, and two curve amounts.
// Header-only, so that the engine can take the arithmetic over as it is.
#ifndef PRISEL_RADIAL_H
#define PRISEL_RADIAL_H

#include <cmath>

namespace prisel {

// One channel (red or blue), in pixels.  `lateral` is the amount at the edge
// of the longer side (the scale m / (m + 2 * lateral)); `x` and `y` shift the
// channel (positive right and down); `q2` and `q3` are the displacements, at
// half the longer side, of a term in r squared and a term in r cubed
// (positive moves the channel's content outward).  With q2 = q3 = 0 this is
// the linear model.
struct RadialChannel
{
  double lateral = 0.0;
  double x = 0.0;
  double y = 0.0;
  double q2 = 0.0;
  double q3 = 0.0;
};

struct SourcePoint
{
  double x, y;
};

// Where destination pixel (x, y) of a W x H image samples the channel.
// m = max (W, H), centre (W / 2, H / 2) in integers, R = m / 2.  The source
// radius is r * s - q2 * rho^2 - q3 * rho^3 with rho = r / R.  Double
// arithmetic in exactly this order: with zero curve amounts f is s itself,
// so the result is the linear model's bit for bit.
inline SourcePoint
radial_source (int W, int H, const RadialChannel &c, int x, int y)
{
  const int m = W > H ? W : H;
  const int cx = W / 2;
  const int cy = H / 2;
  const double R = m / 2.0;
  const double s = m / (m + 2 * c.lateral);
  const double dx = static_cast<double> (x - cx);
  const double dy = static_cast<double> (y - cy);
  const double rho = std::sqrt (dx * dx + dy * dy) / R;
  const double f = s - (c.q2 * rho + c.q3 * rho * rho) / R;
  return { (dx * f + cx) - c.x, (dy * f + cy) - c.y };
}

} // namespace prisel

#endif
