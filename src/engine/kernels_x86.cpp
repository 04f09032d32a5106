// SPDX-License-Identifier: GPL-3.0-or-later
// AVX2 and AVX-512 forms of the 8-bit inner loops.  Each lane does the double operations of
// the portable form in the same order (no fused multiply-add), so the bytes
// are the same; irregular groups and tails fall back to the portable form.
#include "internal/kernels.h"
#include "internal/tuning.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 warns falsely inside its own AVX-512 headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#define PRISEL_AVX2 __attribute__ ((target ("avx2")))

namespace prisel {
namespace kern {

namespace {

PRISEL_AVX2 inline __m256i
load8_u8 (const std::uint8_t *p)
{
  return _mm256_cvtepu8_epi32 (_mm_loadl_epi64 (reinterpret_cast<const __m128i *> (p)));
}

PRISEL_AVX2 inline __m256i
load8_i32 (const std::int32_t *p)
{
  return _mm256_loadu_si256 (reinterpret_cast<const __m256i *> (p));
}

PRISEL_AVX2 inline __m256d
lo_pd (__m256i v)
{
  return _mm256_cvtepi32_pd (_mm256_castsi256_si128 (v));
}

PRISEL_AVX2 inline __m256d
hi_pd (__m256i v)
{
  return _mm256_cvtepi32_pd (_mm256_extracti128_si256 (v, 1));
}

// 0.5 * (k0 + t * (k1 + t * (k2 + t * k3))) on four lanes.
PRISEL_AVX2 inline __m256d
nested (__m256d k0, __m256d k1, __m256d k2, __m256d k3, __m256d t)
{
  __m256d r = _mm256_mul_pd (t, k3);
  r = _mm256_mul_pd (t, _mm256_add_pd (k2, r));
  r = _mm256_mul_pd (t, _mm256_add_pd (k1, r));
  return _mm256_mul_pd (_mm256_set1_pd (0.5), _mm256_add_pd (k0, r));
}

// The kernel's integer coefficients of eight columns, then the kernel value
// truncated toward zero, eight int32 lanes.
PRISEL_AVX2 inline __m256i
cubic8 (__m256i p0, __m256i p1, __m256i p2, __m256i p3, __m256d t_lo, __m256d t_hi, __m256d add)
{
  const __m256i k0 = _mm256_add_epi32 (p1, p1);
  const __m256i k1 = _mm256_sub_epi32 (p2, p0);
  const __m256i p1x5 = _mm256_add_epi32 (_mm256_slli_epi32 (p1, 2), p1);
  const __m256i p1x3 = _mm256_add_epi32 (k0, p1);
  const __m256i p2x3 = _mm256_add_epi32 (_mm256_add_epi32 (p2, p2), p2);
  const __m256i k2 = _mm256_sub_epi32 (
    _mm256_add_epi32 (_mm256_sub_epi32 (_mm256_add_epi32 (p0, p0), p1x5), _mm256_slli_epi32 (p2, 2)), p3);
  const __m256i k3 = _mm256_add_epi32 (_mm256_sub_epi32 (_mm256_sub_epi32 (p1x3, p0), p2x3), p3);
  __m256d lo = nested (lo_pd (k0), lo_pd (k1), lo_pd (k2), lo_pd (k3), t_lo);
  __m256d hi = nested (hi_pd (k0), hi_pd (k1), hi_pd (k2), hi_pd (k3), t_hi);
  lo = _mm256_add_pd (lo, add);
  hi = _mm256_add_pd (hi, add);
  return _mm256_set_m128i (_mm256_cvttpd_epi32 (hi), _mm256_cvttpd_epi32 (lo));
}

// Eight int32 lanes stored as bytes, clamped to 0 .. 255.
PRISEL_AVX2 inline void
store8_bytes (__m256i v, std::uint8_t *out)
{
  const __m128i w = _mm_packs_epi32 (_mm256_castsi256_si128 (v), _mm256_extracti128_si256 (v, 1));
  _mm_storel_epi64 (reinterpret_cast<__m128i *> (out), _mm_packus_epi16 (w, w));
}

PRISEL_AVX2 void
deinterleave_avx2 (const std::uint8_t *row, int count, int bpp, std::uint8_t *plane)
{
  int j = 0;
  if (bpp == 3)
    {
      // 16 pixels from three 16-byte loads.
      const __m128i s0 = _mm_setr_epi8 (0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
      const __m128i s1 = _mm_setr_epi8 (-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
      const __m128i s2 = _mm_setr_epi8 (-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 6, 9, 12, 15);
      for (; j + 16 <= count; j += 16)
        {
          const std::uint8_t *p = row + j * 3;
          // The last load ends at the group's last channel byte, so nothing
          // past the last pixel is read.
          const __m128i a = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (p));
          const __m128i b = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (p + 16));
          const __m128i c = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (p + 30));
          const __m128i v = _mm_or_si128 (_mm_or_si128 (_mm_shuffle_epi8 (a, s0), _mm_shuffle_epi8 (b, s1)),
                                          _mm_shuffle_epi8 (c, s2));
          _mm_storeu_si128 (reinterpret_cast<__m128i *> (plane + j), v);
        }
    }
  else if (bpp == 4)
    {
      const __m128i s = _mm_setr_epi8 (0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
      for (; j + 16 <= count; j += 16)
        {
          const std::uint8_t *p = row + j * 4;
          // Loads end at the channel byte of the group's last pixel.
          const __m128i a = _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i *> (p)), s);
          const __m128i b = _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i *> (p + 16)), s);
          const __m128i c = _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i *> (p + 32)), s);
          const __m128i d = _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i *> (p + 45)),
                                              _mm_setr_epi8 (3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
          const __m128i ab = _mm_unpacklo_epi32 (a, b);
          const __m128i cd = _mm_unpacklo_epi32 (c, d);
          _mm_storeu_si128 (reinterpret_cast<__m128i *> (plane + j), _mm_unpacklo_epi64 (ab, cd));
        }
    }
  for (; j < count; j++)
    plane[j] = row[j * bpp];
}

