// SPDX-License-Identifier: GPL-3.0-or-later
// Clamping of source coordinates, shared by the region pass and the source
// area (the coordinates themselves: prisel/geometry.h).
#ifndef PRISEL_INTERNAL_COORDS_H
#define PRISEL_INTERNAL_COORDS_H

namespace prisel {

// (int) v clamped to 0 .. n - 1, decided in floating point first so that no
// out-of-range double is converted; not-a-number gives 0.
inline int
round_clamp (double v, int n)
{
  if (v >= n)
    return n - 1;
  if (v >= 1.0)
    return static_cast<int> (v);
  return 0;
}

// A coordinate clamped to [0, n - 1]; not-a-number gives 0.
inline double
clamp_coord (double s, int n)
{
  if (!(s > 0.0))
    return 0.0;
  if (s >= n - 1)
    return n - 1;
  return s;
}

} // namespace prisel

#endif
