// SPDX-License-Identifier: GPL-3.0-or-later
// Portable inner loops, and the nearest-mode row with SSE2 blends.
#include "internal/kernels.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace prisel {
namespace kern {

namespace {

// Interpolates between p1 and p2: t = 0 gives p1 and t = 1 gives p2. The coefficients are exact
// ints, so only the nested steps in t round, and the vector forms must keep their order. The
// result can leave the taps' range: 0, 255, 255, 0 at t = 0.5 gives 286.875.
inline double
cubic (int p0, int p1, int p2, int p3, double t)
{
  const int k0 = 2 * p1;
  const int k1 = p2 - p0;
  const int k2 = 2 * p0 - 5 * p1 + 4 * p2 - p3;
  const int k3 = -p0 + 3 * p1 - 3 * p2 + p3;
  return 0.5 * (k0 + t * (k1 + t * (k2 + t * k3)));
}

// (int) v stored as a byte: 0 at or below 0, 255 at or above 255.
inline std::uint8_t
to_byte (double v)
{
  // The comparisons come before the cast because converting a double outside int's range is
  // undefined. A NaN fails both tests and becomes 0.
  if (v >= 255.0)
    return 255;
  if (v >= 1.0)
    return static_cast<std::uint8_t> (static_cast<int> (v));
  return 0;
}

void
deinterleave_portable (const std::uint8_t *row, int count, int bpp, std::uint8_t *plane)
{
  for (int j = 0; j < count; j++)
    plane[j] = row[j * bpp];
}

// The result stays an unrounded double for lin_vertical: taps 10 and 20 with fx 0.25 give 12.5.
// Index i is absolute in both the table and top, so the vector forms can hand over single groups
// and tails.
void
lin_top_portable (const std::uint8_t *plane, const LinTable &t, int i0, int i1, double *top)
{
  for (int i = i0; i < i1; i++)
    {
      const int a = plane[t.q[i]], b = plane[t.q1[i]];
      top[i] = a + (b - a) * t.fx[i];
    }
}

void
lin_vertical_portable (const double *top, const double *bottom, double gy, double fy, int n, std::uint8_t *out)
{
  // The added 0.5 turns truncation into rounding: top 12.5 and bottom 20.5 with weights 0.75 and
  // 0.25 give 14.5, stored as 15.
  for (int i = 0; i < n; i++)
    out[i] = to_byte (top[i] * gy + bottom[i] * fy + 0.5);
}

// Truncates toward zero but does not clamp, so overshoot such as 286 or a negative value reaches
// cub_vertical, which clamps only the final result.
void
cub_h_portable (const std::uint8_t *plane, const CubTable &t, int i0, int i1, std::int32_t *h)
{
  for (int i = i0; i < i1; i++)
    h[i] = static_cast<std::int32_t> (cubic (plane[t.c0[i]], plane[t.q[i]], plane[t.c2[i]], plane[t.c3[i]], t.fx[i]));
}

void
cub_vertical_portable (const std::int32_t *h0, const std::int32_t *h1, const std::int32_t *h2,
                       const std::int32_t *h3, double fy, int n, std::uint8_t *out)
{
  for (int i = 0; i < n; i++)
    out[i] = to_byte (cubic (h0[i], h1[i], h2[i], h3[i], fy) + 0.5);
}

void
interleave_portable (const std::uint8_t *red, const std::uint8_t *blue, const std::uint8_t *cur, int n, int bpp,
                     std::uint8_t *out)
{
  for (int i = 0; i < n; i++, cur += bpp, out += bpp)
    {
      out[0] = red[i];
      out[1] = cur[1];
      out[2] = blue[i];
      for (int k = 3; k < bpp; k++)
        out[k] = cur[k];
    }
}

// cur and out step by destination pixel, while rq and bq hold source columns, so rrow and brow
// must stay at their window's start.
inline void
nearest_scalar (const std::uint8_t *rrow, const std::uint8_t *brow, const std::uint8_t *cur, const int *rq,
                const int *bq, int n, int bpp, std::uint8_t *out)
{
  for (int i = 0; i < n; i++, cur += bpp, out += bpp)
    {
      out[0] = rrow[rq[i] * bpp];
      out[1] = cur[1];
      out[2] = brow[bq[i] * bpp + 2];
      for (int k = 3; k < bpp; k++)
        out[k] = cur[k];
    }
}

void
nearest_portable (const std::uint8_t *rrow, const std::uint8_t *brow, const std::uint8_t *cur, const int *rq,
                  const int *bq, const std::vector<Run> &runs, int bpp, std::uint8_t *out)
{
#if defined(__SSE2__)
  // Byte masks of red, blue and the rest over sixteen pixels.
  struct Masks
  {
    // For 3 or 4 samples a pixel, each filled byte is set in exactly one mask, so the masked
    // sources can be joined with OR. The aligned loads below need the 16-byte alignment.
    alignas (16) std::uint8_t m[3][64];
    explicit Masks (int b)
    {
      for (int i = 0; i < 16 * b; i++)
        {
          const int k = i % b;
          m[0][i] = k == 0 ? 0xff : 0;
          m[1][i] = k == 2 ? 0xff : 0;
          m[2][i] = k == 1 || k == 3 ? 0xff : 0;
        }
    }
  };
  static const Masks masks3 (3), masks4 (4);
  const auto &mask = (bpp == 3 ? masks3 : masks4).m;
#endif
  for (const Run &run : runs)
    {
      int i = run.i0;
#if defined(__SSE2__)
      if (bpp == 3 || bpp == 4)
        {
          // Sixteen pixels of a run: three masked 16-byte copies per 16 bytes.
          const int span = 16 * bpp; // 48 or 64 bytes
          // Only rq[i] and bq[i] are looked up, since within a run the next fifteen columns follow
          // on. A 3-byte pixel does not divide 16, so the masks cover the whole 48-byte group.
          for (; i + 16 <= run.i1; i += 16)
            {
              const std::size_t at = static_cast<std::size_t> (i) * bpp;
              const std::uint8_t *r = rrow + static_cast<std::size_t> (rq[i]) * bpp;
              const std::uint8_t *bl = brow + static_cast<std::size_t> (bq[i]) * bpp;
              for (int b = 0; b < span; b += 16)
                {
                  const __m128i mr = _mm_load_si128 (reinterpret_cast<const __m128i *> (mask[0] + b));
                  const __m128i mb = _mm_load_si128 (reinterpret_cast<const __m128i *> (mask[1] + b));
                  const __m128i mg = _mm_load_si128 (reinterpret_cast<const __m128i *> (mask[2] + b));
                  const __m128i vr = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (r + b));
                  const __m128i vb = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (bl + b));
                  const __m128i vc = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (cur + at + b));
                  const __m128i v = _mm_or_si128 (_mm_or_si128 (_mm_and_si128 (vr, mr), _mm_and_si128 (vb, mb)),
                                                  _mm_and_si128 (vc, mg));
                  _mm_storeu_si128 (reinterpret_cast<__m128i *> (out + at + b), v);
                }
            }
        }
#endif
      // Finishes the run, or does all of it for other pixel sizes: a run of 20 pixels leaves 4
      // here.
      const std::size_t at = static_cast<std::size_t> (i) * bpp;
      nearest_scalar (rrow, brow, cur + at, rq + i, bq + i, run.i1 - i, bpp, out + at);
    }
}

} // namespace

// The initializers are positional and must follow the field order of KernelsT.
const Kernels portable = {
  deinterleave_portable, lin_top_portable,  lin_vertical_portable, cub_h_portable,
  cub_vertical_portable, nearest_portable, interleave_portable,
};

} // namespace kern
} // namespace prisel