PRISEL_AVX2 void
lin_top_avx2 (const std::uint8_t *plane, const LinTable &t, int i0, int i1, double *top)
{
  // i0 is a multiple of GROUP.
  int i = i0;
  for (; i + GROUP <= i1; i += GROUP)
    {
      if (!t.regular[i / GROUP])
        {
          portable.lin_top (plane, t, i, i + GROUP, top);
          continue;
        }
      for (int j = i; j < i + GROUP; j += 8)
        {
          const std::uint8_t *p = plane + t.q[j];
          const __m256i a = load8_u8 (p);
          const __m256i d = _mm256_sub_epi32 (load8_u8 (p + 1), a);
          const __m256d lo = _mm256_add_pd (lo_pd (a), _mm256_mul_pd (lo_pd (d), _mm256_loadu_pd (&t.fx[j])));
          const __m256d hi = _mm256_add_pd (hi_pd (a), _mm256_mul_pd (hi_pd (d), _mm256_loadu_pd (&t.fx[j + 4])));
          _mm256_storeu_pd (top + j, lo);
          _mm256_storeu_pd (top + j + 4, hi);
        }
    }
  portable.lin_top (plane, t, i, i1, top);
}

PRISEL_AVX2 void
lin_vertical_avx2 (const double *top, const double *bottom, double gy, double fy, int n, std::uint8_t *out)
{
  const __m256d vg = _mm256_set1_pd (gy), vf = _mm256_set1_pd (fy), half = _mm256_set1_pd (0.5);
  int i = 0;
  for (; i + 8 <= n; i += 8)
    {
      __m256d lo = _mm256_add_pd (_mm256_mul_pd (_mm256_loadu_pd (top + i), vg),
                                  _mm256_mul_pd (_mm256_loadu_pd (bottom + i), vf));
      __m256d hi = _mm256_add_pd (_mm256_mul_pd (_mm256_loadu_pd (top + i + 4), vg),
                                  _mm256_mul_pd (_mm256_loadu_pd (bottom + i + 4), vf));
      lo = _mm256_add_pd (lo, half);
      hi = _mm256_add_pd (hi, half);
      store8_bytes (_mm256_set_m128i (_mm256_cvttpd_epi32 (hi), _mm256_cvttpd_epi32 (lo)), out + i);
    }
  if (i < n)
    portable.lin_vertical (top + i, bottom + i, gy, fy, n - i, out + i);
}

