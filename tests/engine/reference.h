// A direct, per-pixel reading of the correction, independent of the engine's
// tables and cache, for comparing whole outputs.
#ifndef PRISEL_TESTS_ENGINE_REFERENCE_H
#define PRISEL_TESTS_ENGINE_REFERENCE_H

#include <algorithm>
#include <cmath>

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

inline int
ref_byte (double v)
{
  return ref_index (v + 0.5, 256);
}

// Channel k (0 red, 2 blue) of destination pixel (x, y).
inline int
ref_sample (const Image &in, const PriselParams &p, int x, int y, int k)
{
  const int W = in.width, H = in.height, m = std::max (W, H);
  const int cx = W / 2, cy = H / 2;
  const double amount = k == 0 ? p.red : p.blue;
  const double scale = m / (m + 2 * amount);
  const double sx = ((x - cx) * scale + cx) - (k == 0 ? p.x_red : p.x_blue);
  const double sy = ((y - cy) * scale + cy) - (k == 0 ? p.y_red : p.y_blue);
  auto px = [&] (int c, int r) { return static_cast<int> (in.at (c, r)[k]); };
  switch (p.interpolation)
    {
    case 0:
      return px (ref_index (sx + 0.5, W), ref_index (sy + 0.5, H));
    case 1:
      {
        const double X = ref_clamp (sx, W), Y = ref_clamp (sy, H);
        const int Q = static_cast<int> (std::floor (X)), P = static_cast<int> (std::floor (Y));
        const double fx = X - Q, fy = Y - P;
        const int Q1 = std::min (Q + 1, W - 1), P1 = std::min (P + 1, H - 1);
        const int a = px (Q, P), b = px (Q1, P), c = px (Q, P1), d = px (Q1, P1);
        const double top = a + (b - a) * fx, bottom = c + (d - c) * fx;
        return ref_byte (top * (1 - fy) + bottom * fy);
      }
    case 2:
      {
        const double X = ref_clamp (sx, W), Y = ref_clamp (sy, H);
        const int Q = static_cast<int> (std::floor (X)), P = static_cast<int> (std::floor (Y));
        const double fx = X - Q, fy = Y - P;
        auto cc = [&] (int q) { return std::clamp (q, 0, W - 1); };
        auto rr = [&] (int r) { return std::clamp (r, 0, H - 1); };
        int h[4];
        for (int i = 0; i < 4; i++)
          {
            const int r = rr (P - 1 + i);
            h[i] = static_cast<int> (ref_cubic (px (cc (Q - 1), r), px (Q, r), px (cc (Q + 1), r), px (cc (Q + 2), r), fx));
          }
        return ref_byte (ref_cubic (h[0], h[1], h[2], h[3], fy));
      }
    default:
      return in.at (x, y)[k];
    }
}

// The whole corrected image for the rectangle, the rest left as it is.
inline Image
reference_pass (const Image &in, const PriselParams &p, int x1, int x2,
                int y1, int y2)
{
  Image out = in;
  for (int y = y1; y < y2; y++)
    for (int x = x1; x < x2; x++)
      {
        out.at (x, y)[0] = static_cast<std::uint8_t> (ref_sample (in, p, x, y, 0));
        out.at (x, y)[2] = static_cast<std::uint8_t> (ref_sample (in, p, x, y, 2));
      }
  return out;
}

} // namespace prisel_test

#endif
