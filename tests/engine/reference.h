// SPDX-License-Identifier: GPL-3.0-or-later
// A direct, per-pixel reading of the correction, independent of the engine's
// tables and cache, for comparing whole outputs.
#ifndef PRISEL_TESTS_ENGINE_REFERENCE_H
#define PRISEL_TESTS_ENGINE_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine_support.h"

namespace prisel_test {

// (int) v clamped into 0 .. n - 1 without converting an out-of-range double;
// not-a-number gives 0.
inline int
ref_index (double v, int n)
{
  if (std::isnan (v) || v < 1.0)
    return 0;
  if (v >= n)
    return n - 1;
  return static_cast<int> (v);
}

inline double
ref_clamp (double s, int n)
{
  if (std::isnan (s) || s <= 0)
    return 0.0;
  if (s >= n - 1)
    return n - 1;
  return s;
}

inline double
ref_cubic (int p0, int p1, int p2, int p3, double t)
{
  const int k0 = 2 * p1, k1 = p2 - p0;
  const int k2 = 2 * p0 - 5 * p1 + 4 * p2 - p3;
  const int k3 = -p0 + 3 * p1 - 3 * p2 + p3;
  return 0.5 * (k0 + t * (k1 + t * (k2 + t * k3)));
}

// Floating-point taps: the same expression with double coefficients; at a
// zero weight the tap itself.
inline double
ref_cubic (double p0, double p1, double p2, double p3, double t)
{
  if (t == 0)
    return p1;
  const double k0 = 2 * p1, k1 = p2 - p0;
  const double k2 = 2 * p0 - 5 * p1 + 4 * p2 - p3;
  const double k3 = -p0 + 3 * p1 - 3 * p2 + p3;
  return 0.5 * (k0 + t * (k1 + t * (k2 + t * k3)));
}

inline int
ref_byte (double v)
{
  return ref_index (v + 0.5, 256);
}

// Integer samples: + 0.5, truncated, clamped to 0 .. top.
inline double
ref_round (double v, int top)
{
  return ref_index (v + 0.5, top + 1);
}

struct RefPosition
{
  double x, y;
};

// Where channel k (0 red, 2 blue) of destination pixel (x, y) samples, as
// the model reads: about the integer centre, the scale m / (m + 2 lateral)
// less the curve's c2 r + c3 r^2, with c2 = r2 / R^2, c3 = r3 / R^3 and r
// the distance from the centre, then the shift.
inline RefPosition
ref_position (int W, int H, const prisel::Correction &p, int x, int y, int k)
{
  const prisel::ChannelAmounts &a = k == 0 ? p.red : p.blue;
  const int m = std::max (W, H), cx = W / 2, cy = H / 2;
  const double R = m / 2.0;
  const double s = m / (m + 2 * a.lateral);
  const double c2 = a.r2 / (R * R), c3 = a.r3 / (R * R * R);
  const double dx = x - cx, dy = y - cy;
  const double r2 = dx * dx + dy * dy;
  const double f = s - (c2 * std::sqrt (r2) + c3 * r2);
  return { (dx * f + cx) - a.x, (dy * f + cy) - a.y };
}

// Channel k (0 red, 2 blue) of destination pixel (x, y), as a double: an
// integer sample's value, or a floating-point sample's value before it is
// stored.  `exact` is set when the result is the source sample itself (a
// floating-point result then is that sample's bits).
template <typename T>
double
ref_sample (const ImageT<T> &in, const prisel::Correction &p, int x, int y, int k, bool *exact = nullptr)
{
  constexpr bool integer = std::is_integral_v<T>;
  constexpr int top = std::is_same_v<T, std::uint16_t> ? 65535 : 255;
  const int W = in.width, H = in.height;
  const auto [sx, sy] = ref_position (W, H, p, x, y, k);
  auto px = [&] (int c, int r) { return static_cast<double> (in.at (c, r)[k]); };
  auto ipx = [&] (int c, int r) { return static_cast<int> (in.at (c, r)[k]); };
  if (exact)
    *exact = false;
  switch (p.interpolation)
    {
    case 0:
      if (exact)
        *exact = true;
      return px (ref_index (sx + 0.5, W), ref_index (sy + 0.5, H));
    case 1:
      {
        const double X = ref_clamp (sx, W), Y = ref_clamp (sy, H);
        const int Q = static_cast<int> (std::floor (X)), P = static_cast<int> (std::floor (Y));
        const double fx = X - Q, fy = Y - P;
        const int Q1 = std::min (Q + 1, W - 1), P1 = std::min (P + 1, H - 1);
        if (integer)
          {
            const int a = ipx (Q, P), b = ipx (Q1, P), c = ipx (Q, P1), d = ipx (Q1, P1);
            const double t = a + (b - a) * fx, u = c + (d - c) * fx;
            return ref_round (t * (1 - fy) + u * fy, top);
          }
        auto lerp = [] (double a, double b, double f) { return f == 0 ? a : a + (b - a) * f; };
        if (exact)
          *exact = fx == 0 && fy == 0;
        const double t = lerp (px (Q, P), px (Q1, P), fx);
        if (fy == 0)
          return t;
        const double u = lerp (px (Q, P1), px (Q1, P1), fx);
        return t * (1 - fy) + u * fy;
      }
    case 2:
      {
        const double X = ref_clamp (sx, W), Y = ref_clamp (sy, H);
        const int Q = static_cast<int> (std::floor (X)), P = static_cast<int> (std::floor (Y));
        const double fx = X - Q, fy = Y - P;
        auto cc = [&] (int q) { return std::clamp (q, 0, W - 1); };
        auto rr = [&] (int r) { return std::clamp (r, 0, H - 1); };
        if (integer)
          {
            int h[4];
            for (int i = 0; i < 4; i++)
              {
                const int r = rr (P - 1 + i);
                h[i] = static_cast<int> (ref_cubic (ipx (cc (Q - 1), r), ipx (Q, r), ipx (cc (Q + 1), r),
                                                    ipx (cc (Q + 2), r), fx));
              }
            return ref_round (ref_cubic (h[0], h[1], h[2], h[3], fy), top);
          }
        if (exact)
          *exact = fx == 0 && fy == 0;
        double h[4];
        for (int i = 0; i < 4; i++)
          {
            const int r = rr (P - 1 + i);
            h[i] = ref_cubic (px (cc (Q - 1), r), px (Q, r), px (cc (Q + 1), r), px (cc (Q + 2), r), fx);
          }
        return ref_cubic (h[0], h[1], h[2], h[3], fy);
      }
    default:
      if (exact)
        *exact = true;
      return in.at (x, y)[k];
    }
}

// The sample the reference stores for channel k of (x, y).
template <typename T>
T
ref_stored (const ImageT<T> &in, const prisel::Correction &p, int x, int y, int k)
{
  bool exact;
  const double v = ref_sample (in, p, x, y, k, &exact);
  if constexpr (!std::is_integral_v<T>)
    if (exact)
      {
        // Which source sample: the nearest or the tap the weights select.
        const int W = in.width, H = in.height;
        const auto [sx, sy] = ref_position (W, H, p, x, y, k);
        if (p.interpolation == 0)
          return in.at (ref_index (sx + 0.5, W), ref_index (sy + 0.5, H))[k];
        if (p.interpolation == 1 || p.interpolation == 2)
          return in.at (static_cast<int> (ref_clamp (sx, W)), static_cast<int> (ref_clamp (sy, H)))[k];
        return in.at (x, y)[k];
      }
  return static_cast<T> (v);
}

// The whole corrected image for the rectangle, the rest left as it is.
template <typename T>
ImageT<T>
reference_pass (const ImageT<T> &in, const prisel::Correction &p, int x1, int x2,
                int y1, int y2)
{
  ImageT<T> out = in;
  for (int y = y1; y < y2; y++)
    for (int x = x1; x < x2; x++)
      {
        out.at (x, y)[0] = ref_stored (in, p, x, y, 0);
        out.at (x, y)[2] = ref_stored (in, p, x, y, 2);
      }
  return out;
}

} // namespace prisel_test

#endif