PRISEL_AVX2 void
cub_h_avx2 (const std::uint8_t *plane, const CubTable &t, int i0, int i1, std::int32_t *h)
{
  // i0 is a multiple of GROUP.
  const __m256d zero = _mm256_setzero_pd ();
  int i = i0;
  for (; i + GROUP <= i1; i += GROUP)
    {
      if (!t.regular[i / GROUP])
        {
          portable.cub_h (plane, t, i, i + GROUP, h);
          continue;
        }
      for (int j = i; j < i + GROUP; j += 8)
        {
          const std::uint8_t *p = plane + t.q[j];
          const __m256i v = cubic8 (load8_u8 (p - 1), load8_u8 (p), load8_u8 (p + 1), load8_u8 (p + 2),
                                    _mm256_loadu_pd (&t.fx[j]), _mm256_loadu_pd (&t.fx[j + 4]), zero);
          _mm256_storeu_si256 (reinterpret_cast<__m256i *> (h + j), v);
        }
    }
  portable.cub_h (plane, t, i, i1, h);
}

PRISEL_AVX2 void
cub_vertical_avx2 (const std::int32_t *h0, const std::int32_t *h1, const std::int32_t *h2,
                   const std::int32_t *h3, double fy, int n, std::uint8_t *out)
{
  const __m256d t = _mm256_set1_pd (fy), half = _mm256_set1_pd (0.5);
  int i = 0;
  for (; i + 8 <= n; i += 8)
    {
      store8_bytes (cubic8 (load8_i32 (h0 + i), load8_i32 (h1 + i), load8_i32 (h2 + i), load8_i32 (h3 + i), t, t, half),
                    out + i);
    }
  if (i < n)
    portable.cub_vertical (h0 + i, h1 + i, h2 + i, h3 + i, fy, n - i, out + i);
}

PRISEL_AVX2 void
interleave_avx2 (const std::uint8_t *red, const std::uint8_t *blue, const std::uint8_t *cur, int n, int bpp,
                 std::uint8_t *out)
{
  int i = 0;
  if (bpp == 3)
    {
      // Output chunk j of 16 pixels (48 bytes): byte b is pixel (16j + b) / 3,
      // channel (16j + b) % 3.
      alignas (16) std::int8_t mr[3][16], mb[3][16], mg[3][16];
      for (int j = 0; j < 3; j++)
        for (int b = 0; b < 16; b++)
          {
            const int pos = 16 * j + b, px = pos / 3, k = pos % 3;
            mr[j][b] = k == 0 ? static_cast<std::int8_t> (px) : -1;
            mb[j][b] = k == 2 ? static_cast<std::int8_t> (px) : -1;
            mg[j][b] = k == 1 ? -1 : 0;
          }
      for (; i + 16 <= n; i += 16)
        {
          const __m128i r = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (red + i));
          const __m128i b = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (blue + i));
          for (int j = 0; j < 3; j++)
            {
              const __m128i c = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (cur + i * 3 + 16 * j));
              const __m128i v = _mm_or_si128 (
                _mm_or_si128 (_mm_shuffle_epi8 (r, _mm_load_si128 (reinterpret_cast<const __m128i *> (mr[j]))),
                              _mm_shuffle_epi8 (b, _mm_load_si128 (reinterpret_cast<const __m128i *> (mb[j])))),
                _mm_and_si128 (c, _mm_load_si128 (reinterpret_cast<const __m128i *> (mg[j]))));
              _mm_storeu_si128 (reinterpret_cast<__m128i *> (out + i * 3 + 16 * j), v);
            }
        }
    }
  else if (bpp == 4)
    {
      const __m128i keep = _mm_set1_epi32 (static_cast<int> (0xff00ff00u));
      for (; i + 16 <= n; i += 16)
        {
          const __m128i r = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (red + i));
          const __m128i b = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (blue + i));
          // red and blue bytes side by side, then widened under green and alpha
          const __m128i rb_lo = _mm_unpacklo_epi8 (r, b), rb_hi = _mm_unpackhi_epi8 (r, b);
          const __m128i w[4] = { _mm_unpacklo_epi16 (rb_lo, _mm_setzero_si128 ()),
                                 _mm_unpackhi_epi16 (rb_lo, _mm_setzero_si128 ()),
                                 _mm_unpacklo_epi16 (rb_hi, _mm_setzero_si128 ()),
                                 _mm_unpackhi_epi16 (rb_hi, _mm_setzero_si128 ()) };
          for (int j = 0; j < 4; j++)
            {
              // w[j] holds per pixel: red, blue, 0, 0; move blue to byte 2.
              const __m128i spread = _mm_shuffle_epi8 (
                w[j], _mm_setr_epi8 (0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1));
              const __m128i c = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (cur + i * 4 + 16 * j));
              _mm_storeu_si128 (reinterpret_cast<__m128i *> (out + i * 4 + 16 * j),
                                _mm_or_si128 (spread, _mm_and_si128 (c, keep)));
            }
        }
    }
  if (i < n)
    portable.interleave (red + i, blue + i, cur + static_cast<std::size_t> (i) * bpp, n - i, bpp,
                         out + static_cast<std::size_t> (i) * bpp);
}


