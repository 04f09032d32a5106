// SPDX-License-Identifier: GPL-3.0-or-later
// Preview-only saturation boost: at 8 bits through the integer HSV
// conversions of GIMP's libgimpcolor, carried here so the engine needs no
// host library; at the other depths in double.
#include "internal/saturation.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace prisel {

namespace {

// libgimpcolor's ROUND: add one half, convert toward zero.
inline int
round_half (double x)
{
  return static_cast<int> (x + 0.5);
}

} // namespace

void
rgb_to_hsv_int (int *red, int *green, int *blue)
{
  const double r = *red, g = *green, b = *blue;
  double h, s, v;
  int min;
  if (r > g)
    {
      v = r > b ? r : b;
      min = static_cast<int> (g < b ? g : b);
    }
  else
    {
      v = g > b ? g : b;
      min = static_cast<int> (r < b ? r : b);
    }
  const double delta = v - min;
  s = v == 0.0 ? 0.0 : delta / v;
  if (s == 0.0)
    h = 0.0;
  else
    {
      if (r == v)
        h = 60.0 * (g - b) / delta;
      else if (g == v)
        h = 120 + 60.0 * (b - r) / delta;
      else
        h = 240 + 60.0 * (r - g) / delta;
      if (h < 0.0)
        h += 360.0;
      if (h > 360.0)
        h -= 360.0;
    }
  *red = round_half (h);
  *green = round_half (s * 255.0);
  *blue = round_half (v);
  // One hue for the same colour.
  if (*red == 360)
    *red = 0;
}

void
hsv_to_rgb_int (int *hue, int *saturation, int *value)
{
  if (*saturation == 0)
    {
      *hue = *value;
      *saturation = *value;
      return;
    }
  const double h = *hue == 360 ? 0.0 : *hue;
  const double s = *saturation / 255.0;
  const double v = *value / 255.0;
  const double sector = h / 60.0;
  const int i = static_cast<int> (std::floor (sector));
  const double f = sector - i;
  const double p = v * (1.0 - s);
  const double q = v * (1.0 - (s * f));
  const double t = v * (1.0 - (s * (1.0 - f)));
  double r, g, b;
  switch (i)
    {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    case 5: r = v; g = p; b = q; break;
    default: return; // a hue outside 0 .. 360 is left as it is
    }
  *hue = round_half (r * 255.0);
  *saturation = round_half (g * 255.0);
  *value = round_half (b * 255.0);
}

void
saturate_row (std::uint8_t *row, int n, int bpp, double saturation)
{
  if (saturation == 0.0)
    return;
  const double factor = saturation / 100 + 1;
  for (int i = 0; i < n; i++, row += bpp)
    {
      int h = row[0], s = row[1], v = row[2];
      rgb_to_hsv_int (&h, &s, &v);
      const double boosted = s * factor;
      // Decided in floating point, so no out-of-range double is converted.
      if (boosted >= 255.0)
        s = 255;
      else if (boosted > -2147483648.0)
        s = static_cast<int> (boosted);
      else
        s = boosted < 0 ? INT_MIN : s;
      hsv_to_rgb_int (&h, &s, &v);
      row[0] = static_cast<std::uint8_t> (h);
      row[1] = static_cast<std::uint8_t> (s);
      row[2] = static_cast<std::uint8_t> (v);
    }
}

namespace {

// Saturation s = (v - min) / v scaled by the factor and cut at 1, hue and
// value kept: each channel moves toward or away from the value, c' = v -
// (v - c) * s' / s.  Pixels without a positive, finite value are left alone.
template <typename T>
void
saturate_wide (T *row, int n, int bpp, double saturation, double top)
{
  if (saturation == 0.0)
    return;
  const double factor = saturation / 100 + 1;
  for (int i = 0; i < n; i++, row += bpp)
    {
      const double r = row[0], g = row[1], b = row[2];
      const double v = std::max ({ r, g, b }), lo = std::min ({ r, g, b });
      if (!(v > 0.0) || !std::isfinite (v) || !std::isfinite (lo) || v == lo)
        continue;
      const double s = (v - lo) / v;
      const double boosted = std::min (s * factor, 1.0);
      const double ratio = boosted / s;
      const double c[3] = { v - (v - r) * ratio, v - (v - g) * ratio, v - (v - b) * ratio };
      for (int k = 0; k < 3; k++)
        {
          if (top > 0.0)
            row[k] = static_cast<T> (c[k] >= top ? top : c[k] >= 0.0 ? c[k] + 0.5 : 0.0);
          else
            row[k] = static_cast<T> (c[k]);
        }
    }
}

} // namespace

void
saturate_row (std::uint16_t *row, int n, int bpp, double saturation)
{
  saturate_wide (row, n, bpp, saturation, 65535.0);
}

void
saturate_row (float *row, int n, int bpp, double saturation)
{
  saturate_wide (row, n, bpp, saturation, 0.0);
}

void
saturate_row (double *row, int n, int bpp, double saturation)
{
  saturate_wide (row, n, bpp, saturation, 0.0);
}

} // namespace prisel