#define PRISEL_AVX512 __attribute__ ((target ("avx2,avx512f,avx512bw,avx512vl,avx512dq")))

PRISEL_AVX512 inline __m512i
load16_u8 (const std::uint8_t *p)
{
  return _mm512_cvtepu8_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i *> (p)));
}

PRISEL_AVX512 inline __m512d
lo8_pd (__m512i v)
{
  return _mm512_cvtepi32_pd (_mm512_castsi512_si256 (v));
}

PRISEL_AVX512 inline __m512d
hi8_pd (__m512i v)
{
  return _mm512_cvtepi32_pd (_mm512_extracti64x4_epi64 (v, 1));
}

PRISEL_AVX512 inline __m512d
nested16 (__m512d k0, __m512d k1, __m512d k2, __m512d k3, __m512d t)
{
  __m512d r = _mm512_mul_pd (t, k3);
  r = _mm512_mul_pd (t, _mm512_add_pd (k2, r));
  r = _mm512_mul_pd (t, _mm512_add_pd (k1, r));
  return _mm512_mul_pd (_mm512_set1_pd (0.5), _mm512_add_pd (k0, r));
}

// Sixteen columns of the cubic kernel, truncated toward zero; `add` is 0.0
// (exact) for the horizontal pass and 0.5 for the vertical one.
PRISEL_AVX512 inline __m512i
cubic16 (__m512i p0, __m512i p1, __m512i p2, __m512i p3, __m512d t_lo, __m512d t_hi, __m512d add)
{
  const __m512i k0 = _mm512_add_epi32 (p1, p1);
  const __m512i k1 = _mm512_sub_epi32 (p2, p0);
  const __m512i p1x5 = _mm512_add_epi32 (_mm512_slli_epi32 (p1, 2), p1);
  const __m512i p1x3 = _mm512_add_epi32 (k0, p1);
  const __m512i p2x3 = _mm512_add_epi32 (_mm512_add_epi32 (p2, p2), p2);
  const __m512i k2 = _mm512_sub_epi32 (
    _mm512_add_epi32 (_mm512_sub_epi32 (_mm512_add_epi32 (p0, p0), p1x5), _mm512_slli_epi32 (p2, 2)), p3);
  const __m512i k3 = _mm512_add_epi32 (_mm512_sub_epi32 (_mm512_sub_epi32 (p1x3, p0), p2x3), p3);
  const __m512d lo = _mm512_add_pd (nested16 (lo8_pd (k0), lo8_pd (k1), lo8_pd (k2), lo8_pd (k3), t_lo), add);
  const __m512d hi = _mm512_add_pd (nested16 (hi8_pd (k0), hi8_pd (k1), hi8_pd (k2), hi8_pd (k3), t_hi), add);
  return _mm512_inserti64x4 (_mm512_castsi256_si512 (_mm512_cvttpd_epi32 (lo)), _mm512_cvttpd_epi32 (hi), 1);
}

// Sixteen int32 lanes stored as bytes, clamped to 0 .. 255.
PRISEL_AVX512 inline void
store16_bytes (__m512i v, std::uint8_t *out)
{
  _mm_storeu_si128 (reinterpret_cast<__m128i *> (out),
                    _mm512_cvtusepi32_epi8 (_mm512_max_epi32 (v, _mm512_setzero_si512 ())));
}

// Byte masks of red and blue in 64-byte chunks of pixels: chunk j of a run
// has red at bit b when (64 j + b) % bpp == 0; the pattern repeats every
// bpp chunks for bpp 3 and every chunk for bpp 4.
struct ChunkMasks
{
  std::uint64_t red[3], blue[3];
  ChunkMasks (int bpp)
  {
    for (int j = 0; j < 3; j++)
      {
        red[j] = blue[j] = 0;
        for (int b = 0; b < 64; b++)
          {
            const int k = (64 * j + b) % bpp;
            if (k == 0)
              red[j] |= std::uint64_t (1) << b;
            if (k == 2)
              blue[j] |= std::uint64_t (1) << b;
          }
      }
  }
};

PRISEL_AVX512 void
nearest_avx512 (const std::uint8_t *rrow, const std::uint8_t *brow, const std::uint8_t *cur, const int *rq,
                const int *bq, const std::vector<Run> &runs, int bpp, std::uint8_t *out)
{
  if (bpp != 3 && bpp != 4)
    {
      portable.nearest (rrow, brow, cur, rq, bq, runs, bpp, out);
      return;
    }
  static const ChunkMasks m3 (3), m4 (4);
  const ChunkMasks &m = bpp == 3 ? m3 : m4;
  const int period = bpp == 3 ? 3 : 1;
  for (const Run &run : runs)
    {
      // Within a run each channel is a plain copy of consecutive pixels;
      // masked loads and stores take the run's last partial chunk.
      const std::size_t at = static_cast<std::size_t> (run.i0) * bpp;
      const std::size_t len = static_cast<std::size_t> (run.i1 - run.i0) * bpp;
      const std::uint8_t *c = cur + at;
      const std::uint8_t *r = rrow + static_cast<std::size_t> (rq[run.i0]) * bpp;
      const std::uint8_t *b = brow + static_cast<std::size_t> (bq[run.i0]) * bpp;
      std::uint8_t *o = out + at;
      int j = 0;
      for (std::size_t off = 0; off < len; off += 64, j = j + 1 == period ? 0 : j + 1)
        {
          const std::size_t left = len - off;
          const __mmask64 all = left >= 64 ? ~__mmask64 (0) : (__mmask64 (1) << left) - 1;
          const __mmask64 mr = all & m.red[j], mb = all & m.blue[j];
          __m512i v = _mm512_maskz_loadu_epi8 (all, c + off);
          v = _mm512_mask_loadu_epi8 (v, mr, r + off);
          v = _mm512_mask_loadu_epi8 (v, mb, b + off);
          _mm512_mask_storeu_epi8 (o + off, all, v);
        }
    }
}

PRISEL_AVX512 void
lin_vertical_avx512 (const double *top, const double *bottom, double gy, double fy, int n, std::uint8_t *out)
{
  const __m512d vg = _mm512_set1_pd (gy), vf = _mm512_set1_pd (fy), half = _mm512_set1_pd (0.5);
  int i = 0;
  for (; i + 16 <= n; i += 16)
    {
      const __m512d lo = _mm512_add_pd (_mm512_add_pd (_mm512_mul_pd (_mm512_loadu_pd (top + i), vg),
                                                       _mm512_mul_pd (_mm512_loadu_pd (bottom + i), vf)),
                                        half);
      const __m512d hi = _mm512_add_pd (_mm512_add_pd (_mm512_mul_pd (_mm512_loadu_pd (top + i + 8), vg),
                                                       _mm512_mul_pd (_mm512_loadu_pd (bottom + i + 8), vf)),
                                        half);
      store16_bytes (
        _mm512_inserti64x4 (_mm512_castsi256_si512 (_mm512_cvttpd_epi32 (lo)), _mm512_cvttpd_epi32 (hi), 1),
        out + i);
    }
  if (i < n)
    portable.lin_vertical (top + i, bottom + i, gy, fy, n - i, out + i);
}

PRISEL_AVX512 void
cub_vertical_avx512 (const std::int32_t *h0, const std::int32_t *h1, const std::int32_t *h2,
                     const std::int32_t *h3, double fy, int n, std::uint8_t *out)
{
  const __m512d t = _mm512_set1_pd (fy), half = _mm512_set1_pd (0.5);
  int i = 0;
  for (; i + 16 <= n; i += 16)
    store16_bytes (cubic16 (_mm512_loadu_si512 (h0 + i), _mm512_loadu_si512 (h1 + i), _mm512_loadu_si512 (h2 + i),
                            _mm512_loadu_si512 (h3 + i), t, t, half),
                   out + i);
  if (i < n)
    portable.cub_vertical (h0 + i, h1 + i, h2 + i, h3 + i, fy, n - i, out + i);
}

const Kernels avx2 = {
  deinterleave_avx2, lin_top_avx2, lin_vertical_avx2, cub_h_avx2, cub_vertical_avx2, portable.nearest, interleave_avx2,
};


#define PRISEL_VBMI __attribute__ ((target ("avx2,avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))

// A mask of the first `left` of 64 bytes (all of them from 64 on).
inline __mmask64
first_bytes (std::size_t left)
{
  return left >= 64 ? ~__mmask64 (0) : (__mmask64 (1) << left) - 1;
}

// Byte tables for 64 pixels: per 64-byte chunk of interleaved pixels, where
// each byte comes from (red plane byte i, or 64 + blue byte i), and which
// bytes are green or alpha; and, for taking a channel out, which byte of the
// chunks each plane byte is.
struct PixelTables
{
  alignas (64) std::uint8_t merge[4][64];
  __mmask64 keep[4];
  PixelTables (int bpp)
  {
    for (int j = 0; j < bpp; j++)
      {
        keep[j] = 0;
        for (int t = 0; t < 64; t++)
          {
            const int pos = 64 * j + t, px = pos / bpp, k = pos % bpp;
            merge[j][t] = static_cast<std::uint8_t> (k == 2 ? 64 + px : px);
            if (k != 0 && k != 2)
              keep[j] |= __mmask64 (1) << t;
          }
      }
  }
};

PRISEL_VBMI void
interleave_vbmi (const std::uint8_t *red, const std::uint8_t *blue, const std::uint8_t *cur, int n, int bpp,
                 std::uint8_t *out)
{
  if (bpp != 3 && bpp != 4)
    {
      portable.interleave (red, blue, cur, n, bpp, out);
      return;
    }
  static const PixelTables t3 (3), t4 (4);
  const PixelTables &t = bpp == 3 ? t3 : t4;
  for (int i = 0; i < n; i += 64)
    {
      const std::size_t px_left = static_cast<std::size_t> (n - i);
      const __m512i r = _mm512_maskz_loadu_epi8 (first_bytes (px_left), red + i);
      const __m512i b = _mm512_maskz_loadu_epi8 (first_bytes (px_left), blue + i);
      const std::size_t at = static_cast<std::size_t> (i) * bpp;
      const std::size_t bytes_left = px_left * bpp;
      for (int j = 0; j < bpp && 64 * static_cast<std::size_t> (j) < bytes_left; j++)
        {
          const __mmask64 m = first_bytes (bytes_left - 64 * j);
          const __m512i c = _mm512_maskz_loadu_epi8 (m & t.keep[j], cur + at + 64 * j);
          const __m512i rb = _mm512_permutex2var_epi8 (r, _mm512_load_si512 (t.merge[j]), b);
          _mm512_mask_storeu_epi8 (out + at + 64 * j, m, _mm512_mask_blend_epi8 (t.keep[j], rb, c));
        }
    }
}

PRISEL_VBMI void
deinterleave_vbmi (const std::uint8_t *row, int count, int bpp, std::uint8_t *plane)
{
  if ((bpp != 3 && bpp != 4) || count < 1)
    {
      portable.deinterleave (row, count, bpp, plane);
      return;
    }
  // Nothing past the last pixel's channel byte is read.
  const std::size_t end = static_cast<std::size_t> (count - 1) * bpp + 1;
  // Where plane byte i is in its pair of chunks (0 and 1, or 2 and 3); for
  // bpp 3, where the result's bytes come from: itself below 43, chunk 2 from
  // 43 on (plane byte 43 is row byte 129).
  struct SplitTable
  {
    alignas (64) std::uint8_t take[64], rest[64];
    explicit SplitTable (int b)
    {
      for (int i = 0; i < 64; i++)
        {
          take[i] = static_cast<std::uint8_t> ((i * b) & 127);
          rest[i] = static_cast<std::uint8_t> (i * b < 128 ? i : 64 + i * b - 128);
        }
    }
  };
  static const SplitTable s3 (3), s4 (4);
  const SplitTable &s = bpp == 3 ? s3 : s4;
  const __m512i take = _mm512_load_si512 (s.take);
  int i = 0;
  // Whole groups of 64 pixels: three chunks and two permutes, or four
  // chunks whose channel bytes are the low bytes of their words.
  if (bpp == 3)
    {
      const __m512i rest = _mm512_load_si512 (s.rest);
      for (; i + 64 <= count && static_cast<std::size_t> (i) * 3 + 192 <= end; i += 64)
        {
          const std::uint8_t *p = row + static_cast<std::size_t> (i) * 3;
          const __m512i lo = _mm512_permutex2var_epi8 (_mm512_loadu_si512 (p), take, _mm512_loadu_si512 (p + 64));
          _mm512_storeu_si512 (plane + i, _mm512_permutex2var_epi8 (lo, rest, _mm512_loadu_si512 (p + 128)));
        }
    }
  else
    for (; i + 64 <= count && static_cast<std::size_t> (i) * 4 + 256 <= end; i += 64)
      for (int j = 0; j < 4; j++)
        _mm_storeu_si128 (reinterpret_cast<__m128i *> (plane + i + 16 * j),
                          _mm512_cvtepi32_epi8 (_mm512_loadu_si512 (row + static_cast<std::size_t> (i + 16 * j) * 4)));
  // The rest, fewer than 65 pixels: chunks loaded as far as they may be.
  for (; i < count; i += 64)
    {
      const std::size_t need = static_cast<std::size_t> (std::min (64, count - i) - 1) * bpp + 1;
      const std::uint8_t *p = row + static_cast<std::size_t> (i) * bpp;
      __m512i c[4];
      for (int j = 0; j < 4; j++)
        c[j] = 64 * static_cast<std::size_t> (j) < need ? _mm512_maskz_loadu_epi8 (first_bytes (need - 64 * j), p + 64 * j)
                                                         : _mm512_setzero_si512 ();
      const __m512i lo = _mm512_permutex2var_epi8 (c[0], take, c[1]);
      const __m512i hi = _mm512_permutex2var_epi8 (c[2], take, c[3]);
      // Plane bytes from 128 bytes on come from the second pair of chunks.
      const int split = bpp == 3 ? 43 : 32;
      const __mmask64 upper = ~__mmask64 (0) << split;
      const __m512i v = _mm512_mask_blend_epi8 (upper, lo, hi);
      _mm512_mask_storeu_epi8 (plane + i, first_bytes (static_cast<std::size_t> (count - i)), v);
    }
}

// Sixteen taps of a group whose columns are no plain run but lie within 64
// bytes of the plane: one load of the bytes lo .. hi and a byte permute per
// tap column, each tap widened to a 32-bit lane.  False (nothing done) when
// they spread wider.
struct Window
{
  __m512i w;
  int lo;
};

PRISEL_VBMI inline bool
window_of (const std::uint8_t *plane, const __m512i *taps, int count, Window *out)
{
  __m512i lo = taps[0], hi = taps[0];
  for (int k = 1; k < count; k++)
    {
      lo = _mm512_min_epi32 (lo, taps[k]);
      hi = _mm512_max_epi32 (hi, taps[k]);
    }
  out->lo = _mm512_reduce_min_epi32 (lo);
  const int span = _mm512_reduce_max_epi32 (hi) - out->lo;
  if (span >= 64)
    return false;
  out->w = _mm512_maskz_loadu_epi8 (first_bytes (static_cast<std::size_t> (span) + 1), plane + out->lo);
  return true;
}

PRISEL_VBMI inline __m512i
window_taps (const Window &w, __m512i cols)
{
  const __m128i at = _mm512_cvtepi32_epi8 (_mm512_sub_epi32 (cols, _mm512_set1_epi32 (w.lo)));
  return _mm512_cvtepu8_epi32 (_mm512_castsi512_si128 (_mm512_permutexvar_epi8 (_mm512_zextsi128_si512 (at), w.w)));
}

PRISEL_VBMI inline __m512i
load16_i32 (const int *p)
{
  return _mm512_loadu_si512 (p);
}

PRISEL_VBMI void
lin_top_vbmi (const std::uint8_t *plane, const LinTable &t, int i0, int i1, double *top)
{
  int i = i0;
  for (; i + GROUP <= i1; i += GROUP)
    {
      __m512i a, b;
      if (t.regular[i / GROUP])
        {
          // Sixteen taps and their right neighbours: bytes q .. q + 16.
          const std::uint8_t *p = plane + t.q[i];
          a = load16_u8 (p);
          b = load16_u8 (p + 1);
        }
      else
        {
          const __m512i cols[2] = { load16_i32 (&t.q[i]), load16_i32 (&t.q1[i]) };
          Window w;
          if (!window_of (plane, cols, 2, &w))
            {
              portable.lin_top (plane, t, i, i + GROUP, top);
              continue;
            }
          a = window_taps (w, cols[0]);
          b = window_taps (w, cols[1]);
        }
      const __m512i d = _mm512_sub_epi32 (b, a);
      _mm512_storeu_pd (top + i, _mm512_add_pd (lo8_pd (a), _mm512_mul_pd (lo8_pd (d), _mm512_loadu_pd (&t.fx[i]))));
      _mm512_storeu_pd (top + i + 8,
                        _mm512_add_pd (hi8_pd (a), _mm512_mul_pd (hi8_pd (d), _mm512_loadu_pd (&t.fx[i + 8]))));
    }
  portable.lin_top (plane, t, i, i1, top);
}

PRISEL_VBMI void
cub_h_vbmi (const std::uint8_t *plane, const CubTable &t, int i0, int i1, std::int32_t *h)
{
  const __m512d zero = _mm512_setzero_pd ();
  int i = i0;
  for (; i + GROUP <= i1; i += GROUP)
    {
      __m512i p0, p1, p2, p3;
      if (t.regular[i / GROUP])
        {
          const std::uint8_t *p = plane + t.q[i];
          p0 = load16_u8 (p - 1);
          p1 = load16_u8 (p);
          p2 = load16_u8 (p + 1);
          p3 = load16_u8 (p + 2);
        }
      else
        {
          const __m512i cols[4] = { load16_i32 (&t.c0[i]), load16_i32 (&t.q[i]), load16_i32 (&t.c2[i]),
                                    load16_i32 (&t.c3[i]) };
          Window w;
          if (!window_of (plane, cols, 4, &w))
            {
              portable.cub_h (plane, t, i, i + GROUP, h);
              continue;
            }
          p0 = window_taps (w, cols[0]);
          p1 = window_taps (w, cols[1]);
          p2 = window_taps (w, cols[2]);
          p3 = window_taps (w, cols[3]);
        }
      _mm512_storeu_si512 (h + i, cubic16 (p0, p1, p2, p3, _mm512_loadu_pd (&t.fx[i]), _mm512_loadu_pd (&t.fx[i + 8]), zero));
    }
  portable.cub_h (plane, t, i, i1, h);
}

const Kernels avx512 = {
  deinterleave_vbmi,   lin_top_vbmi,   lin_vertical_avx512, cub_h_vbmi,
  cub_vertical_avx512, nearest_avx512, interleave_vbmi,
};

} // namespace

// A set runs only where the processor has every extension its loops are
// compiled for: the AVX-512 set's deinterleave, lin_top, cub_h and
// interleave take VBMI's byte permutes.
const Kernels *
kernels_for (KernelSet set)
{
  const CpuFeatures f = cpu_features ();
  switch (set)
    {
    case KernelSet::portable:
      return &portable;
    case KernelSet::avx2:
      return f.avx2 ? &avx2 : nullptr;
    case KernelSet::avx512:
      return f.avx512_vbmi ? &avx512 : nullptr;
    }
  return nullptr;
}

} // namespace kern
} // namespace prisel

#else

namespace prisel {
namespace kern {
const Kernels *
kernels_for (KernelSet set)
{
  return set == KernelSet::portable ? &portable : nullptr;
}
} // namespace kern
} // namespace prisel

#endif
